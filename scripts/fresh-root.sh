#!/usr/bin/env bash
# Runs a command, by default scripts/test.sh, in a fresh minimal Debian root file system that
# holds only what a user has before cloning: the minbase variant, git and ca-certificates. The
# tree, with its uncommitted changes to tracked files, is cloned into /src there; so the command
# meets exactly what a new user's machine has, and whatever it lacks it must install itself.
#
# The bare root is made with mmdebstrap from the machine's own apt sources and kept as a tarball
# in /var/cache/kvarnel, made again when a week old; each run unpacks it anew, and removes it
# after. The packages that the runs download are kept beside it, and each run's apt starts with
# them in its cache, so a second run need not fetch them again (--cold empties it first);
# nothing is installed from there but what the command asks for.
#
# It runs in a mount and PID namespace that pivot_root()s into the root. A plain chroot would
# not do: the kernel refuses `unshare --user` there, and sway, sbuild and autopkgtest need it.
# It shares the machine's network, so an X server of the machine's is reachable through its
# abstract socket as DISPLAY.
# Usage: scripts/fresh-root.sh [--release bookworm|trixie] [--cold] [COMMAND...]
#        (as root, or through sudo)
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
source scripts/packages.sh

usage() {
    echo "usage: $0 [--release bookworm|trixie] [--cold] [COMMAND...]" >&2
    exit 2
}
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
cold=no
while (($#)); do
    case $1 in
    --release)
        (($# >= 2)) || usage
        release=$2
        shift 2
        ;;
    --cold)
        cold=yes
        shift
        ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
    esac
done
[[ $release == bookworm || $release == trixie ]] || { echo "no release $release" >&2; exit 2; }
(($# > 0)) || set -- bash scripts/test.sh

if ((EUID != 0)); then
    exec sudo --preserve-env=CI,KVARNEL_ROOT_CACHE "$0" --release "$release" \
        "$([[ $cold == yes ]] && echo --cold || echo --)" "$@"
fi
ensure_packages mmdebstrap git zstd

cache=${KVARNEL_ROOT_CACHE:-/var/cache/kvarnel}
arch=$(dpkg --print-architecture)
tarball=$cache/bare-$release-$arch.tar.zst
debs=$cache/debs-$release-$arch
mkdir -p "$cache" "$debs"
if [[ $cold == yes ]]; then
    rm -f "$tarball" "$debs"/*.deb
fi

# One run makes the tarball while the others wait; renamed into place, so no one sees half of it.
(
    flock 9
    if [[ -z $(find "$tarball" -maxdepth 0 -type f -mtime -7 2>/dev/null) ]]; then
        partial=$cache/bare-$release-$arch.partial.tar.zst
        rm -f "$tarball" "$partial"
        echo "fresh-root: making a bare $release root in $tarball"
        mapfile -t sources < <(debian_sources "$release")
        mapfile -t proxy < <(apt_proxy_options)
        if ! mmdebstrap --mode=root --variant=minbase --include=git,ca-certificates \
            "${proxy[@]}" "$release" "$partial" "${sources[@]}" </dev/null \
            >"$tarball.log" 2>&1; then
            rm -f "$partial"
            tail -30 "$tarball.log" >&2
            echo "fresh-root: mmdebstrap failed; see $tarball.log" >&2
            exit 1
        fi
        mv "$partial" "$tarball"
    fi
) 9>"$cache/bare-$release-$arch.lock"

run=$(mktemp -d /var/tmp/kvarnel-root.XXXXXX)
# What this run downloaded joins the cache, so that runs side by side each have apt's lock on
# archives of their own.
keep_debs() {
    find "$run/root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' \
        -exec cp --no-clobber --link -t "$debs" {} + 2>/dev/null || true
    rm -rf --one-file-system "$run"
}
trap keep_debs EXIT
# A run stopped from outside still removes its root and build trees, gigabytes of them.
trap 'exit 1' INT TERM HUP
mkdir "$run/root"
tar --zstd -xpf "$tarball" -C "$run/root" --numeric-owner --xattrs --xattrs-include='*'
cp /etc/resolv.conf "$run/root/etc/resolv.conf"
mkdir -p "$run/root/var/cache/apt/archives/partial"
find "$debs" -maxdepth 1 -name '*.deb' -exec cp --link -t "$run/root/var/cache/apt/archives" {} +

# The committed tree and what is changed but not yet committed; files git does not track stay out.
git clone --quiet --no-hardlinks "$tree" "$run/root/src"
git -C "$tree" diff HEAD --binary | git -C "$run/root/src" apply --allow-empty
echo "fresh-root: running $* on a fresh $release in $(git -C "$tree" describe --always --dirty)"

export KVARNEL_FRESH_ROOT=$run/root
unshare --mount --pid --fork --kill-child -- bash -euo pipefail -c '
    new=$KVARNEL_FRESH_ROOT
    mount --make-rprivate /
    mount --bind "$new" "$new"
    mount -t proc proc "$new/proc"
    mount --rbind /sys "$new/sys"
    mount --rbind /dev "$new/dev"
    mount -t tmpfs -o mode=0755 tmpfs "$new/run"
    mkdir -p "$new/.old"
    cd "$new"
    pivot_root . .old
    cd /
    umount --lazy /.old
    rmdir /.old
    cd /src
    exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" "$@"
' fresh-root "$@"

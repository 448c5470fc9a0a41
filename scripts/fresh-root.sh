#!/usr/bin/env bash
# Runs a command, by default scripts/test.sh, in a fresh minimal Debian root file system that
# holds only what a user has before cloning: the minbase variant, git and ca-certificates. The
# tree, with its uncommitted changes to tracked files (committed there, so that what clones it
# sees them too), is cloned into /src; so the command meets exactly what a new user's machine
# has, and whatever it lacks it must install itself.
#
# The bare root is made with mmdebstrap from the machine's own apt sources and kept as a tarball
# in /var/cache/kvarnel, made again when a week old; each run unpacks it anew, and removes it
# after. The packages that the runs download are kept beside it for a month, and each run's apt
# starts with them in its cache, so a second run need not fetch them again (--cold empties it
# first); nothing is installed from there but what the command asks for.
#
# It runs in a mount and PID namespace that pivot_root()s into the root. A plain chroot would
# not do: the kernel refuses `unshare --user` there, and sway, sbuild and autopkgtest need it.
# It shares the machine's network, so an X server of the machine's is reachable through its
# abstract socket as DISPLAY.
# Usage: scripts/fresh-root.sh [--release bookworm|trixie] [--cold] [--] [COMMAND...]
#        (as root, or through sudo)
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
tree=$PWD
source scripts/packages.sh
close_inherited_descriptors

usage() {
    echo "usage: $0 [--release bookworm|trixie] [--cold] [--] [COMMAND...]" >&2
    exit 2
}
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
options=()
cold=no
while (($#)); do
    case $1 in
    --release)
        (($# >= 2)) || usage
        release=$2
        options+=("$1" "$2")
        shift 2
        ;;
    --cold)
        cold=yes
        options+=("$1")
        shift
        ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
    esac
done
[[ $release == bookworm || $release == trixie ]] || { echo "no release $release" >&2; exit 2; }
(($# > 0)) || set -- scripts/test.sh

if ((EUID != 0)); then
    exec sudo --preserve-env=CI,KVARNEL_ROOT_CACHE,KVARNEL_STATE,KVARNEL_ASSUME_YES \
        KVARNEL_STATE="$KVARNEL_STATE" "$self" "${options[@]}" -- "$@"
fi
ensure_packages mmdebstrap git zstd

cache=${KVARNEL_ROOT_CACHE:-/var/cache/kvarnel}
arch=$(dpkg --print-architecture)
tarball=$cache/bare-$release-$arch.tar.zst
debs=$cache/debs-$release-$arch
make_recorded_folder "$cache"
mkdir -p "$debs"

# One run makes the tarball while the others wait; renamed into place, so no one sees half of
# it. The packages kept are emptied or pruned under the same lock, so no run copies them then.
exec {lock}>"$cache/bare-$release-$arch.lock"
flock "$lock"
if [[ $cold == yes ]]; then
    rm -f "$tarball"
    find "$debs" -maxdepth 1 -name '*.deb' -delete
fi
find "$debs" -maxdepth 1 -name '*.deb' -mtime +30 -delete
# A run killed outright leaves its root behind; none runs for a day.
find "$cache" -maxdepth 1 -name 'root.*' -type d -mtime +0 -exec rm -rf --one-file-system {} +
if [[ -z $(find "$tarball" -maxdepth 0 -type f -mtime -7 2>/dev/null) ]]; then
    partial=$cache/bare-$release-$arch.partial.tar.zst
    rm -f "$tarball" "$partial"
    echo "fresh-root: making a bare $release root in $tarball"
    find_debian_mirrors
    mapfile -t sources < <(debian_sources "$release")
    if ! mmdebstrap --mode=root --variant=minbase --include=git,ca-certificates \
        "${KVARNEL_APT_OPTIONS[@]}" "$release" "$partial" "${sources[@]}" </dev/null \
        >"$tarball.log" 2>&1 {lock}>&-; then
        rm -f "$partial"
        tail -30 "$tarball.log" >&2
        echo "fresh-root: mmdebstrap failed; see $tarball.log" >&2
        exit 1
    fi
    mv "$partial" "$tarball"
fi

# Beside the cache, so that its packages are linked into the root rather than copied.
run=$(mktemp -d "$cache/root.XXXXXX")
trap 'rm -rf --one-file-system "$run"' EXIT
mkdir "$run/root"
tar --zstd -xpf "$tarball" -C "$run/root" --numeric-owner --xattrs --xattrs-include='*'
mkdir -p "$run/root/var/cache/apt/archives/partial"
find "$debs" -maxdepth 1 -name '*.deb' -exec cp --link -t "$run/root/var/cache/apt/archives" {} +
flock --unlock "$lock"
cp /etc/resolv.conf "$run/root/etc/resolv.conf"

# The committed tree and what is changed but not yet committed; files git does not track stay out.
git clone --quiet --no-hardlinks "$tree" "$run/root/src"
git -C "$tree" diff HEAD --binary | git -C "$run/root/src" apply --allow-empty --index
if ! git -C "$run/root/src" diff --cached --quiet; then
    git -C "$run/root/src" -c user.name=fresh-root -c user.email=fresh-root@localhost \
        commit --quiet -m "Changes not yet committed in $tree"
fi
echo "fresh-root: running $* on a fresh $release in $(git -C "$tree" describe --always --dirty)"

# What this run downloaded joins the cache, so that runs side by side each have apt's lock on
# archives of their own.
keep_debs() {
    find "$run/root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' \
        -exec cp --no-clobber --link -t "$debs" {} + 2>/dev/null || true
    rm -rf --one-file-system "$run"
}
trap keep_debs EXIT

# In the background, so that a signal to this script reaches the run at once. unshare ignores
# SIGTERM while it waits, and the first process of a PID namespace ignores what it has no handler
# for, so the run is killed outright: unshare's --kill-child then ends everything in the root,
# which is removed after.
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
' fresh-root "$@" &
inside=$!
trap 'kill -KILL "$inside" 2>/dev/null || true' INT TERM HUP
status=0
wait "$inside" || status=$?
# A signal interrupts the first wait; the run then ends, and is waited for before it is removed.
while kill -0 "$inside" 2>/dev/null; do
    wait "$inside" || status=$?
done
exit "$status"

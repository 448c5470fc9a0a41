#!/usr/bin/env bash
# Runs a command, by default the test suite less the package builds, on Debian 13 "trixie": in a
# root file system made by mmdebstrap with the packages scripts/packages.sh lists, the desktops'
# among them, from a clone of this tree.
# The root is kept under /var/cache/kvarnel for the next runs and made again when the list
# changes; each run writes to an overlay of its own, so runs side by side never meet and the
# kept root stays as it was made.
#
# It runs in a mount and PID namespace that pivot_root()s into that root. A plain chroot would
# not do: the kernel refuses `unshare --user` there, and sway, which will not run as root, runs
# only in a user namespace of its own.
# Usage: scripts/trixie.sh [COMMAND...]     (as root, or through sudo)
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
source scripts/packages.sh

if ((EUID != 0)); then
    exec sudo --preserve-env=CI,KVARNEL_ROOT_CACHE "$0" "$@"
fi
# The packages of both releases are built from the host, in chroots of their own.
((${#} > 0)) || set -- env KVARNEL_PACKAGE_TESTS=OFF bash scripts/test.sh

# The desktops too, so that GNOME 48's and Plasma 6's sessions run the scenarios.
packages=("${KVARNEL_TEST_PACKAGES[@]}" "${KVARNEL_DESKTOP_PACKAGES[@]}")
if [[ " ${packages[*]} " != *" ${KVARNEL_DESKTOP_PACKAGES_13[0]} "* ]]; then
    packages+=("${KVARNEL_DESKTOP_PACKAGES_13[@]}")
fi
ensure_packages mmdebstrap git

cache=${KVARNEL_ROOT_CACHE:-/var/cache/kvarnel}
key=$(printf '%s\n' trixie "${packages[@]}" | sort | sha256sum | cut -c1-16)
root=$cache/suite-trixie-$key
mkdir -p "$cache"

# Made again after a week as well, so that the suite meets the release's updates.
current() { [[ -n $(find "$root" -maxdepth 0 -type d -mtime -7 2>/dev/null) ]]; }

# Runs share the root they read; one that must make it waits for them to end, since it
# removes the roots of older lists. A root half made is never seen.
exec {lock}>"$cache/suite-trixie.lock"
flock --shared "$lock"
if ! current; then
    flock "$lock"
fi
if ! current; then
    rm -rf "$cache"/suite-trixie-*
    echo "trixie: making the root file system in $root"
    mmdebstrap --mode=root --variant=apt --include="$(IFS=,; echo "${packages[*]}")" \
        trixie "$root.part" \
        "deb http://deb.debian.org/debian trixie main" \
        "deb http://deb.debian.org/debian trixie-updates main" \
        "deb http://deb.debian.org/debian-security trixie-security main"
    touch "$root.part"
    mv "$root.part" "$root"
fi
flock --shared "$lock"

run=$(mktemp -d /var/tmp/kvarnel-trixie.XXXXXX)
trap 'rm -rf "$run"' EXIT
# A run stopped from outside still removes its build trees, gigabytes of them.
trap 'exit 1' INT TERM HUP
mkdir -p "$run"/{upper,work,merged} "$run/upper/etc"
cp /etc/resolv.conf "$run/upper/etc/resolv.conf"

# The committed tree and what is changed but not yet committed; files git does not track stay out.
git clone --quiet --no-hardlinks "$tree" "$run/upper/src"
git -C "$tree" diff HEAD --binary | git -C "$run/upper/src" apply --allow-empty
echo "trixie: running $* in $(git -C "$tree" describe --always --dirty)"

export KVARNEL_TRIXIE_ROOT=$root KVARNEL_TRIXIE_RUN=$run
unshare --mount --pid --fork --kill-child -- bash -euo pipefail -c '
    new=$KVARNEL_TRIXIE_RUN/merged
    mount --make-rprivate /
    mount -t overlay overlay \
        -o "lowerdir=$KVARNEL_TRIXIE_ROOT,upperdir=$KVARNEL_TRIXIE_RUN/upper,workdir=$KVARNEL_TRIXIE_RUN/work" "$new"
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
' trixie "$@"

#!/usr/bin/env bash
# Builds kvarnel_<version>_<arch>.deb from a clean clone of the committed HEAD, so nothing
# uncommitted or left in a build tree can slip into the package. Two runs on one commit give
# the same bytes, wherever and whenever they run, under any umask.
# Usage: scripts/package.sh [output folder, default build/package-out]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

ensure_packages "${KVARNEL_BUILD_PACKAGES[@]}"
out=$(realpath -m "${1:-build/package-out}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

git clone --quiet "$PWD" "$work/src"
# The commit's time stands for every time in the package: file dates and the archive's own.
SOURCE_DATE_EPOCH=$(git -C "$work/src" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
(cd "$work/src" && build_preset package)
build=$work/src/build/package
root=$work/root
DESTDIR=$root cmake --install "$build" >/dev/null

# What dh_strip would do: no symbols, and none of the compiler's notes lintian objects to.
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/kvarnel"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/kvarnel"

# dpkg-shlibdeps insists on a debian/control, though it reads nothing from it here.
mkdir -p "$work/shlibs/debian"
touch "$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O -e"$root/usr/bin/kvarnel" 2>/dev/null \
    | sed -n 's/^shlibs:Depends=//p')
[[ -n $depends ]] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
arch=$(dpkg --print-architecture)
# As dpkg-gencontrol counts it: each file rounded up to a KiB, and a KiB for each directory.
size=$(find "$root" -mindepth 1 -printf '%y %s\n' \
    | awk '{ total += ($1 == "f") ? int(($2 + 1023) / 1024) : 1 } END { print total }')

mkdir "$root/DEBIAN"
sed -e "s|\${Architecture}|$arch|" -e "s|\${Installed-Size}|$size|" \
    -e "s|\${shlibs:Depends}|$depends|" "$build/data/control" >"$root/DEBIAN/control"
(cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"
chmod 0755 "$root/DEBIAN"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +

version=$(sed -n 's/^Version: //p' "$root/DEBIAN/control")
deb=kvarnel_${version}_${arch}.deb
# One compressor thread: xz splits its output differently with more of them.
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" "$work/$deb" >/dev/null
mkdir -p "$out"
cp "$work/$deb" "$out/$deb"
ls -l "$out/$deb"

#!/usr/bin/env bash
# Builds the packages for another architecture on the host's release with scripts/package.sh:
# sbuild in a chroot of that architecture, where every test of the package build must run and
# pass, lintian there, and the autopkgtest in a testbed of that architecture.
# Usage: check-architecture.sh SOURCE_DIR OUT_DIR ARCH
set -euo pipefail
source_dir=$1
out=$2
arch=$3
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
log=$(mktemp)
trap 'rm -f "$log"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$out"
"$source_dir/scripts/package.sh" --release "$release" --arch "$arch" "$out" >"$log" 2>&1 \
    || { tail -60 "$log"; fail "scripts/package.sh --arch $arch failed"; }
grep -E '^(package\.sh:|[EWIPX]: |window-x11 )' "$log"

version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
deb=$out/$release/kvarnel_${version}_$arch.deb
[[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || fail "$deb is not for $arch"
# The build ran its tests under the chroot's architecture, and none failed or was left out.
build_arch=$(sed -n 's/^Build Architecture: //p' "$out/$release/build.log" | tail -1)
[[ $build_arch == "$arch" ]] || fail "built on $build_arch, not natively on $arch"
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$out/$release/build.log")
[[ $summary == "100% tests passed, 0 tests failed out of "* ]] || fail "the build's tests: $summary"
! grep -q 'Not Run\|\*\*\*Skipped' "$out/$release/build.log" || fail "the build left tests out"
echo "ok: $release on $arch: $summary"

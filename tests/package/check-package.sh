#!/usr/bin/env bash
# Builds the .deb in a build tree, checks its control fields and contents, unpacks it into a
# temporary root and runs the unpacked program under Xvfb through the end-to-end test.
# Usage: check-package.sh BUILD_DIR E2E_TEST_BINARY
set -euo pipefail
build=$1
e2e=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/kvarnel_1.0.0.0_*.deb)
echo "package: $deb"

fail() { echo "FAIL: $*"; exit 1; }
[[ $(dpkg-deb -f "$deb" Version) == 1.0.0.0 ]] || fail "version is not 1.0.0.0"
[[ $(dpkg-deb -f "$deb" Package) == kvarnel ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Section) == graphics ]] || fail "section"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends lacks the Qt widgets library"
dpkg-deb -f "$deb" Recommends | grep -q 'qt6-wayland' || fail "Recommends lacks qt6-wayland"

dpkg-deb -x "$deb" "$root"
for file in usr/bin/kvarnel usr/share/applications/org.kvarnel.kvarnel.desktop \
            usr/share/metainfo/org.kvarnel.kvarnel.metainfo.xml; do
    [[ -e $root/$file ]] || fail "missing $file"
done
unexpected=$(cd "$root" && find . -type f | grep -vE '^\./usr/(bin/kvarnel|share/(applications|metainfo)/)' || true)
[[ -z $unexpected ]] || fail "unexpected files: $unexpected"

KVARNEL_EXECUTABLE=$root/usr/bin/kvarnel "$e2e" --gtest_brief=1 \
    --gtest_filter='RunningProgram.OpensWithTheDesignedLayout'
echo "ok: the unpacked program opens its window"

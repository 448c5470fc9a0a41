#!/usr/bin/env bash
# A fresh clone builds the program with the two plain commands and nothing else: no preset,
# no test or benchmark tools looked for, no -Werror, and not one warning. Then the brush alone
# under Debian's own build flags, which fortify already, here at level 3 as newer releases
# do: the project must not define _FORTIFY_SOURCE a second time.
# Usage: plain-build.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

git clone --quiet "$source_dir" "$work/src"
cd "$work/src"
# Whatever the caller's environment says, this is a user's first build.
unset CMAKE_GENERATOR CMAKE_BUILD_TYPE CMAKE_PREFIX_PATH CXXFLAGS CPPFLAGS LDFLAGS
export CMAKE_BUILD_PARALLEL_LEVEL=2
(cmake -S . -B build && cmake --build build) >"$work/plain.log" 2>&1 \
    || { tail -40 "$work/plain.log"; fail "the plain build failed"; }
[[ -x build/shell/kvarnel ]] || fail "no program"
echo "ok: the plain commands build the program"

# What was looked for lands in the cache; the test and benchmark tools must not be there.
looked=$(grep -E '^(GTest|GMock|benchmark|Qt6Test|X11|XVFB|SWAY|GRIM|XKBCOMP|SETXKBMAP|UNSHARE|WAYLAND|DESKTOP_FILE|APPSTREAMCLI)' \
    build/CMakeCache.txt || true)
[[ -z $looked ]] || fail "a plain configure looked for test tools:"$'\n'"$looked"
grep -q '^BUILD_TESTING:BOOL=OFF' build/CMakeCache.txt || fail "tests are on"
! grep -q -- '-Werror' build/compile_commands.json || fail "-Werror in a plain build"
! grep -n 'warning:' "$work/plain.log" || fail "the plain build warns"
echo "ok: no test tools looked for, no -Werror, no warning"

# The package's configuration: tests on, but none that a buildd without a display could not
# run, so nothing of a display server, its input tools or the packaging tools is looked for.
cmake -S . -B offscreen -DBUILD_TESTING=ON -DKVARNEL_OFFSCREEN_TESTS_ONLY=ON >"$work/offscreen.log" 2>&1 \
    || { tail -40 "$work/offscreen.log"; fail "the package's configuration failed"; }
looked=$(grep -E '^(X11|XVFB|SWAY|GRIM|XKBCOMP|SETXKBMAP|UNSHARE|WAYLAND|DBUS|SBUILD|AUTOPKGTEST|MAN|CLANGXX|benchmark)' \
    offscreen/CMakeCache.txt || true)
[[ -z $looked ]] || fail "the package's configuration looked for display tools:"$'\n'"$looked"
grep -q '^GTest_DIR\|^GTEST_' offscreen/CMakeCache.txt || fail "the package's configuration has no tests"
echo "ok: the package's configuration looks for no display server or packaging tool"

CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
grep -q -- '-D_FORTIFY_SOURCE=' <<<"$CXXFLAGS" || fail "dpkg-buildflags no longer fortifies"
export CXXFLAGS=${CXXFLAGS//-D_FORTIFY_SOURCE=[0-9]/-D_FORTIFY_SOURCE=3}
export LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
(cmake -S . -B debian-flags -DCMAKE_BUILD_TYPE=None && cmake --build debian-flags --target kvarnel_brush) \
    >"$work/debian.log" 2>&1 || { tail -40 "$work/debian.log"; fail "the build with Debian's flags failed"; }
! grep -n -e 'warning:' -e 'redefined' "$work/debian.log" || fail "the build with Debian's flags warns"
echo "ok: under Debian's build flags, no warning"

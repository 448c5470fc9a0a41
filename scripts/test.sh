#!/usr/bin/env bash
# Builds Kvarnel and runs every test, first in the release build and then under AddressSanitizer
# and UndefinedBehaviorSanitizer. The window tests start their own display servers, so no
# display is needed. It says what it will install and change before it does any of it, and on a
# terminal asks first; --yes does not ask.
#
# KVARNEL_PACKAGE_TESTS=OFF leaves out the tests that build the Debian packages, with sbuild, its
# user, the subordinate ids and the chroot tarballs that they need.
# KVARNEL_DESKTOP_TESTS=OFF installs no desktop window manager, so that their tests skip.
# Usage: scripts/test.sh [--yes]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

assume_yes=no
case ${1:-} in
--yes | -y) assume_yes=yes ;;
'') ;;
*) echo "usage: $0 [--yes]" >&2; exit 2 ;;
esac

# ON or OFF, as CMake takes them, so that this script and the configure agree.
on_or_off() {
    case ${1^^} in
    ON | YES | TRUE | Y | 1) echo ON ;;
    OFF | NO | FALSE | N | 0) echo OFF ;;
    *) echo "test.sh: $2 is ON or OFF, not $1" >&2; exit 2 ;;
    esac
}
package_tests=$(on_or_off "${KVARNEL_PACKAGE_TESTS:-ON}" KVARNEL_PACKAGE_TESTS)
desktop_tests=$(on_or_off "${KVARNEL_DESKTOP_TESTS:-ON}" KVARNEL_DESKTOP_TESTS)
packages=("${KVARNEL_TEST_PACKAGES[@]}")
if [[ $package_tests == ON ]]; then
    packages+=("${KVARNEL_PACKAGING_PACKAGES[@]}")
fi
if [[ $desktop_tests == ON ]]; then
    packages+=("${KVARNEL_DESKTOP_PACKAGES[@]}")
    # Installed here, so a desktop that finds its packages missing fails rather than skips.
    export KVARNEL_REQUIRE_DESKTOPS=1
fi
tell_changes test.sh "$assume_yes" "$package_tests" "${packages[@]}"
ensure_packages "${packages[@]}"
if [[ $package_tests == ON ]]; then
    ensure_subordinate_ids
fi

# A failure in the release build still leaves the sanitizers' run to say what it finds.
failed=()
for preset in ci asan; do
    rm -rf "build/$preset/session-summary"
    if ! { cmake --preset "$preset" -DKVARNEL_PACKAGE_TESTS="$package_tests" &&
        cmake --build --preset "$preset" &&
        ctest --preset "$preset" --output-on-failure -j "$(nproc)"; }; then
        failed+=("$preset")
    fi
    # What every end-to-end program ran and skipped on each session, and why, which ctest shows
    # only for failures.
    if compgen -G "build/$preset/session-summary/*.txt" >/dev/null; then
        echo "test.sh: what the $preset build's end-to-end programs ran and skipped, by session:"
        # One table: the first file's heading, then every file's rows.
        awk 'FNR == 1 { rows = 0 } /^\|---/ { rows = 1; if (NR != FNR) next }
             rows || NR == FNR' "build/$preset"/session-summary/*.txt
    fi
done
if ((${#failed[@]} > 0)); then
    echo "test.sh: failed in ${failed[*]}" >&2
    exit 1
fi
echo "test.sh: no test failed in the ci and asan builds"

#!/usr/bin/env bash
# Builds Kvarnel and runs every test, first in the release build and then under AddressSanitizer
# and UndefinedBehaviorSanitizer. The window tests start their own X servers, so no display is
# needed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

# KVARNEL_PACKAGE_TESTS=OFF leaves out the tests that build the Debian packages, as the Debian 13
# root of scripts/trixie.sh does: they build for both releases in chroots of their own already.
# KVARNEL_DESKTOP_TESTS=OFF installs no desktop window manager, so that their tests skip.
package_tests=${KVARNEL_PACKAGE_TESTS:-ON}
ensure_packages "${KVARNEL_TEST_PACKAGES[@]}"
if [[ $package_tests == ON ]]; then
    ensure_packages "${KVARNEL_PACKAGING_PACKAGES[@]}"
fi
if [[ ${KVARNEL_DESKTOP_TESTS:-ON} == ON ]]; then
    ensure_packages "${KVARNEL_DESKTOP_PACKAGES[@]}"
fi
for preset in ci asan; do
    cmake --preset "$preset" -DKVARNEL_PACKAGE_TESTS="$package_tests"
    cmake --build --preset "$preset"
    ctest --preset "$preset" --output-on-failure -j "$(nproc)"
done

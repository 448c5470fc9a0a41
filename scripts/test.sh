#!/usr/bin/env bash
# Builds Kvarnel and runs every test, first in the release build and then under AddressSanitizer
# and UndefinedBehaviorSanitizer. The window tests start their own X servers, so no display is
# needed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

ensure_packages "${KVARNEL_TEST_PACKAGES[@]}"
for preset in ci asan; do
    build_preset "$preset"
    ctest --preset "$preset" --output-on-failure -j "$(nproc)"
done

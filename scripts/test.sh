#!/usr/bin/env bash
# Builds Kvarnel and runs every test. The window tests start their own X servers, so no
# display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

ensure_packages "${KVARNEL_BUILD_PACKAGES[@]}"
build_preset default
ctest --preset default --output-on-failure -j "$(nproc)"

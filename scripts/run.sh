#!/usr/bin/env bash
# Builds Kvarnel and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

ensure_packages "${KVARNEL_BUILD_PACKAGES[@]}"
build_preset default
exec build/default/shell/kvarnel

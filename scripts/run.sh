#!/usr/bin/env bash
# Builds the program alone and opens its window: it installs only what building and running
# take, and builds no test or benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

ensure_packages "${KVARNEL_RUN_PACKAGES[@]}"
build_preset program
exec build/program/shell/kvarnel

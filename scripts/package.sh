#!/usr/bin/env bash
# Builds kvarnel_<version>_<arch>.deb from a clean clone of the committed HEAD, so nothing
# uncommitted or left in a build tree can slip into the package.
# Usage: scripts/package.sh [output folder, default build/package-out]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

ensure_packages "${KVARNEL_BUILD_PACKAGES[@]}"
out=$(realpath -m "${1:-build/package-out}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

git clone --quiet "$PWD" "$work/src"
(
    cd "$work/src"
    build_preset package
    cpack --preset package
)
mkdir -p "$out"
cp "$work"/src/build/package/kvarnel_*.deb "$out"/
ls -l "$out"/kvarnel_*.deb

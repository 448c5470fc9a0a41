#!/usr/bin/env bash
# From a clone to the quick run: the tests that need no display server, in the default build.
# It installs only what they take, says what first, and on a terminal asks; --yes does not ask.
# Usage: scripts/quick.sh [--yes]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

assume_yes=no
case ${1:-} in
--yes | -y) assume_yes=yes ;;
'') ;;
*) echo "usage: $0 [--yes]" >&2; exit 2 ;;
esac

KVARNEL_FRESH_INSTALL="200 packages: 190 MB to download, 790 MB installed" \
    tell_changes quick.sh "$assume_yes" OFF "${KVARNEL_QUICK_PACKAGES[@]}"
ensure_packages "${KVARNEL_QUICK_PACKAGES[@]}"
build_preset default
ctest --preset quick -j "$(nproc)"

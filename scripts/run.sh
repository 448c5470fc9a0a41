#!/usr/bin/env bash
# Builds the program alone and opens its window: it installs only what building and running
# take, and builds no test or benchmark. It says what it will install before it does, and on a
# terminal asks first; --yes does not ask.
# Usage: scripts/run.sh [--yes]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

assume_yes=no
case ${1:-} in
--yes | -y) assume_yes=yes ;;
'') ;;
*) echo "usage: $0 [--yes]" >&2; exit 2 ;;
esac

KVARNEL_FRESH_INSTALL="190 packages: 185 MB to download, 770 MB installed" \
    tell_changes run.sh "$assume_yes" OFF "${KVARNEL_RUN_PACKAGES[@]}"
ensure_packages "${KVARNEL_RUN_PACKAGES[@]}"
build_preset program
exec build/program/shell/kvarnel

#!/usr/bin/env bash
# Installs the build into a scratch root and validates the installed tree as one: the
# metadata's launchable must name a desktop entry that is installed beside it, which a check
# of the metadata file alone cannot see.
# Usage: check-installed-tree.sh BUILD_DIR APPSTREAMCLI
set -euo pipefail
build=$1
appstreamcli=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
"$appstreamcli" validate-tree --no-net --pedantic "$root"

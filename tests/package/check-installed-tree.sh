#!/usr/bin/env bash
# Installs the build into a scratch root and checks the installed tree as one (check-tree.sh):
# a file that names another must find it there, which a check of each file alone cannot see.
# Usage: check-installed-tree.sh BUILD_DIR APPSTREAMCLI
set -euo pipefail
build=$1
appstreamcli=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
exec "$(dirname "$0")/check-tree.sh" "$root" "$appstreamcli"

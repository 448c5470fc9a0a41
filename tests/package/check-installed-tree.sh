#!/usr/bin/env bash
# Installs the build into a scratch root and validates the installed tree as one: the
# metadata's launchable must name a desktop entry that is installed beside it, and the binary
# it provides must be installed, which a check of the metadata file alone cannot see.
# Usage: check-installed-tree.sh BUILD_DIR APPSTREAMCLI
set -euo pipefail
build=$1
appstreamcli=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
"$(dirname "$0")/appstream-validate.sh" "$appstreamcli" validate-tree "$root"

# What the metadata says the package provides, it installs.
provided=$(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$root"/usr/share/metainfo/*.metainfo.xml)
[[ -n $provided ]] || { echo "FAIL: the metadata provides no binary"; exit 1; }
for binary in $provided; do
    [[ -x $root/usr/bin/$binary ]] \
        || { echo "FAIL: the metadata provides $binary, which is not installed"; exit 1; }
done
echo "ok: the metadata provides $(echo $provided), installed in /usr/bin"

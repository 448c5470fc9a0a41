#!/usr/bin/env bash
# appstreamcli's validation, pedantic and offline, of a metadata file (validate) or an installed
# tree (validate-tree). AppStream 1.0 warns that there is no home page; there is none yet, and a
# release adds it (docs/packaging.md), so that one tag counts as a note. Older releases know no
# such tag and raise nothing.
# Usage: appstream-validate.sh APPSTREAMCLI validate|validate-tree PATH
set -euo pipefail
appstreamcli=$1
command=$2
path=$3
overrides=()
major=$("$appstreamcli" --version | grep -oE '[0-9]+\.[0-9]+' | head -1 | cut -d. -f1)
if ((major >= 1)); then
    overrides=(--override=url-homepage-missing=info)
fi
exec "$appstreamcli" "$command" --no-net --pedantic "${overrides[@]}" "$path"

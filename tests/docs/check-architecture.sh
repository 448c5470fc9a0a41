#!/usr/bin/env bash
# docs/architecture.md names every file of the program's folders and of the build's, so that a
# file added, moved or renamed without the document fails here rather than in a reader's hands.
# Usage: check-architecture.sh SOURCE_DIR
set -euo pipefail
cd "$1"
document=docs/architecture.md
missing=()
while IFS= read -r file; do
    name=${file##*/}
    [[ $name == CMakeLists.txt ]] && continue
    grep -qF -- "\`$name\`" "$document" || missing+=("$file")
done < <(
    # A clone's own files, not an editor's leftovers; a source tarball has no git to ask.
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files brush platform shell data cmake scripts .ci
    else
        find brush platform shell data cmake scripts .ci -type f
    fi | LC_ALL=C sort)
if ((${#missing[@]} > 0)); then
    echo "FAIL: $document does not name these files:"
    printf '  %s\n' "${missing[@]}"
    exit 1
fi
echo "ok: $document names every file of brush/, platform/, shell/, data/, cmake/, scripts/ and .ci/"

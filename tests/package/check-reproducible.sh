#!/usr/bin/env bash
# Builds the package a second time, from another folder, later, under another umask, and
# compares it byte for byte with the first build (package_test's). The second build's own
# folders must not show up in any file of the package.
# Usage: check-reproducible.sh SOURCE_DIR FIRST_OUT_DIR
set -euo pipefail
source_dir=$1
first=$(ls "$2"/kvarnel_*.deb)
again=$(mktemp -d "${TMPDIR:-/tmp}/kvarnel-again-XXXXXX")
trap 'rm -rf "$again"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

sleep 2
mkdir "$again/tmp"
(umask 0077 && TMPDIR=$again/tmp "$source_dir/scripts/package.sh" "$again/out") \
    >"$again/package.log" 2>&1 || { tail -30 "$again/package.log"; fail "scripts/package.sh failed"; }
second=$again/out/$(basename "$first")
[[ -f $second ]] || fail "the second build made no $(basename "$first")"

if ! cmp "$first" "$second"; then
    # No diffoscope here: name the archive members that differ, and list the tarballs'.
    mkdir "$again/a" "$again/b"
    (cd "$again/a" && ar x "$first")
    (cd "$again/b" && ar x "$second")
    for member in $(ls "$again/a"); do
        cmp -s "$again/a/$member" "$again/b/$member" && continue
        echo "differs: $member"
        if [[ $member == *.tar.* ]]; then
            diff <(tar -tvf "$again/a/$member" --full-time) <(tar -tvf "$again/b/$member" --full-time) || true
        fi
    done
    ar tv "$first"
    ar tv "$second"
    fail "two builds of one commit differ"
fi
echo "ok: two builds are byte-identical"

mkdir "$again/unpacked"
dpkg-deb -R "$second" "$again/unpacked"
leaks=$(grep -rlaF -e "$again" -e "$source_dir" "$again/unpacked" || true)
[[ -z $leaks ]] || fail "build paths inside: $leaks"
echo "ok: no build path inside the package"

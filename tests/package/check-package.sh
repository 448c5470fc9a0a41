#!/usr/bin/env bash
# Builds the .deb that ships, with scripts/package.sh, and checks it: lintian, its control
# fields, its contents and their owners and times, the man page, one version throughout, and
# the unpacked program's window under Xvfb through the end-to-end test.
# Usage: check-package.sh SOURCE_DIR OUT_DIR E2E_TEST VERSION VERSION_TEXT RELEASE_DATE
set -euo pipefail
source_dir=$1
out=$2
e2e=$3
version=$4
version_text=$5
release_date=$6
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$out"
"$source_dir/scripts/package.sh" "$out" >"$root/package.log" 2>&1 \
    || { tail -30 "$root/package.log"; fail "scripts/package.sh failed"; }
deb=$out/kvarnel_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no $deb"
echo "package: $deb"

# Every tag is shown; errors and warnings fail.
lintian --fail-on error,warning --display-info --pedantic "$deb" || fail "lintian"
echo "ok: lintian reports no error and no warning"

[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version is not $version"
[[ $(dpkg-deb -f "$deb" Package) == kvarnel ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Section) == graphics ]] || fail "section"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends lacks the Qt widgets library"
dpkg-deb -f "$deb" Recommends | grep -q 'qt6-wayland' || fail "Recommends lacks qt6-wayland"

expected="./usr/bin/kvarnel
./usr/share/applications/org.kvarnel.kvarnel.desktop
./usr/share/doc/kvarnel/changelog.gz
./usr/share/doc/kvarnel/copyright
./usr/share/man/man1/kvarnel.1.gz
./usr/share/metainfo/org.kvarnel.kvarnel.metainfo.xml"
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)
[[ $files == "$expected" ]] || fail "the files are not the expected ones:"$'\n'"$files"

# Owned by root and dated by the commit, whoever built it and when.
commit_time=$(git -C "$source_dir" log -1 --format=%ct)
stamp=$(date -u -d "@$commit_time" '+%Y-%m-%d %H:%M:%S')
odd=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --numeric-owner --full-time \
    | awk -v stamp="$stamp" '$2 != "0/0" || $4 " " $5 != stamp')
[[ -z $odd ]] || fail "members not owned by root or not dated $stamp:"$'\n'"$odd"
echo "ok: the expected files, owned by root and dated $stamp"

dpkg-deb -x "$deb" "$root/unpacked"
page=$(MANWIDTH=80 man -l "$root/unpacked/usr/share/man/man1/kvarnel.1.gz" 2>&1)
for heading in NAME SYNOPSIS DESCRIPTION 'MOUSE AND KEYS' 'EXIT STATUS' ENVIRONMENT; do
    grep -q "^$heading" <<<"$page" || fail "the man page has no $heading"
done
for variable in DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM QT_SCALE_FACTOR Alt+E Return; do
    grep -q "$variable" <<<"$page" || fail "the man page does not mention $variable"
done
grep -q "kvarnel $version_text" <<<"$page" || fail "the man page is not of version $version_text"
echo "ok: man -l shows the man page"

[[ $(zcat "$root/unpacked/usr/share/doc/kvarnel/changelog.gz" | head -1) == "kvarnel ($version) "* ]] \
    || fail "the changelog's first entry is not $version"
grep -q "<release version=\"$version_text\" date=\"$release_date\">" \
    "$root/unpacked/usr/share/metainfo/org.kvarnel.kvarnel.metainfo.xml" \
    || fail "the metadata's release is not $version_text of $release_date"
head -1 "$root/unpacked/usr/share/doc/kvarnel/copyright" \
    | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "the copyright file is not in the machine-readable format"
echo "ok: one version, $version ($version_text), released $release_date"

KVARNEL_EXECUTABLE=$root/unpacked/usr/bin/kvarnel "$e2e" --gtest_brief=1 \
    --gtest_filter='RunningProgram.OpensWithTheDesignedLayout'
echo "ok: the unpacked program opens its window"

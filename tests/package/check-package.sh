#!/usr/bin/env bash
# Builds the packages that ship with scripts/package.sh (which runs lintian
# and the autopkgtest there), and checks what they hold: their fields, Installed-Size against
# the files themselves, their contents and their owners and times, the man page, one version
# throughout, the installed tree as the desktop and the software centres' catalogue see it,
# and, on the host's own release, the unpacked program's window under Xvfb and under sway
# through the end-to-end test.
# Usage: check-package.sh SOURCE_DIR OUT_DIR E2E_TEST UPSTREAM_VERSION RELEASE_DATE
set -euo pipefail
source_dir=$1
out=$2
e2e=$3
upstream=$4
release_date=$5
# The version as the program states it, written here by hand rather than taken from the build
# that writes it into the man page and the metadata, so that a fault there shows.
version_text=1.00
# The host's own release where it is one of the two: CI runs this on a root of each, so each is
# built once there; elsewhere both.
releases=("$(. /etc/os-release && echo "$VERSION_CODENAME")")
release=${releases[0]}
if [[ $release != bookworm && $release != trixie ]]; then
    releases=(bookworm trixie)
    release=all
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$out"
"$source_dir/scripts/package.sh" --release "$release" "$out" >"$root/package.log" 2>&1 \
    || { tail -60 "$root/package.log"; fail "scripts/package.sh failed"; }
grep -E '^(package\.sh:|[EWIPX]: |window-x11 )' "$root/package.log"

arch=$(dpkg --print-architecture)
host_release=$(. /etc/os-release && echo "$VERSION_CODENAME")
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
changelog_time=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Timestamp)
stamp=$(date -u -d "@$changelog_time" '+%Y-%m-%d %H:%M:%S')

for release in "${releases[@]}"; do
    dir=$out/$release
    deb=$dir/kvarnel_${version}_$arch.deb
    for artefact in kvarnel_$version.dsc kvarnel_$upstream.orig.tar.xz kvarnel_$version.debian.tar.xz \
        kvarnel_${version}_$arch.changes kvarnel_${version}_$arch.deb \
        kvarnel-dbgsym_${version}_$arch.deb; do
        [[ -f $dir/$artefact ]] || fail "$release: no $artefact"
    done
    echo "$release: the source package, the package and its -dbgsym"

    field() { dpkg-deb -f "$deb" "$1"; }
    [[ $(field Version) == "$version" ]] || fail "$release: version is not $version"
    [[ $(field Section) == graphics ]] || fail "$release: section"
    field Depends | grep -q 'libqt6widgets6' || fail "$release: Depends lacks the Qt widgets library"
    field Recommends | grep -q 'qt6-wayland' || fail "$release: Recommends lacks qt6-wayland"

    expected="./usr/bin/kvarnel
./usr/share/applications/org.kvarnel.kvarnel.desktop
./usr/share/doc/kvarnel/changelog.Debian.gz
./usr/share/doc/kvarnel/copyright
./usr/share/icons/hicolor/16x16/apps/org.kvarnel.kvarnel.png
./usr/share/icons/hicolor/22x22/apps/org.kvarnel.kvarnel.png
./usr/share/icons/hicolor/24x24/apps/org.kvarnel.kvarnel.png
./usr/share/icons/hicolor/32x32/apps/org.kvarnel.kvarnel.png
./usr/share/icons/hicolor/scalable/apps/org.kvarnel.kvarnel.svg
./usr/share/lintian/overrides/kvarnel
./usr/share/man/man1/kvarnel.1.gz
./usr/share/metainfo/org.kvarnel.kvarnel.metainfo.xml"
    files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)
    [[ $files == "$expected" ]] || fail "$release: the files are not the expected ones:"$'\n'"$files"

    # Owned by root and dated by the changelog's entry, whoever built it and when.
    odd=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --numeric-owner --full-time \
        | awk -v stamp="$stamp" '$2 != "0/0" || $4 " " $5 != stamp')
    [[ -z $odd ]] || fail "$release: members not owned by root or not dated $stamp:"$'\n'"$odd"
    echo "ok: $release: the expected files, owned by root and dated $stamp"

    unpacked=$root/$release
    dpkg-deb -x "$deb" "$unpacked"
    # No home page exists yet, so neither the package nor the metadata names one
    # (docs/packaging.md says where a release puts it).
    [[ -z $(field Homepage) ]] || fail "$release: a Homepage field, $(field Homepage)"
    ! grep -q '<url type="homepage"' "$unpacked/usr/share/metainfo/org.kvarnel.kvarnel.metainfo.xml" \
        || fail "$release: the metadata names a home page"
    # In KiB: at least the files' bytes, and at most a KiB more for each file and directory.
    size=$(field Installed-Size)
    bytes=$(find "$unpacked" -type f -printf '%s\n' | awk '{ total += $1 } END { print total }')
    entries=$(find "$unpacked" -mindepth 1 | wc -l)
    ((size * 1024 >= bytes && size <= bytes / 1024 + entries + 1)) \
        || fail "$release: Installed-Size $size is not the size in KiB of $bytes bytes in $entries entries"
    echo "ok: $release: Installed-Size $size KiB for $bytes bytes"

    page=$(MANWIDTH=80 man -l "$unpacked/usr/share/man/man1/kvarnel.1.gz" 2>&1)
    for heading in NAME SYNOPSIS DESCRIPTION 'MOUSE, TOUCH AND KEYS' 'EXIT STATUS' ENVIRONMENT \
        BUGS 'SEE ALSO'; do
        grep -q "^$heading" <<<"$page" || fail "$release: the man page has no $heading"
    done
    for variable in DISPLAY WAYLAND_DISPLAY WAYLAND_SOCKET QT_QPA_PLATFORM QT_SCALE_FACTOR \
        QT_WAYLAND_DISABLE_WINDOWDECORATION QT_WAYLAND_CLIENT_BUFFER_INTEGRATION Alt+E Return; do
        grep -q "$variable" <<<"$page" || fail "$release: the man page does not mention $variable"
    done
    grep -q "kvarnel $version_text" <<<"$page" || fail "$release: the man page is not of $version_text"
    echo "ok: $release: man -l shows the man page"
    "$source_dir/tests/package/check-man-page.sh" "$unpacked/usr/share/man/man1/kvarnel.1.gz" \
        "$source_dir/data/exit-status.txt" || fail "$release: the man page's exit statuses"

    [[ $(zcat "$unpacked/usr/share/doc/kvarnel/changelog.Debian.gz" | head -1) == "kvarnel ($version) "* ]] \
        || fail "$release: the changelog's first entry is not $version"
    grep -q "<release version=\"$version_text\" date=\"$release_date\">" \
        "$unpacked/usr/share/metainfo/org.kvarnel.kvarnel.metainfo.xml" \
        || fail "$release: the metadata's release is not $version_text of $release_date"
    # The licence, as the copyright file quotes it, is LICENSE's word for word.
    quoted=$(awk 'previous == "" && $0 == "License: Expat" { on = 1; next } on { print } { previous = $0 }' \
        "$unpacked/usr/share/doc/kvarnel/copyright" | sed -e 's/^ //' -e 's/^\.$//')
    [[ $quoted == "$(tail -n +5 "$source_dir/LICENSE")" ]] \
        || fail "$release: the copyright file's licence is not LICENSE's"
    [[ ${version%-*} == "$upstream" ]] || fail "$release: $version is not of upstream $upstream"
    echo "ok: $release: one version, $version ($version_text), released $release_date"

    "$source_dir/tests/package/check-tree.sh" "$unpacked" appstreamcli \
        || fail "$release: the package's tree, as the desktop and the catalogue meet it"

    # On Wayland, the test finds the window's app id to be the desktop entry's id that the
    # file list above holds.
    if [[ $release == "$host_release" ]]; then
        for session in X11 Sway; do
            KVARNEL_EXECUTABLE=$unpacked/usr/bin/kvarnel KVARNEL_SESSION=$session "$e2e" \
                --gtest_brief=1 --gtest_filter="On/Scenario.OpensWithTheDesignedLayout/$session"
        done
        echo "ok: $release: the unpacked program opens its window, on Wayland as org.kvarnel.kvarnel"
    fi
done

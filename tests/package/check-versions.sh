#!/usr/bin/env bash
# The versions Debian's archive makes of one upstream release: another Debian revision, a binNMU,
# a stable update and a backport. With each as the changelog's newest entry, the tree configures
# and builds, the program, its metadata and its man page keep the upstream version, and the
# changelog's check agrees; that check refuses another upstream version, and one with no revision.
# Usage: check-versions.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

git clone --quiet "$source_dir" "$work/src"
cd "$work/src"
version=$(dpkg-parsechangelog -S Version)
upstream=${version%-*}
export CMAKE_BUILD_PARALLEL_LEVEL=2

# The version each of them states, as built.
stated() {
    printf '%s\n' \
        "$(sed -n 's/^inline constexpr char kvarnelVersion\[\] = "\(.*\)";$/\1/p' build/shell/AppInfo.h)" \
        "$(sed -n 's/^\.TH KVARNEL 1 "[^"]*" "kvarnel \([^"]*\)".*/\1/p' build/data/kvarnel.1)" \
        "$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' build/data/*.metainfo.xml)"
}
build() {
    (cmake -S . -B build -DBUILD_TESTING=OFF && cmake --build build) >"$work/build.log" 2>&1 \
        || { tail -30 "$work/build.log"; fail "$1: the build failed"; }
}
check() {
    cmake -DCHANGELOG=debian/changelog -DVERSION="$upstream" -P cmake/ChangelogVersion.cmake
}
# Prepends an entry of VERSION to the committed changelog.
head_of() {
    git checkout --quiet debian/changelog
    {
        printf 'kvarnel (%s) unstable; urgency=medium\n\n  * %s.\n\n' "$1" "$2"
        printf ' -- Kvarnel developers <developers@kvarnel.org>  Mon, 21 Dec 2026 00:00:00 +0000\n\n'
        cat debian/changelog
    } >"$work/changelog"
    mv "$work/changelog" debian/changelog
}

build "$version"
[[ -x build/shell/kvarnel ]] || fail "no program"
baseline=$(stated)
[[ $(wc -w <<<"$baseline") == 3 && $(sort -u <<<"$baseline" | wc -l) == 1 ]] \
    || fail "the program, its man page and its metadata do not state one version:"$'\n'"$baseline"

while read -r what head; do
    head_of "$head" "$what"
    build "$head"
    [[ $(stated) == "$baseline" ]] \
        || fail "$what $head: the program, its man page and its metadata state"$'\n'"$(stated)"
    check >/dev/null || fail "$what $head: the changelog check refuses it"
    echo "ok: $what $head builds, of version $(head -1 <<<"$baseline")"
done <<EOF_VERSIONS
revision ${upstream}-2
binNMU ${version}+b1
stable-update ${version}+deb12u1
backport ${version}~bpo12+1
EOF_VERSIONS

while read -r what head; do
    head_of "$head" "$what"
    ! check >/dev/null 2>&1 || fail "$what $head: the changelog check takes it"
    echo "ok: the changelog check refuses $what $head"
done <<EOF_VERSIONS
another-upstream ${upstream}.1-1
native ${upstream}
EOF_VERSIONS

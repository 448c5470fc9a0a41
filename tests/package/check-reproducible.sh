#!/usr/bin/env bash
# Builds the packages of the host's release a second time, from another folder, later, under
# another umask, and compares the source package and each .deb byte for byte with the first
# build's (package_test's). The second build's own folders must not show up in any file of
# them. Then reprotest builds the first build's source package twice on the host, varying all
# that it can vary here, and compares those .debs.
# Usage: check-reproducible.sh SOURCE_DIR FIRST_OUT_DIR
set -euo pipefail
source_dir=$1
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
first=$2/$release
again=$(mktemp -d "${TMPDIR:-/tmp}/kvarnel-again-XXXXXX")
trap 'rm -rf "$again"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

sleep 2
# sbuild's chroot runs as a subordinate user, which must reach its session's files in TMPDIR, as
# it reaches /tmp.
chmod 0755 "$again"
mkdir -m 1777 "$again/tmp"
# The first build ran the tests; they change no byte of what is built.
(umask 0077 && export DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
    && TMPDIR=$again/tmp "$source_dir/scripts/package.sh" --release "$release" \
    --no-autopkgtest "$again/out") >"$again/package.log" 2>&1 \
    || { tail -30 "$again/package.log"; fail "scripts/package.sh failed"; }
second=$again/out/$release

artefacts=$(cd "$first" && ls -- *.dsc *.tar.xz *.deb)
[[ -n $artefacts ]] || fail "the first build in $first made nothing"
for artefact in $artefacts; do
    [[ -f $second/$artefact ]] || fail "the second build made no $artefact"
    cmp -s "$first/$artefact" "$second/$artefact" && continue
    # No diffoscope here: name the archive members that differ, and list the tarballs'.
    echo "differs: $artefact"
    if [[ $artefact == *.deb ]]; then
        mkdir "$again/a" "$again/b"
        (cd "$again/a" && ar x "$first/$artefact")
        (cd "$again/b" && ar x "$second/$artefact")
        for member in $(ls "$again/a"); do
            cmp -s "$again/a/$member" "$again/b/$member" && continue
            echo "differs: $artefact: $member"
            if [[ $member == *.tar.* ]]; then
                diff <(tar -tvf "$again/a/$member" --full-time) \
                    <(tar -tvf "$again/b/$member" --full-time) || true
            fi
        done
    elif [[ $artefact == *.tar.* ]]; then
        diff <(tar -tvf "$first/$artefact" --full-time) <(tar -tvf "$second/$artefact" --full-time) \
            || true
    else
        diff "$first/$artefact" "$second/$artefact" || true
    fi
    fail "two builds of one commit differ in $artefact"
done
echo "ok: two builds on $release are byte-identical: $(echo $artefacts)"

for deb in "$second"/*.deb; do
    mkdir -p "$again/unpacked/$(basename "$deb")"
    dpkg-deb -R "$deb" "$again/unpacked/$(basename "$deb")"
done
leaks=$(grep -rlaF -e "$again" -e "$source_dir" "$again/unpacked" || true)
[[ -z $leaks ]] || fail "build paths inside: $leaks"
echo "ok: no build path inside the packages"

# Not varied: user_group, which needs a second build user set up, and domain_host, which
# wants sudo.
dsc=$(ls "$first"/*.dsc)
(cd "$again" && DEB_BUILD_OPTIONS=nocheck reprotest --min-cpus="$(nproc)" \
    --variations=+all,-user_group,-domain_host --store-dir="$again/reprotest" "$dsc" -- null) \
    </dev/null >"$again/reprotest.log" 2>&1 || { tail -40 "$again/reprotest.log"; fail "reprotest"; }
grep -A3 '^No differences' "$again/reprotest.log" || { tail -40 "$again/reprotest.log"; fail "reprotest"; }
echo "ok: reprotest finds no difference between two builds that vary the build path, time, file"
echo "    order, kernel, CPU count, locale, time zone, umask, home, PATH and environment"

#!/usr/bin/env bash
# Builds Kvarnel's source and binary packages the way Debian builds them, from a clean clone of
# the committed HEAD: sbuild in a fresh chroot of each release with nothing but the
# Build-Depends installed, lintian in that release on every artefact, and the autopkgtest
# against the built package in a fresh testbed of the same release.
# Both run in unshare mode, a user namespace and a mount namespace that pivots into the
# unpacked tarball: that works here as root, given subordinate ids, where the kernel refuses
# `unshare --user` inside a plain chroot.
# Usage: scripts/package.sh [--release bookworm|trixie|all] [--no-autopkgtest] [OUT_DIR]
# The artefacts land in OUT_DIR/RELEASE (OUT_DIR defaults to build/package-out). The chroot
# tarballs are kept under ~/.cache/kvarnel (or $XDG_CACHE_HOME/kvarnel) and made again once a
# week.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

releases=(bookworm trixie)
autopkgtest=yes
out=build/package-out
while (($#)); do
    case $1 in
    --release)
        [[ $2 == all ]] || releases=("$2")
        shift 2
        ;;
    --no-autopkgtest)
        autopkgtest=no
        shift
        ;;
    -*)
        echo "usage: $0 [--release bookworm|trixie|all] [--no-autopkgtest] [OUT_DIR]" >&2
        exit 2
        ;;
    *)
        out=$1
        shift
        ;;
    esac
done
for release in "${releases[@]}"; do
    [[ $release == bookworm || $release == trixie ]] || { echo "no release $release" >&2; exit 2; }
done

ensure_packages "${KVARNEL_PACKAGING_PACKAGES[@]}"
ensure_subordinate_ids
out=$(realpath -m "$out")
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kvarnel
mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
arch=$(dpkg --print-architecture)
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}

git clone --quiet "$PWD" "$work/kvarnel"
version=$(dpkg-parsechangelog -l "$work/kvarnel/debian/changelog" -S Version)

# A chroot tarball of RELEASE for VARIANT, made afresh when missing or a week old. Under a lock,
# so that two builds at once make it once; renamed into place, so no one sees half of it.
# Usage: chroot_tarball RELEASE VARIANT [mmdebstrap options]
chroot_tarball() {
    local release=$1 variant=$2 tarball partial
    shift 2
    tarball=$cache/$release-$variant-$arch.tar.zst
    # mmdebstrap tells the format from the name's ending.
    partial=$cache/$release-$variant-$arch.partial.tar.zst
    (
        flock 9
        if [[ -z $(find "$tarball" -maxdepth 0 -type f -mtime -7 2>/dev/null) ]]; then
            rm -rf "$tarball" "$partial"
            echo "package.sh: making the $release $variant chroot in $tarball" >&2
            local mirror=http://deb.debian.org/debian
            if ! mmdebstrap --mode=unshare --variant="$variant" --arch="$arch" \
                --skip=output/mknod "$@" "$release" "$partial" \
                "deb $mirror $release main" "deb $mirror $release-updates main" \
                "deb $mirror-security $release-security main" </dev/null \
                >"$tarball.log" 2>&1; then
                tail -30 "$tarball.log" >&2
                echo "package.sh: mmdebstrap failed; see $tarball.log" >&2
                exit 1
            fi
            mv "$partial" "$tarball"
        fi
    ) 9>"$tarball.lock"
    echo "$tarball"
}

for release in "${releases[@]}"; do
    dest=$out/$release
    rm -rf "$dest"
    mkdir -p "$dest"
    buildd=$(chroot_tarball "$release" buildd)
    echo "package.sh: building kvarnel $version on $release"
    # The changelog names the suite an upload is for, and the .changes must say the same;
    # the chroot alone decides which release it is built on.
    (cd "$work/kvarnel" && sbuild --chroot-mode=unshare --chroot="$buildd" --dist=unstable \
        --arch="$arch" --source --build-dir="$dest" --nolog --no-run-piuparts \
        --no-run-autopkgtest --run-lintian \
        --lintian-opts="--fail-on error,warning --display-info --pedantic" \
        --no-apt-upgrade --no-apt-distupgrade) </dev/null >"$dest/build.log" 2>&1 || true
    status=$(sed -n 's/^Status: //p' "$dest/build.log" | tail -1)
    lintian=$(sed -n 's/^Lintian: //p' "$dest/build.log" | tail -1)
    # Every tag that lintian printed, whatever its level.
    sed -n '/^Running lintian/,/^+---/p' "$dest/build.log" | grep -E '^[EWIPXO]: [^ ]+' || true
    if [[ $status != successful ]]; then
        tail -60 "$dest/build.log"
        echo "package.sh: the build on $release failed; see $dest/build.log" >&2
        exit 1
    fi
    # sbuild says "info" when lintian found nothing worse than notes.
    if [[ $lintian != pass && $lintian != info ]]; then
        echo "package.sh: lintian on $release: ${lintian:-did not run}; see $dest/build.log" >&2
        exit 1
    fi
    echo "package.sh: lintian on $release: no error and no warning"
    (cd "$work/kvarnel" && git clean -fdxq)

    if [[ $autopkgtest == yes ]]; then
        # autopkgtest installs the package from a repository of its own, with apt-utils.
        testbed=$(chroot_tarball "$release" apt --include=apt-utils \
            --customize-hook=/usr/share/autopkgtest/setup-commands/setup-testbed)
        echo "package.sh: autopkgtest of kvarnel $version on $release"
        if ! autopkgtest --apt-upgrade "$dest/kvarnel_${version}_$arch.changes" \
            -- unshare --tarball "$testbed" --release "$release" --arch "$arch" \
            </dev/null >"$dest/autopkgtest.log" 2>&1; then
            tail -40 "$dest/autopkgtest.log"
            echo "package.sh: the autopkgtest on $release failed; see $dest/autopkgtest.log" >&2
            exit 1
        fi
        sed -n '/@@@@ summary/,$p' "$dest/autopkgtest.log"
    fi
    ls -l "$dest"
done

#!/usr/bin/env bash
# Builds Kvarnel's source and binary packages the way Debian builds them, from a clean clone of
# the committed HEAD: sbuild in a fresh chroot of each release with nothing but the
# Build-Depends installed, lintian in that release on every artefact, and the autopkgtest
# against the built package in a fresh testbed of the same release.
# Both run in unshare mode, a user namespace and a mount namespace that pivots into the
# unpacked tarball: that works here as root, given subordinate ids, where the kernel refuses
# `unshare --user` inside a plain chroot.
# Usage: scripts/package.sh [--release bookworm|trixie|all] [--arch ARCH] [--no-autopkgtest]
#                           [--yes] [OUT_DIR]
# The artefacts land in OUT_DIR/RELEASE (OUT_DIR defaults to build/package-out). The chroot
# tarballs are kept under ~/.cache/kvarnel (or $XDG_CACHE_HOME/kvarnel) and made again once a
# week.
# --arch builds for another architecture: i386 natively on amd64, others (arm64, s390x...)
# under qemu-user, registered with binfmt_misc in a user namespace of the script's own, so the
# host's own registrations are neither needed nor touched.
set -euo pipefail
# Command substitutions stop at their first failure too.
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
source scripts/packages.sh
close_inherited_descriptors

releases=(bookworm trixie)
autopkgtest=yes
out=build/package-out
host_arch=$(dpkg --print-architecture)
arch=$host_arch
assume_yes=no
arguments=("$@")
while (($#)); do
    case $1 in
    --yes | -y)
        assume_yes=yes
        shift
        ;;
    --arch)
        arch=$2
        shift 2
        ;;
    --release)
        [[ $2 == all ]] || releases=("$2")
        shift 2
        ;;
    --no-autopkgtest)
        autopkgtest=no
        shift
        ;;
    -*)
        echo "usage: $0 [--release bookworm|trixie|all] [--arch ARCH] [--no-autopkgtest]" \
            "[--yes] [OUT_DIR]" >&2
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

if [[ -z ${KVARNEL_BINFMT_NAMESPACE:-} ]]; then
    KVARNEL_FRESH_INSTALL="150 packages: 100 MB to download, 400 MB installed" \
        tell_changes package.sh "$assume_yes" ON "${KVARNEL_PACKAGING_PACKAGES[@]}"
fi
ensure_packages "${KVARNEL_PACKAGING_PACKAGES[@]}"
ensure_subordinate_ids
if [[ $arch != "$host_arch" && $host_arch:$arch != amd64:i386 && -z ${KVARNEL_BINFMT_NAMESPACE:-} ]]
then
    ensure_packages "${KVARNEL_EMULATION_PACKAGES[@]}"
    cpu=$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_CPU 2>/dev/null) \
        || { echo "package.sh: no architecture $arch" >&2; exit 2; }
    binfmt=/usr/lib/binfmt.d/qemu-$cpu.conf
    [[ -r $binfmt ]] || { echo "package.sh: qemu-user has no $binfmt for $arch" >&2; exit 1; }
    # Every id maps onto itself, so that mmdebstrap, which as root makes no user namespace of its
    # own, sets the chroot's owners as it would outside, and sbuild and autopkgtest map their users
    # onto the subordinate ids as outside. That map takes root: newuidmap grants no more than the
    # subordinate ids. The F flag opens the emulator now, so it runs inside every chroot;
    # namespaces made within fall back to this one's registrations.
    ((EUID == 0)) || { echo "package.sh: --arch $arch runs as root only" >&2; exit 1; }
    echo "package.sh: running $arch programs under qemu-user, from $binfmt" >&2
    inside='while [[ -z $(</proc/self/gid_map) ]]; do sleep 0.1; done
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
        cat "$1" >/proc/sys/fs/binfmt_misc/register
        shift
        exec "$@"'
    KVARNEL_BINFMT_NAMESPACE=1 unshare --user --mount -- bash -ec "$inside" binfmt "$binfmt" \
        "$PWD/scripts/package.sh" "${arguments[@]}" &
    inner=$!
    while [[ $(readlink /proc/$inner/ns/user) == $(readlink /proc/self/ns/user) ]]; do
        sleep 0.1
    done
    echo '0 0 4294967295' >/proc/$inner/uid_map
    echo '0 0 4294967295' >/proc/$inner/gid_map
    trap 'kill "$inner" 2>/dev/null' INT TERM
    status=0
    wait "$inner" || status=$?
    exit "$status"
fi
out=$(realpath -m "$out")
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kvarnel
make_recorded_folder "$cache"
work=$(mktemp -d)
# A tarball being made when the script stops is removed with it, so the cache holds only whole ones.
partial=
trap 'rm -rf "$work" ${partial:+"$partial"}' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}
# sbuild warns on every run that its default backend is changing unless its configuration,
# and not only the command line, names one.
printf '%s\n' "\$chroot_mode = 'unshare';" '1;' >"$work/sbuild.conf"

git clone --quiet "$PWD" "$work/kvarnel"
version=$(dpkg-parsechangelog -l "$work/kvarnel/debian/changelog" -S Version)
upstream=${version#*:}
upstream=${upstream%-*}
# The upstream tarball, from the commit alone so that every build of it has the same bytes: git
# dates each member by the commit, and xz on one thread packs alike every time.
git -C "$work/kvarnel" archive --format=tar --prefix="kvarnel-$upstream/" HEAD -- . ':!debian' \
    | xz --threads=1 -6 >"$work/kvarnel_$upstream.orig.tar.xz"

# The machine's own Debian mirrors, as apt has them, and its proxy if it has one; the chroots
# keep both. Each suite of the host's release is mapped onto the same suite of the release built.
find_debian_mirrors

# Sets the variable named VAR to a chroot tarball of RELEASE for VARIANT, made afresh when
# missing, a week old, or made from other sources. Under a lock, so that two builds at once
# make it once; renamed into place, so no one sees half of it.
# Usage: chroot_tarball VAR RELEASE VARIANT [mmdebstrap options]
chroot_tarball() {
    local -n result=$1
    local release=$2 variant=$3 tarball stamp lock sources
    shift 3
    mapfile -t sources < <(debian_sources "$release")
    tarball=$cache/$release-$variant-$arch.tar.zst
    stamp=$(printf '%s\n' "${sources[@]}" "${KVARNEL_APT_OPTIONS[@]}" "$@")
    exec {lock}>"$tarball.lock"
    flock "$lock"
    if [[ -z $(find "$tarball" -maxdepth 0 -type f -mtime -7 2>/dev/null) ||
        $(cat "$tarball.sources" 2>/dev/null) != "$stamp" ]]; then
        # mmdebstrap tells the format from the name's ending.
        partial=$cache/$release-$variant-$arch.partial.tar.zst
        rm -f "$partial"
        echo "package.sh: making the $release $variant chroot in $tarball, from:" >&2
        printf '    %s\n' "${sources[@]}" "${KVARNEL_APT_OPTIONS[@]#--aptopt=}" >&2
        if ! mmdebstrap --mode=unshare --variant="$variant" --arch="$arch" \
            --skip=output/mknod "${KVARNEL_APT_OPTIONS[@]}" "$@" "$release" "$partial" "${sources[@]}" \
            </dev/null >"$tarball.log" 2>&1 {lock}>&-; then
            tail -30 "$tarball.log" >&2
            echo "package.sh: mmdebstrap failed; see $tarball.log" >&2
            exit 1
        fi
        mv "$partial" "$tarball"
        partial=
        echo "$stamp" >"$tarball.sources"
    fi
    exec {lock}>&-
    result=$tarball
}

for release in "${releases[@]}"; do
    dest=$out/$release
    rm -rf "$dest"
    mkdir -p "$dest"
    chroot_tarball buildd "$release" buildd
    lintian_options="--fail-on error,warning --display-info --pedantic"
    # Debian 13's lintian runs AppStream 1.0, which warns that the metadata names no home page,
    # of which there is none yet. The build's own tests validate the metadata with AppStream
    # there, that one warning counted as a note.
    if [[ $release != bookworm ]]; then
        lintian_options+=" --suppress-tags appstream-metadata-validation-failed"
    fi
    echo "package.sh: building kvarnel $version on $release"
    # The changelog names the suite an upload is for, and the .changes must say the same;
    # the chroot alone decides which release it is built on.
    # The clone is clean already; cleaning it again would need the Build-Depends on the host.
    (cd "$work/kvarnel" && SBUILD_CONFIG=$work/sbuild.conf sbuild --chroot-mode=unshare \
        --chroot="$buildd" --dist=unstable --arch="$arch" --source --no-clean-source \
        --build-dir="$dest" --nolog \
        --no-run-piuparts --no-run-autopkgtest --run-lintian \
        --lintian-opts="$lintian_options" \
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
        chroot_tarball testbed "$release" apt --include=apt-utils \
            --customize-hook=/usr/share/autopkgtest/setup-commands/setup-testbed
        echo "package.sh: autopkgtest of kvarnel $version on $release"
        status=0
        autopkgtest --apt-upgrade "$dest/kvarnel_${version}_$arch.changes" \
            -- unshare --tarball "$testbed" --release "$release" --arch "$arch" \
            </dev/null >"$dest/autopkgtest.log" 2>&1 || status=$?
        if ((status != 0)); then
            tail -40 "$dest/autopkgtest.log"
            echo "package.sh: the autopkgtest on $release failed with status $status;" \
                "see $dest/autopkgtest.log" >&2
            exit 1
        fi
        sed -n '/@@@@ summary/,$p' "$dest/autopkgtest.log"
    fi
    ls -l "$dest"
done

# Sourced by the other scripts: installs the Debian packages they need and lack.

# Building and running the program alone: a compiler, CMake, Ninja and Qt, with Qt's Wayland
# plugin so that it runs natively on a Wayland desktop.
KVARNEL_RUN_PACKAGES=(g++ cmake ninja-build qt6-base-dev qt6-wayland)

# Everything that building the program and its tests takes on a fresh Debian 12 or 13. Each name
# must exist in both releases.
KVARNEL_BUILD_PACKAGES=(
    g++ cmake ninja-build pkg-config git
    qt6-base-dev fonts-dejavu-core
    libgtest-dev libbenchmark-dev
    xvfb libx11-dev libxtst-dev
    dpkg-dev file appstream desktop-file-utils lintian man-db
    qt6-wayland sway wtype grim libwayland-dev libwayland-bin
    dbus-daemon at-spi2-core python3-pyatspi
)

# The desktops' window managers on X11, whose tests skip, saying so, where they are missing;
# both releases hold them.
# mutter also runs headless on Wayland, fed input and read back over its remote-desktop and
# screencast interfaces: the screencast is a PipeWire stream, which GStreamer reads.
# KWin runs on a virtual output, with the Breeze decoration that gives its windows a title bar
# and the definition of its fake input, which the build reads when it is configured. KWin 6
# (Debian 13) reads its screen back only where a GPU's render node lets it composite with
# OpenGL, and its tests skip, saying so, where there is none.
KVARNEL_DESKTOP_PACKAGES=(
    mutter openbox kwin-x11
    pipewire pipewire-bin wireplumber
    gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-base
    kwin-wayland kwin-style-breeze plasma-wayland-protocols
)

# Plasma 6's shortcut service, which takes Alt+F4 for kwin_x11 and which the tests start beside
# it as a Plasma session does. Debian 13's kwin-x11 does not pull it in, and Debian 12 has no such
# package: KDE 5's service comes with KWin there, and the bus starts it on demand.
KVARNEL_DESKTOP_PACKAGES_13=(kglobalacceld)
if [[ -r /etc/os-release && $(. /etc/os-release && echo "${VERSION_ID:-}") != 12 ]]; then
    KVARNEL_DESKTOP_PACKAGES+=("${KVARNEL_DESKTOP_PACKAGES_13[@]}")
fi

# Building the Debian packages in chroots of each release, checking them there, and running
# their autopkgtest; and reprotest, which builds on the host, with what it varies there. sbuild
# runs fakeroot on the host and ip (iproute2) to bring up the loopback of its chroot's network,
# and reprotest's dpkg-buildpackage wants build-essential on the host; an image need not have them.
# mmdebstrap makes no chroot of another architecture without arch-test.
KVARNEL_PACKAGING_PACKAGES=(
    git dpkg-dev sbuild mmdebstrap autopkgtest uidmap zstd arch-test
    debhelper reprotest disorderfs faketime fuse3
    fakeroot build-essential iproute2
)

# Building the packages for an architecture that the host cannot run (scripts/package.sh --arch),
# under qemu-user; package.sh registers it in a namespace of its own.
KVARNEL_EMULATION_PACKAGES=(qemu-user-static)

# The sanitizer build and the fuzzer use clang and its runtime libraries.
KVARNEL_SANITIZER_PACKAGES=(clang libclang-rt-dev)

# What scripts/test.sh needs for every test but the desktops' and the packages'.
KVARNEL_TEST_PACKAGES=("${KVARNEL_BUILD_PACKAGES[@]}" "${KVARNEL_SANITIZER_PACKAGES[@]}")

ensure_packages() {
    local missing=() package
    for package in "$@"; do
        is_installed "$package" || missing+=("$package")
    done
    if ((${#missing[@]} == 0)); then
        echo "packages: all ${#} present"
        return 0
    fi
    local how="as root"
    ((EUID == 0)) || how="through sudo"
    echo "packages: installing with apt-get, $how: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
    # So that the README's removal takes away what these scripts put there, and nothing else.
    mkdir -p "$(dirname "$KVARNEL_INSTALLED")"
    printf '%s\n' "${missing[@]}" >>"$KVARNEL_INSTALLED"
}

# The packages that the scripts installed, one a line.
KVARNEL_INSTALLED=${XDG_STATE_HOME:-$HOME/.local/state}/kvarnel/installed-packages

# Through sudo unless already root.
as_root() {
    if ((EUID == 0)); then
        "$@"
    else
        sudo "$@"
    fi
}

# sbuild's and autopkgtest's chroots map their users onto the caller's subordinate ids; a
# fresh root has none.
ensure_subordinate_ids() {
    has_subordinate_ids && return 0
    local user range
    user=$(id -un)
    range=$(free_subordinate_range)
    echo "packages: giving $user subordinate user and group ids $range"
    as_root usermod --add-subuids "$range" --add-subgids "$range" "$user"
}

has_subordinate_ids() {
    local user
    user=$(id -un)
    grep -qs "^$user:" /etc/subuid && grep -qs "^$user:" /etc/subgid
}

# The lowest 65536 ids from 100000 up that are nobody's: neither another user's subordinate ids
# nor a user's or group's own id. Debian's useradd gives the first user 100000-165535, so taking
# that range blindly would share it with them.
free_subordinate_range() {
    local start=100000 size=65536 moved=1 name first count
    local taken
    taken=$(
        cat /etc/subuid /etc/subgid 2>/dev/null
        getent passwd | awk -F: '{ print $1 ":" $3 ":1" }'
        getent group | awk -F: '{ print $1 ":" $3 ":1" }'
    )
    while ((moved)); do
        moved=0
        while IFS=: read -r name first count; do
            [[ $first =~ ^[0-9]+$ && $count =~ ^[0-9]+$ ]] || continue
            if ((first < start + size && start < first + count)); then
                start=$((first + count))
                moved=1
            fi
        done <<<"$taken"
    done
    echo "$start-$((start + size - 1))"
}

# Says what running on will do to the machine, before any of it is done, and on a terminal asks
# whether to go on. Usage: tell_changes SCRIPT ASSUME_YES PACKAGE_TESTS PACKAGE...
tell_changes() {
    local script=$1 assume_yes=$2 package_tests=$3 missing=() package changes=()
    shift 3
    for package in "$@"; do
        is_installed "$package" || missing+=("$package")
    done
    if ((${#missing[@]} > 0)); then
        changes+=("install with apt-get ${#missing[@]} Debian packages and what they depend on
    (on a fresh machine about ${KVARNEL_FRESH_INSTALL:-800 packages: 420 MB to download, 1.8 GB installed}):
    $(fold -s -w 90 <<<"${missing[*]}" | sed '2,$s/^/    /')")
    fi
    if [[ $package_tests == ON ]]; then
        if [[ " ${missing[*]} " == *" sbuild "* ]]; then
            changes+=("add the system user and group \"sbuild\", which installing sbuild makes")
        fi
        if ! has_subordinate_ids; then
            changes+=("give $(id -un) the subordinate user and group ids $(free_subordinate_range), a range
    that no one has, in /etc/subuid and /etc/subgid: sbuild's and autopkgtest's chroots
    map their users onto them")
        fi
        changes+=("keep chroot tarballs of Debian 12 and 13, about 440 MB, in
    ${XDG_CACHE_HOME:-$HOME/.cache}/kvarnel, made again when a week old")
    fi
    ((${#changes[@]} > 0)) || return 0
    echo "$script: this changes the machine:"
    local change
    for change in "${changes[@]}"; do
        echo "  - $change"
    done
    if [[ $assume_yes != yes && -t 0 ]]; then
        local answer
        read -r -p "Go on? [y/N] " answer
        [[ $answer == [yY]* ]] || { echo "$script: nothing changed"; exit 1; }
    fi
}

is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# The machine's own Debian archive and its security archive, as its apt sources name them,
# with the suites of RELEASE instead of the machine's: one "deb URI SUITE COMPONENTS" line each.
# Usage: debian_sources RELEASE
debian_sources() {
    local release=$1 uri suite component label main="" security=""
    while read -r uri suite component label; do
        case $label in
        Debian) [[ -n $main ]] || main=${uri%/} ;;
        Debian-Security) [[ -n $security ]] || security=${uri%/} ;;
        esac
    done < <(apt-get indextargets --no-release-info \
        --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(LABEL)' 'Identifier: Packages' 2>/dev/null)
    echo "deb ${main:-http://deb.debian.org/debian} $release main"
    echo "deb ${main:-http://deb.debian.org/debian} $release-updates main"
    echo "deb ${security:-http://deb.debian.org/debian-security} $release-security main"
}

# mmdebstrap's options for the proxy that the machine's apt uses, if it uses one.
apt_proxy_options() {
    local option value
    for option in Acquire::http::Proxy Acquire::https::Proxy; do
        value=$(apt-config shell value "$option" | sed -n "s/^value='\(.*\)'$/\1/p")
        [[ -z $value ]] || echo "--aptopt=$option \"$value\";"
    done
}

build_preset() {
    cmake --preset "$1"
    cmake --build --preset "$1"
}

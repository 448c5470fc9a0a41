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
# both releases hold them, Debian 13's root of scripts/trixie.sh too.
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
# their autopkgtest; arch-test, without which mmdebstrap makes no chroot of another architecture;
# and reprotest, which builds on the host, with what it varies there.
KVARNEL_PACKAGING_PACKAGES=(
    git dpkg-dev sbuild mmdebstrap autopkgtest uidmap zstd arch-test
    debhelper reprotest disorderfs faketime fuse3
)

# Building the packages for an architecture that the host cannot run (scripts/package.sh --arch),
# under qemu-user; package.sh registers it in a namespace of its own.
KVARNEL_EMULATION_PACKAGES=(qemu-user-static)

# The sanitizer build and the fuzzer use clang and its runtime libraries.
KVARNEL_SANITIZER_PACKAGES=(clang libclang-rt-dev)

# What scripts/test.sh needs, and so, with KVARNEL_DESKTOP_PACKAGES, what the Debian 13 root of
# scripts/trixie.sh holds; the packages themselves are built for both releases from the host,
# with KVARNEL_PACKAGING_PACKAGES.
KVARNEL_TEST_PACKAGES=("${KVARNEL_BUILD_PACKAGES[@]}" "${KVARNEL_SANITIZER_PACKAGES[@]}")

ensure_packages() {
    local missing=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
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
}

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
    local user
    user=$(id -un)
    if grep -q "^$user:" /etc/subuid && grep -q "^$user:" /etc/subgid; then
        return 0
    fi
    echo "packages: giving $user subordinate user and group ids 100000-165535"
    as_root usermod --add-subuids 100000-165535 --add-subgids 100000-165535 "$user"
}

build_preset() {
    cmake --preset "$1"
    cmake --build --preset "$1"
}

# Sourced by the other scripts: installs the Debian packages they need and lack.

# Everything that building the program, its package and its tests takes on a fresh Debian 12 or
# 13. Each name must exist in both releases.
KVARNEL_BUILD_PACKAGES=(
    g++ cmake ninja-build pkg-config git
    qt6-base-dev fonts-dejavu-core
    libgtest-dev libbenchmark-dev
    xvfb libx11-dev libxtst-dev
    dpkg-dev file appstream desktop-file-utils lintian man-db
    qt6-wayland sway wtype grim libwayland-dev libwayland-bin
    dbus-daemon at-spi2-core python3-pyatspi
)

# The sanitizer build and the fuzzer use clang and its runtime libraries.
KVARNEL_SANITIZER_PACKAGES=(clang libclang-rt-dev)

# What scripts/test.sh needs, and so what the Debian 13 root of scripts/trixie.sh holds.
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
    echo "packages: installing ${missing[*]}"
    local as_root=()
    if ((EUID != 0)); then
        as_root=(sudo)
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

build_preset() {
    cmake --preset "$1"
    cmake --build --preset "$1"
}

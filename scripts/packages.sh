# Sourced by the other scripts: installs the Debian packages they need and lack.

# Building and running the program alone: a compiler, CMake, Ninja and Qt, with Qt's Wayland
# plugin so that it runs natively on a Wayland desktop, and libwayland's headers, with which it
# asks the compositor whether it draws windows' decorations.
KVARNEL_RUN_PACKAGES=(g++ cmake ninja-build qt6-base-dev qt6-wayland libwayland-dev pkg-config)

# Everything that building the program and its tests takes on a fresh Debian 12 or 13. Each name
# must exist in both releases.
KVARNEL_BUILD_PACKAGES=(
    g++ cmake ninja-build pkg-config git
    qt6-base-dev fonts-dejavu-core
    libgtest-dev libbenchmark-dev valgrind faketime
    xvfb libx11-dev libxtst-dev libxi-dev
    dpkg-dev file appstream desktop-file-utils lintian man-db
    qt6-wayland sway wtype grim libwayland-dev libwayland-bin
    dbus-daemon at-spi2-core python3-pyatspi
)

# What scripts/bench.sh takes beyond the build: gnuplot draws the picture of its counts.
KVARNEL_BENCH_PACKAGES=("${KVARNEL_BUILD_PACKAGES[@]}" gnuplot-nox)

# The desktops' window managers on X11, whose tests skip, saying so, where they are missing;
# both releases hold them.
# mutter also runs headless on Wayland, fed input and read back over its remote-desktop and
# screencast interfaces: the screencast is a PipeWire stream, which GStreamer reads.
# KWin runs on a virtual output, with the Breeze decoration that gives its windows a title bar
# and the definition of its fake input, which the build reads when it is configured. KWin 6
# (Debian 13) reads its screen back only where a GPU's render node lets it composite with
# OpenGL, and its tests skip, saying so, where there is none.
# sway's Xwayland runs the program on X11 under a Wayland compositor, as a user without
# qt6-wayland gets it.
KVARNEL_DESKTOP_PACKAGES=(
    mutter openbox kwin-x11
    pipewire pipewire-bin wireplumber
    gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-base
    kwin-wayland kwin-style-breeze plasma-wayland-protocols
    xwayland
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
# and reprotest, which builds on the host, with what it varies there. sbuild runs ip (iproute2)
# to bring up the loopback of its chroot's network, and reprotest's dpkg-buildpackage wants
# build-essential on the host; an image need not have them.
KVARNEL_PACKAGING_PACKAGES=(
    git dpkg-dev sbuild mmdebstrap autopkgtest uidmap zstd arch-test
    debhelper reprotest disorderfs faketime fuse3
    build-essential iproute2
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
    mkdir -p "$KVARNEL_STATE"
    printf '%s\n' "${missing[@]}" >>"$KVARNEL_STATE/installed-packages"
}

# What the scripts installed and gave, for the README's removal: installed-packages, one package
# a line, and subordinate-ids, the lines given in /etc/subuid and /etc/subgid.
KVARNEL_STATE=${XDG_STATE_HOME:-$HOME/.local/state}/kvarnel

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
    # So that the README's removal takes back this range, and not one the user had already.
    mkdir -p "$KVARNEL_STATE"
    echo "$user:${range%-*}:65536" >>"$KVARNEL_STATE/subordinate-ids"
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
        changes+=("keep chroot tarballs, about 150 MB each, in ${XDG_CACHE_HOME:-$HOME/.cache}/kvarnel,
    made again when a week old")
    fi
    ((${#changes[@]} > 0)) || return 0
    echo "$script: this changes the machine:"
    local change
    for change in "${changes[@]}"; do
        echo "  - $change"
    done
    if [[ $assume_yes != yes && -t 0 ]]; then
        local answer
        read -r -p "Go on? [y/N] " answer || answer=
        [[ $answer == [yY]* ]] || { echo "$script: nothing changed"; exit 1; }
    fi
}

is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# The machine's own Debian mirrors, as apt has them, into KVARNEL_MIRRORS ("URI|SUITE-SUFFIX",
# the suffix empty, -updates or -security), and its proxy into KVARNEL_APT_OPTIONS (mmdebstrap's
# --aptopt options, which it also writes into the root it makes). A source's label comes from its
# Release file, so apt's lists are fetched first where there are none.
find_debian_mirrors() {
    local targets
    if ! read_debian_mirrors; then
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
        read_debian_mirrors || {
            echo "packages: apt's sources hold no Debian mirror; apt-get indextargets shows:" >&2
            echo "${targets:-(nothing)}" >&2
            return 1
        }
    fi
    if [[ " ${KVARNEL_MIRRORS[*]} " != *"|-security "* ]]; then
        echo "packages: apt's sources hold no Debian security mirror; the roots go without" >&2
    fi
    KVARNEL_APT_OPTIONS=()
    local line name value
    while IFS= read -r line; do
        [[ -n $line ]] && KVARNEL_APT_OPTIONS+=(--aptopt="$line")
    done < <(apt-config dump | grep -E '^Acquire::[a-z]+::Proxy(::[^ ]+)? ' || true)
    # The program that detects a proxy is the machine's, not the root's: its answer is passed on.
    for name in http https; do
        value=$(apt-config shell value "Acquire::$name::Proxy-Auto-Detect" | sed -n "s/^value='\(.*\)'$/\1/p")
        [[ -n $value && -x $value ]] || continue
        value=$("$value" 2>/dev/null | head -1) || true
        if [[ -n $value && $value != DIRECT ]]; then
            KVARNEL_APT_OPTIONS+=(--aptopt="Acquire::$name::Proxy \"$value\";")
        fi
    done
}

read_debian_mirrors() {
    targets=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(LABEL)' \
        'Identifier: Packages' 2>/dev/null)
    KVARNEL_MIRRORS=()
    local uri codename label suite
    while read -r uri codename label; do
        [[ $label == Debian || $label == Debian-Security ]] || continue
        suite=${codename#"${codename%%-*}"}
        [[ -z $suite || $suite == -updates || $suite == -security ]] || continue
        [[ " ${KVARNEL_MIRRORS[*]} " == *" $uri|$suite "* ]] || KVARNEL_MIRRORS+=("$uri|$suite")
    done <<<"$targets"
    [[ " ${KVARNEL_MIRRORS[*]} " == *"| "* ]]
}

# The sources of RELEASE on the mirrors that find_debian_mirrors found, one line each.
debian_sources() {
    local mirror
    for mirror in "${KVARNEL_MIRRORS[@]}"; do
        echo "deb ${mirror%|*} $1${mirror#*|} main"
    done
}

# Closes every descriptor above 2 that the caller left open. ctest leaves several, which push
# mmdebstrap's own above 9, where dash, running apt's hooks, cannot parse them ("Bad fd number").
# bash keeps the script it runs at 255 or above.
close_inherited_descriptors() {
    local fd
    for fd in /proc/$$/fd/*; do
        fd=${fd##*/}
        if ((fd > 2 && fd < 255)); then
            exec {fd}>&-
        fi
    done
}

build_preset() {
    cmake --preset "$1"
    cmake --build --preset "$1"
}

# Sourced by the other scripts: installs the Debian packages they need and lack.

# Building and running the program alone: a compiler, CMake, Ninja and Qt, with Qt's Wayland
# plugin so that it runs natively on a Wayland desktop, and libwayland's headers, with which it
# asks the compositor whether it draws windows' decorations.
KVARNEL_RUN_PACKAGES=(g++ cmake ninja-build qt6-base-dev qt6-wayland libwayland-dev pkg-config)

# The quick run (scripts/quick.sh): the program's build, GoogleTest, and a font for the window
# that the offscreen tests draw.
KVARNEL_QUICK_PACKAGES=("${KVARNEL_RUN_PACKAGES[@]}" libgtest-dev fonts-dejavu-core)

# Everything that building the program and its tests takes on a fresh Debian 12 or 13. Each name
# must exist in both releases. appstream-compose builds the software centres' catalogue from the
# installed tree, as the archive does, and reads the scalable icon through librsvg2-common.
KVARNEL_BUILD_PACKAGES=(
    g++ cmake ninja-build pkg-config git
    qt6-base-dev fonts-dejavu-core
    libgtest-dev libbenchmark-dev valgrind faketime
    xvfb libx11-dev libxtst-dev libxi-dev
    dpkg-dev file appstream appstream-compose librsvg2-common desktop-file-utils lintian man-db
    qt6-wayland sway grim libwayland-dev libwayland-bin x11-xkb-utils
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
# kscreen-doctor (libkscreen-bin) gives KWin 6's virtual output its scale, which its --scale
# does not.
KVARNEL_DESKTOP_PACKAGES_13=(kglobalacceld libkscreen-bin)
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

# What the scripts installed, made and gave, so that scripts/remove.sh takes back exactly that
# and nothing that was there before, one line an item:
#   installed-packages  each package that an install put there, those that apt pulled in too;
#                       "NAME keep-config" for one that had been removed with its configuration
#                       kept, to which removal returns it
#   users, groups       the accounts that installing those packages made (sbuild's, for one)
#   subordinate-ids     "subuid LINE" or "subgid LINE": a line given in /etc/subuid or /etc/subgid
#   folders             each folder made for this record or a cache that was not there before
# A script that runs itself again through sudo hands it on, so that one record holds it all.
KVARNEL_STATE=${KVARNEL_STATE:-${XDG_STATE_HOME:-$HOME/.local/state}/kvarnel}

# Set to yes (a script's --yes sets it) to install and change without asking.
KVARNEL_ASSUME_YES=${KVARNEL_ASSUME_YES:-no}
# The packages that tell_changes has told of and that the user agreed to, so that
# ensure_packages does not ask about them again.
KVARNEL_AGREED_PACKAGES=()

# Installs the packages of those named that are missing, with what they depend on, and records
# them. It says what it installs before it does, and on a terminal asks first, unless
# tell_changes has asked already: no script installs anything without saying so.
ensure_packages() {
    local missing=() untold=() package
    for package in "$@"; do
        is_installed "$package" || missing+=("$package")
    done
    if ((${#missing[@]} == 0)); then
        echo "packages: all ${#} present"
        return 0
    fi
    for package in "${missing[@]}"; do
        [[ " ${KVARNEL_AGREED_PACKAGES[*]} " == *" $package "* ]] || untold+=("$package")
    done
    local script=${KVARNEL_SCRIPT:-$(basename "$0")}
    if ((${#untold[@]} > 0)); then
        echo "$script: this installs with apt-get ${#untold[@]} Debian packages and what they depend on:"
        fold -s -w 90 <<<"${untold[*]}" | sed 's/^/    /'
        echo "  scripts/remove.sh takes back what it installs."
        ask_to_go_on "$script"
    fi
    local how="as root"
    ((EUID == 0)) || how="through sudo"
    echo "packages: installing with apt-get, $how: ${missing[*]}"
    install_recorded "${missing[@]}"
}

# apt-get install, noting in the record what it put there, also when it fails part way.
install_recorded() {
    local packages_before removed_before users_before groups_before subuid_before subgid_before
    packages_before=$(installed_packages ii)
    removed_before=$(installed_packages rc)
    users_before=$(account_names /etc/passwd)
    groups_before=$(account_names /etc/group)
    subuid_before=$(cat /etc/subuid 2>/dev/null || true)
    subgid_before=$(cat /etc/subgid 2>/dev/null || true)
    local status=0
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q || status=$?
    if ((status == 0)); then
        as_root env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -q --no-install-recommends "$@" </dev/null || status=$?
    fi
    make_state_folder
    local package
    while read -r package; do
        [[ -n $package ]] || continue
        if grep -qxF "$package" <<<"$removed_before"; then
            echo "$package keep-config"
        else
            echo "$package"
        fi
    done < <(only_in_second "$packages_before" "$(installed_packages ii)") \
        >>"$KVARNEL_STATE/installed-packages"
    only_in_second "$users_before" "$(account_names /etc/passwd)" >>"$KVARNEL_STATE/users"
    only_in_second "$groups_before" "$(account_names /etc/group)" >>"$KVARNEL_STATE/groups"
    {
        only_in_second "$subuid_before" "$(cat /etc/subuid 2>/dev/null || true)" | sed 's/^/subuid /'
        only_in_second "$subgid_before" "$(cat /etc/subgid 2>/dev/null || true)" | sed 's/^/subgid /'
    } >>"$KVARNEL_STATE/subordinate-ids"
    hand_back_record
    return "$status"
}

# The packages in a state, as dpkg abbreviates it (ii installed, rc removed with its
# configuration kept), one a line and sorted, with the architecture where several may be.
installed_packages() {
    dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' 2>/dev/null \
        | awk -v state="$1" 'substr($1, 1, 2) == state { print $2 }' | LC_ALL=C sort -u
}

account_names() {
    cut -d: -f1 "$1" 2>/dev/null | LC_ALL=C sort -u
}

# The lines of the second list that the first lacks.
only_in_second() {
    LC_ALL=C comm -13 <(LC_ALL=C sort -u <<<"$1") <(LC_ALL=C sort -u <<<"$2") | sed '/^$/d'
}

# mkdir -p, noting in the record each folder it makes, so that the removal takes away the
# empty folders as well.
make_recorded_folder() {
    local folder=$1 made=()
    [[ $folder == "$KVARNEL_STATE" ]] || make_state_folder
    while [[ ! -e $folder ]]; do
        made=("$folder" "${made[@]}")
        folder=$(dirname "$folder")
    done
    ((${#made[@]} > 0)) || return 0
    mkdir -p "${made[-1]}"
    # Run again through sudo, a script keeps the record in its user's home, and leaves it theirs.
    if [[ $1 == "$KVARNEL_STATE" && $EUID == 0 && -n ${SUDO_UID:-} ]]; then
        chown "$SUDO_UID:$SUDO_GID" "${made[@]}"
    fi
    printf '%s\n' "${made[@]}" >>"$KVARNEL_STATE/folders"
    hand_back_record
}

make_state_folder() {
    make_recorded_folder "$KVARNEL_STATE"
}

hand_back_record() {
    if [[ $EUID == 0 && -n ${SUDO_UID:-} && -d $KVARNEL_STATE ]]; then
        chown -R "$SUDO_UID:$SUDO_GID" "$KVARNEL_STATE"
    fi
}

# On a terminal, asks whether to go on, unless KVARNEL_ASSUME_YES; ends the script if not.
ask_to_go_on() {
    if [[ $KVARNEL_ASSUME_YES != yes && -t 0 ]]; then
        local answer
        read -r -p "Go on? [y/N] " answer || answer=
        [[ $answer == [yY]* ]] || { echo "$1: nothing changed"; exit 1; }
    fi
}

# Through sudo unless already root.
as_root() {
    if ((EUID == 0)); then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "packages: this needs root, and sudo is not installed: run it as root" >&2
        return 1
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
    # So that the removal takes back this range, and not one the user had already.
    make_state_folder
    printf 'subuid %s\nsubgid %s\n' "$user:${range%-*}:65536" "$user:${range%-*}:65536" \
        >>"$KVARNEL_STATE/subordinate-ids"
    hand_back_record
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
# whether to go on; ensure_packages then installs what was told of without asking again.
# Usage: tell_changes SCRIPT ASSUME_YES PACKAGE_TESTS PACKAGE...
tell_changes() {
    local script=$1 assume_yes=$2 changes
    shift 2
    [[ $assume_yes == yes ]] && KVARNEL_ASSUME_YES=yes
    KVARNEL_SCRIPT=$script
    changes=$(describe_changes "$@")
    [[ -n $changes ]] || return 0
    echo "$script: this changes the machine:"
    echo "$changes"
    echo "  scripts/remove.sh takes all of it back."
    ask_to_go_on "$script"
    local package
    for package in "${@:2}"; do
        is_installed "$package" || KVARNEL_AGREED_PACKAGES+=("$package")
    done
}

# What installing the packages, and with PACKAGE_TESTS ON what the package builds need, would
# change on this machine, a "  - " line each; nothing when nothing would change.
# Usage: describe_changes PACKAGE_TESTS PACKAGE...
describe_changes() {
    local package_tests=$1 missing=() package
    shift
    for package in "$@"; do
        is_installed "$package" || missing+=("$package")
    done
    if ((${#missing[@]} > 0)); then
        echo "  - install with apt-get ${#missing[@]} Debian packages and what they depend on
    (on a fresh machine about ${KVARNEL_FRESH_INSTALL:-800 packages: 420 MB to download, 1.8 GB installed}):
    $(fold -s -w 90 <<<"${missing[*]}" | sed '2,$s/^/    /')"
    fi
    [[ $package_tests == ON ]] || return 0
    if [[ " ${missing[*]} " == *" sbuild "* ]]; then
        echo "  - add the system user and group \"sbuild\", which installing sbuild makes"
    fi
    if ! has_subordinate_ids; then
        echo "  - give $(id -un) the subordinate user and group ids $(free_subordinate_range), a range
    that no one has, in /etc/subuid and /etc/subgid: sbuild's and autopkgtest's chroots
    map their users onto them"
    fi
    echo "  - keep chroot tarballs, about 150 MB each, in ${XDG_CACHE_HOME:-$HOME/.cache}/kvarnel,
    made again when a week old"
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

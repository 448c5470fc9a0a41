#!/usr/bin/env bash
# Measures kvarnel against its reference windows on a private Xvfb and under a private headless
# sway, and writes the figures into this release's blocks of docs/performance.md, leaving the rest
# of it as it is. Usage: scripts/bench.sh [runs, default 5]
#
# A block is what lies between a line `<!-- bench:NAME -->` and a line `<!-- /bench:NAME -->`.
# NAME begins with the release (debian12-x11), so that a run on one release keeps the other's.

# Every block of DOC as "NAME OPENING CLOSING", the lines of its markers. A marker out of place
# fails, printing what is wrong and with which block.
bench_block_spans() {
    awk '
        function fail(message) { print message; failed = 1; exit 1 }
        /^<!-- \/?bench:/ {
            name = $0
            sub(/^<!-- \/?bench:/, "", name)
            if ($0 !~ /^<!-- \/?bench:[A-Za-z0-9._-]+ -->$/) {
                sub(/-->.*$/, "", name)
                sub(/[^A-Za-z0-9._-].*$/, "", name)
                fail((name == "" ? "a block" : "block " name) " has a mistyped marker at line " \
                     NR ": " $0)
            }
            sub(/ -->$/, "", name)
            if ($0 !~ /^<!-- \//) {
                if (open != "") {
                    fail("block " open ", opened at line " at ", is not closed before block " \
                         name " opens at line " NR)
                }
                if (name in opened) {
                    fail("block " name " is opened twice, at lines " opened[name] " and " NR)
                }
                opened[name] = NR
                open = name
                at = NR
            } else if (open == "") {
                fail("block " name " is closed at line " NR " but was not opened before it")
            } else if (name != open) {
                fail("block " open ", opened at line " at ", is closed as " name " at line " NR)
            } else {
                spans[++count] = name " " at " " NR
                open = ""
            }
        }
        END {
            if (failed) exit 1
            if (open != "") {
                print "block " open ", opened at line " at ", is never closed"
                exit 1
            }
            for (i = 1; i <= count; ++i) print spans[i]
        }' "$1"
}

# The lines of the markers of each named block of DOC, "OPENING CLOSING" in the order named.
# Usage: bench_locate_blocks DOC NAME...
bench_locate_blocks() {
    local doc=$1 spans name opening closing
    shift
    if ! spans=$(bench_block_spans "$doc"); then
        echo "bench.sh: $doc: ${spans:-cannot be read}" >&2
        return 1
    fi
    local -A lines=()
    while read -r name opening closing; do
        if [[ -n $name ]]; then
            lines[$name]="$opening $closing"
        fi
    done <<<"$spans"
    for name; do
        if [[ -z ${lines[$name]:-} ]]; then
            echo "bench.sh: $doc has no block $name: put a line <!-- bench:$name --> and a line" \
                "<!-- /bench:$name --> where its figures belong" >&2
            return 1
        fi
        echo "${lines[$name]}"
    done
}

# Fills each named block of DOC with the whole of its FILE, and keeps every other byte of DOC. If
# any marker of DOC is out of place, or a block is missing, DOC is left untouched.
# Usage: bench_fill_blocks DOC NAME FILE [NAME FILE]...
bench_fill_blocks() {
    local doc=$1
    shift
    if (($# % 2)); then
        echo "bench_fill_blocks: a block without its file: ${*: -1}" >&2
        return 1
    fi
    local names=() files=() located
    local -A named=()
    while (($#)); do
        if [[ -n ${named[$1]:-} ]]; then
            echo "bench_fill_blocks: block $1 given twice" >&2
            return 1
        fi
        if [[ ! -f $2 || ! -r $2 ]]; then
            echo "bench_fill_blocks: cannot read $2, the figures for block $1" >&2
            return 1
        fi
        named[$1]=1
        names+=("$1")
        files+=("$2")
        shift 2
    done
    if ((${#names[@]} == 0)); then
        return 0
    fi
    located=$(bench_locate_blocks "$doc" "${names[@]}") || return 1
    local order=() opening closing i=0
    while read -r opening closing; do
        order+=("$opening $closing ${files[i]}")
        i=$((i + 1))
    done <<<"$located"

    # Written beside DOC and renamed over it, so that DOC is never left half written.
    local tmp
    tmp=$(mktemp "$doc.XXXXXX") || return 1
    if ! (
        position=1
        while read -r opening closing file; do
            sed -n "${position},${opening}p" "$doc" && cat "$file" || exit 1
            # The closing marker must stay a line of its own.
            if [[ -s $file && -n $(tail -c 1 "$file") ]]; then
                echo
            fi
            position=$closing
        done < <(printf '%s\n' "${order[@]}" | sort -n)
        tail -n "+$position" "$doc"
    ) >"$tmp" || ! chmod --reference="$doc" "$tmp" || ! mv -f "$tmp" "$doc"; then
        rm -f "$tmp"
        echo "bench_fill_blocks: could not write $doc" >&2
        return 1
    fi
}

# The release, Qt, compiler and cores that BUILD_DIR's figures come from, as a block states them.
bench_measured_with() {
    local build=$1 release qt_dir qt compiler_id compiler_version compiler
    release=$(. /etc/os-release && echo "${NAME%% *} ${VERSION_ID:-${VERSION_CODENAME:-}}")
    qt_dir=$(sed -n 's/^Qt6Core_DIR:PATH=//p' "$build/CMakeCache.txt")
    qt=$(sed -n 's/^ *set(PACKAGE_VERSION "\([0-9.]*\)")$/\1/p' \
        "$qt_dir"/Qt6CoreConfigVersion*.cmake | head -1)
    compiler_id=$(sed -n 's/^set(CMAKE_CXX_COMPILER_ID "\(.*\)")$/\1/p' \
        "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | tail -1)
    compiler_version=$(sed -n 's/^set(CMAKE_CXX_COMPILER_VERSION "\(.*\)")$/\1/p' \
        "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | tail -1)
    case $compiler_id in
        GNU) compiler=g++ ;;
        Clang) compiler=clang++ ;;
        *) compiler=$compiler_id ;;
    esac
    echo "$release, Qt ${qt:-unknown}, $compiler $compiler_version, $(nproc) cores"
}

# Drops the blank lines at either end of its input.
bench_trim() {
    awk 'NF { for (; blank > 0; --blank) print ""; print; begun = 1; next } begun { ++blank }'
}

# Splits the harness's REPORT into the blocks of its sections in OUT (x11, wayland, memory), each
# under its heading with RELEASE added and then MEASURED, and its closing count of moves not
# painted (painted). A section the report leaves out gets no block.
bench_report_blocks() {
    local report=$1 out=$2 release=$3 measured=$4 line part="" last="" pinned=""
    local -A headings=()
    while IFS= read -r line || [[ -n $line ]]; do
        last=$part
        case $line in
            '### X11 '*) part=x11 ;;
            '### Wayland '*) part=wayland ;;
            '### Start-up and memory'*) part=memory ;;
            '### '*)
                echo "bench.sh: the harness's report has a section with no block: $line" >&2
                return 1
                ;;
            'Moves not painted'*) part=painted ;;
            'Pinned to cores'*)
                pinned=" $line"
                continue
                ;;
        esac
        if [[ $part != "$last" ]]; then
            : >"$out/$part.body"
        fi
        if [[ $line == '### '* ]]; then
            headings[$part]=$line
        elif [[ -n $part ]]; then
            printf '%s\n' "$line" >>"$out/$part.body"
        elif [[ -n $line ]]; then
            echo "bench.sh: the harness's report begins with a line no block takes: $line" >&2
            return 1
        fi
    done <"$report"
    for part in x11 wayland memory painted; do
        [[ -e $out/$part.body ]] || continue
        {
            echo
            if [[ -n ${headings[$part]:-} ]]; then
                printf '%s, %s\n\n' "${headings[$part]}" "$release"
            fi
            # Only the CPU trials are pinned.
            case $part in
                x11 | wayland) printf '%s%s\n' "$measured" "$pinned" ;;
                *) printf '%s\n' "$measured" ;;
            esac
            [[ $part == painted ]] || echo
            bench_trim <"$out/$part.body"
            echo
        } >"$out/$part"
        rm "$out/$part.body"
    done
}

# How the probe runs for each of its blocks, which state it.
bench_startup_options=(--runs 7)
bench_copies_options=(--stroke 3 --runs 3)

# Writes the blocks of one run into OUT from what it measured there: the harness's report
# (report.txt), the microbenchmarks (micro.txt), the probe's start-ups (startup.txt) and copies
# (copies.txt), and the load average before and after the harness (load.txt, two lines). A
# measurement missing from OUT gets no block, and its block in the document stays as it is.
# Usage: bench_compose_blocks OUT BUILD_DIR RUNS
bench_compose_blocks() {
    local out=$1 build=$2 runs=$3 today with release load_before load_after cpu xvfb sway
    today=$(date -u +%Y-%m-%d)
    with=$(bench_measured_with "$build")
    release=${with%%,*}
    if [[ -e $out/report.txt ]]; then
        bench_report_blocks "$out/report.txt" "$out" "$release" \
            "Measured on $today with \`kvarnel_xbench --runs $runs\`: $with." || return 1
        { read -r load_before && read -r load_after; } <"$out/load.txt" || return 1
        cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
        xvfb=$(Xvfb -version 2>&1 | grep -m1 -i 'X.Org X Server' || echo Xvfb)
        sway=$(sway --version 2>/dev/null | head -1)
        cat >"$out/machine" <<BLOCK

Measured on $today: $with; $cpu, $(uname -sr), $xvfb, $sway (pixman renderer).
The machine was shared with other work: its load average (1, 5 and 15 minutes) was $load_before
when the measurement began and $load_after when it ended, and each run below says how much of
its CPU other processes took.

BLOCK
    fi
    if [[ -e $out/startup.txt ]]; then
        cat >"$out/startup" <<BLOCK

Measured on $today with \`kvarnel_start_probe ${bench_startup_options[*]}\`: $with.

$(cat "$out/startup.txt")

BLOCK
    fi
    if [[ -e $out/copies.txt ]]; then
        cat >"$out/copies" <<BLOCK

Measured on $today with \`kvarnel_start_probe ${bench_copies_options[*]}\`: $with.

$(cat "$out/copies.txt")

BLOCK
    fi
    if [[ -e $out/micro.txt ]]; then
        cat >"$out/micro" <<BLOCK

Microbenchmarks of the painting path (\`$build/bench/paint_path_bench\`, offscreen), measured on
$today: $with.

\`\`\`
$(cat "$out/micro.txt")
\`\`\`

BLOCK
    fi
}

# Sourced, as the filler's test does, this file only defines the functions above.
if [[ ${BASH_SOURCE[0]} != "$0" ]]; then
    return 0
fi

set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

runs=${1:-5}
doc=docs/performance.md
release_key=$(. /etc/os-release && echo "${ID}${VERSION_ID:-${VERSION_CODENAME:-}}")
parts=(machine x11 wayland memory painted startup copies micro)
# Forty minutes of figures would be lost if the document had nowhere to put them.
bench_locate_blocks "$doc" "${parts[@]/#/$release_key-}" >/dev/null

ensure_packages "${KVARNEL_BUILD_PACKAGES[@]}"
build_preset default

# Kept in the build tree, so that figures the document refuses are not lost with it, and the
# last run's beside them until the next.
out=build/default/bench-blocks
if [[ -d $out ]]; then
    rm -rf "$out.previous"
    mv "$out" "$out.previous"
fi
mkdir -p "$out"
cut -d' ' -f1-3 /proc/loadavg >"$out/load.txt"
# A lost move makes the harness fail, and with it this script, before the figures are written.
build/default/bench/kvarnel_xbench --runs "$runs" >"$out/report.txt"
cut -d' ' -f1-3 /proc/loadavg >>"$out/load.txt"
build/default/bench/paint_path_bench --benchmark_min_time=0.2 2>/dev/null \
    | grep -E '^[a-zA-Z]' | grep -vE '^(Running|Run on|CPU|Load|\*\*\*|Benchmark)' \
    >"$out/micro.txt"
# Start-up and memory on every session, and what a frame of a stroke copies on Wayland.
build/default/bench/kvarnel_start_probe "${bench_startup_options[@]}" build/default/shell/kvarnel \
    | sed 's#build/default/shell/kvarnel#kvarnel#' >"$out/startup.txt"
build/default/bench/kvarnel_start_probe "${bench_copies_options[@]}" \
    --kinds Sway,KWinWayland,MutterWayland build/default/shell/kvarnel \
    | sed 's#build/default/shell/kvarnel#kvarnel#' >"$out/copies.txt"

bench_compose_blocks "$out" build/default "$runs"
fills=()
filled=()
for part in "${parts[@]}"; do
    if [[ -e $out/$part ]]; then
        fills+=("$release_key-$part" "$out/$part")
        filled+=("$release_key-$part")
    fi
done
if ! bench_fill_blocks "$doc" "${fills[@]}"; then
    echo "bench.sh: the figures are kept in $out; once $doc is mended, fill them in with" \
        "bash -c 'source scripts/bench.sh && bench_fill_blocks $doc ${fills[*]}'" >&2
    exit 1
fi
echo "filled the blocks of $doc measured here: ${filled[*]}"

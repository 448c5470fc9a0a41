#!/usr/bin/env bash
# Measures kvarnel against its reference windows on a private Xvfb and under a private headless
# sway, and writes the figures into this release's blocks of docs/performance.md, leaving the rest
# of it as it is, and its instruction counts beside it (performance-RELEASE.tsv), from which it
# draws docs/performance.png with both releases' counts.
# Usage: scripts/bench.sh [-y] [--print] [runs, default 5]
#        scripts/bench.sh --take FILE
# -y goes on without asking before it installs packages. --print ends with the figures as one
# line of text, for a run in a root that goes away after it (scripts/fresh-root.sh); --take fills
# them into this tree's document from what such a run printed into FILE, and draws the picture.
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
# (report.txt), the counts of the painting path's parts (counts.txt), the microbenchmarks
# (micro.txt), the probe's start-ups (startup.txt) and copies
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
    if [[ -e $out/counts.txt ]]; then
        cat >"$out/counts" <<BLOCK

Counted on $today with \`bench/count-instructions.sh\` over \`$build/bench/paint_path_bench\`:
$with.

$(cat "$out/counts.txt")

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

# The instructions a call of the ring raster, of a frame's repaint and of the dirty tiles, each
# counted by callgrind while BUILD_DIR's paint_path_bench runs one benchmark, as a table against
# their budgets. Usage: bench_count_parts BUILD_DIR
bench_count_parts() {
    local bench=$1/bench/paint_path_bench count
    count() {
        KVARNEL_MIN_TIME=0.5 bench/count-instructions.sh "$bench" "$@" \
            | sed -n 's/.*calls, \([0-9]*\) instructions a call\(, \([0-9]*\) of them.*\)\{0,1\}$/\1 \3/p'
    }
    # Met where no more than the budget.
    verdict() { (($1 <= $2)) && echo met || echo "**missed**"; }
    local r100 r125 r150 r200 p1 c1 p16 c16 q1 q16 t402 t3840 m402 m3840 beyond
    read -r r100 _ < <(count ringRaster/percent:100)
    read -r r125 _ < <(count ringRaster/percent:125)
    read -r r150 _ < <(count ringRaster/percent:150)
    read -r r200 _ < <(count ringRaster/percent:200)
    read -r p1 c1 < <(count canvasRepaint/rects:1 kvarnel::Canvas::paint copyRows)
    read -r p16 c16 < <(count canvasRepaint/rects:16 kvarnel::Canvas::paint copyRows)
    read -r q1 _ < <(QT_SCALE_FACTOR=2 count canvasRepaint/rects:1 kvarnel::Canvas::paint)
    read -r q16 _ < <(QT_SCALE_FACTOR=2 count canvasRepaint/rects:16 kvarnel::Canvas::paint)
    read -r t402 _ < <(count dirtyTiles/width:402 kvarnel::DirtyTiles::take)
    read -r t3840 _ < <(count dirtyTiles/width:3840 kvarnel::DirtyTiles::take)
    read -r m402 _ < <(count dirtyTiles/width:402 kvarnel::DirtyTiles::mark)
    read -r m3840 _ < <(count dirtyTiles/width:3840 kvarnel::DirtyTiles::mark)
    beyond=$(((p16 - c16 - p1 + c1) / 15))
    cat <<TABLE
| figure | instructions | budget | |
|---|---|---|---|
| a ring at a pixel ratio of 1, its centre anywhere within a pixel (\`ringRaster/percent:100\`) | $r100 | ≤ 600 | $(verdict "$r100" 600) |
| a ring at 1.25 (\`ringRaster/percent:125\`) | $r125 | | |
| a ring at 1.5 (\`ringRaster/percent:150\`) | $r150 | | |
| a ring at 2 (\`ringRaster/percent:200\`) | $r200 | ≤ 2,000 | $(verdict "$r200" 2000) |
| a frame's repaint of one ring's rectangle, 29 x 29, in \`Canvas::paint\` (\`canvasRepaint/rects:1\`) | $p1, $c1 of them copying its rows | ≤ 1,200 | $(verdict "$p1" 1200) |
| each rectangle more of a frame of 16, beyond the copy of its rows | $beyond | ≤ 500 | $(verdict "$beyond" 500) |
| a frame's repaint of one ring's rectangle at a pixel ratio of 2 | $q1 | | |
| a frame's repaint of 16 rings' rectangles at 2 | $q16 | | |
| taking a frame's dirty tiles, 17 rings, in a window 402 px wide (\`dirtyTiles/width:402\`) | $t402 | | |
| taking them in a window 3840 px wide | $t3840 | ≤ the 402 px window's | $(verdict "$t3840" "$t402") |
| marking a ring's tiles, 402 px and 3840 px wide | $m402, $m3840 | | |
TABLE
}

# Draws PICTURE, a bar chart of instructions a move, from the counts of each release in the
# tables named FILE... (from kvarnel_xbench --figures, a release's name first on each line): the
# toolkit floor, the presenting floor and the program, at the presenting floor's wake-ups, by
# release, display server and rate, with the frames' repaint and the program's ring as their own
# parts, and the budget of 1.1 times the presenting floor.
# Usage: bench_draw_picture PICTURE FILE...
bench_draw_picture() {
    local picture=$1 data labels
    shift
    data=$(mktemp)
    labels=$(mktemp)
    # Three bars a release, server and rate, in that order with X11 first, a gap between groups,
    # and each group's name under it.
    awk -F'\t' -v labels="$labels" '
        $4 == "floor" || $4 == "presenting" || $4 == "kvarnel" {
            key = $1 "|" ($2 == "X11" ? 0 : 1) "|" sprintf("%06d", $3) "|" $2
            if (!(key in seen)) { seen[key] = 1; keys[++groups] = key }
            total[key, $4] = $8; ring[key, $4] = $9; repaint[key, $4] = $10
        }
        END {
            for (i = 2; i <= groups; ++i) {
                for (j = i; j > 1 && keys[j - 1] > keys[j]; --j) {
                    t = keys[j]; keys[j] = keys[j - 1]; keys[j - 1] = t
                }
            }
            x = 0
            n = split("floor presenting kvarnel", names, " ")
            for (g = 1; g <= groups; ++g) {
                split(keys[g], k, "|")
                release = k[1]
                sub(/^debian/, "Debian ", release)
                printf "set label \"%s\\n%s, %d kHz\" at %.2f, graph -0.10 center\n",
                       release, k[4], k[3] / 1000, x + 1 >labels
                for (i = 1; i <= n; ++i) {
                    w = names[i]
                    rest = total[keys[g], w] - ring[keys[g], w] - repaint[keys[g], w]
                    budget = w == "kvarnel" ? 1.1 * total[keys[g], "presenting"] : "NaN"
                    printf "%.2f\t%s\t%.0f\t%.0f\t%.0f\t%s\n", x, w, rest,
                           repaint[keys[g], w], ring[keys[g], w], budget
                    x += 1
                }
                x += 0.8
            }
        }' "$@" >"$data"
    gnuplot <<PLOT
set terminal pngcairo size 1500,720 font "DejaVu Sans,10"
set output "$picture"
set title "Instructions a move, counted by callgrind, at the presenting floor's wake-ups a move"
set style fill solid 1.0 border lc rgb "#404040"
set boxwidth 0.85
set key outside right top vertical Left reverse width -2
set grid ytics
set yrange [0:*]
set offsets 0, 0, graph 0.06, 0
set ylabel "instructions a move"
set format y "%.0f"
set xtics nomirror rotate by -30 left font ",9"
set bmargin 9
$(cat "$labels")
plot "$data" using 1:(\$3 + \$4 + \$5):xtic(2) with boxes lc rgb "#d95f02" \
         title "the program's ring", \
     "" using 1:(\$3 + \$4) with boxes lc rgb "#7570b3" title "the frames' repaint", \
     "" using 1:3 with boxes lc rgb "#b3b3b3" title "the rest of the move", \
     "" using (\$1 - 0.45):6:(0.9):(0) with vectors nohead lw 3 lc rgb "#1b9e77" \
         title "budget: 1.1 times the presenting floor"
PLOT
    rm -f "$data" "$labels"
}

# Fills this tree's docs/performance.md with the figures that a run with --print printed into
# FILE, keeps its counts beside it and draws the picture again. Usage: bench_take FILE
bench_take() {
    local file=$1 got release blocks=() part
    got=$(mktemp -d)
    # shellcheck disable=SC2064
    trap "rm -rf '$got'" RETURN
    sed -n 's/^kvarnel-bench-figures: //p' "$file" | tail -1 | base64 -d | tar -C "$got" -xz || {
        echo "bench.sh: $file holds no figures printed by bench.sh --print" >&2
        return 1
    }
    release=$(cat "$got/release")
    for part in machine x11 wayland memory painted startup copies counts micro; do
        if [[ -e $got/$part ]]; then
            blocks+=("$release-$part" "$got/$part")
        fi
    done
    bench_fill_blocks docs/performance.md "${blocks[@]}" || return 1
    if [[ -s $got/counts.tsv ]]; then
        cp "$got/counts.tsv" "docs/performance-$release.tsv"
    fi
    bench_draw_picture docs/performance.png docs/performance-*.tsv
    echo "filled the blocks of docs/performance.md measured on $release, and drew the picture"
}

# Sourced, as the filler's test does, this file only defines the functions above.
if [[ ${BASH_SOURCE[0]} != "$0" ]]; then
    return 0
fi

set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

assume_yes=no
print=no
while (($#)); do
    case $1 in
    -y) assume_yes=yes ;;
    --print) print=yes ;;
    --take)
        (($# == 2)) || { echo "usage: $0 --take FILE" >&2; exit 2; }
        bench_take "$2"
        exit
        ;;
    -*) echo "usage: $0 [-y] [--print] [runs] | --take FILE" >&2; exit 2 ;;
    *) break ;;
    esac
    shift
done
runs=${1:-5}
doc=docs/performance.md
release_key=$(. /etc/os-release && echo "${ID}${VERSION_ID:-${VERSION_CODENAME:-}}")
parts=(machine x11 wayland memory painted startup copies counts micro)
# Forty minutes of figures would be lost if the document had nowhere to put them.
bench_locate_blocks "$doc" "${parts[@]/#/$release_key-}" >/dev/null

tell_changes bench.sh "$assume_yes" OFF "${KVARNEL_BENCH_PACKAGES[@]}"
ensure_packages "${KVARNEL_BENCH_PACKAGES[@]}"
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
build/default/bench/kvarnel_xbench --runs "$runs" --figures "$out/instructions.tsv" \
    >"$out/report.txt"
cut -d' ' -f1-3 /proc/loadavg >>"$out/load.txt"
bench_count_parts build/default >"$out/counts.txt"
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
# This release's counts beside the document, and the picture of every release's there.
if [[ -s $out/instructions.tsv ]]; then
    sed "s/^/$release_key\t/" "$out/instructions.tsv" >"docs/performance-$release_key.tsv"
fi
bench_draw_picture docs/performance.png docs/performance-*.tsv
echo "drew docs/performance.png from $(echo docs/performance-*.tsv)"
if [[ $print == yes ]]; then
    cp "docs/performance-$release_key.tsv" "$out/counts.tsv" 2>/dev/null || true
    echo "$release_key" >"$out/release"
    echo "kvarnel-bench-figures: $(tar -C "$out" -cz release counts.tsv \
        "${parts[@]}" 2>/dev/null | base64 -w0)"
fi

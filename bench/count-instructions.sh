#!/usr/bin/env bash
# Instructions per call of a function, counted by callgrind while paint_path_bench runs one of
# its benchmarks: a figure that the machine's load does not move.
# Usage: bench/count-instructions.sh [bench binary] [benchmark] [function]
# By default the ring raster as the canvas calls it, at a pixel ratio of 1, centres anywhere.
set -euo pipefail
binary=${1:-build/default/bench/paint_path_bench}
benchmark=${2:-ringRaster/percent:100}
function=${3:-kvarnel::strokeRing}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --compress-strings=no --compress-pos=no --callgrind-out-file="$out" \
    --toggle-collect="$function*" "$binary" --benchmark_filter="^$benchmark\$" \
    --benchmark_min_time=${KVARNEL_MIN_TIME:-0.05} >/dev/null 2>&1
# Collection is on only inside the function, so the summary is its instructions alone; the calls
# are summed over every caller.
awk -v name="$function" '
    /^cfn=/ { counting = index($0, name) > 0; next }
    counting && /^calls=/ { split($1, c, "="); calls += c[2]; counting = 0 }
    /^summary:/ { total = $2 }
    END {
        if (calls == 0) { print "no calls of " name > "/dev/stderr"; exit 1 }
        printf "%s: %d calls, %.0f instructions a call\n", name, calls, total / calls
    }' "$out"

#!/usr/bin/env bash
# Instructions per call of a function, counted by callgrind while paint_path_bench runs one of
# its benchmarks: a figure that the machine's load does not move; and, given a callee, how many
# of them it takes.
# Usage: bench/count-instructions.sh [bench binary] [benchmark] [function] [callee]
# By default the ring raster as the canvas calls it, at a pixel ratio of 1, centres anywhere.
# KVARNEL_MIN_TIME sets how long the benchmark runs, in seconds (0.05).
set -euo pipefail
binary=${1:-build/default/bench/paint_path_bench}
benchmark=${2:-ringRaster/percent:100}
function=${3:-kvarnel::strokeRing}
callee=${4:-}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --compress-strings=no --compress-pos=no --callgrind-out-file="$out" \
    --toggle-collect="$function*" "$binary" --benchmark_filter="^$benchmark\$" \
    --benchmark_min_time="${KVARNEL_MIN_TIME:-0.05}" >/dev/null 2>&1
# Collection is on only inside the function, so the summary is its instructions alone; the calls
# are summed over every caller. The line after a call's holds the call's cost.
awk -v name="$function" -v callee="$callee" '
    cost { if (within) inside += $NF; cost = 0; within = 0; next }
    /^cfn=/ {
        counting = index($0, name) > 0
        within = callee != "" && index($0, callee) > 0
        next
    }
    /^calls=/ {
        if (counting) { split($1, c, "="); calls += c[2] }
        counting = 0
        cost = 1
        next
    }
    /^summary:/ { total = $2 }
    END {
        if (calls == 0) { print "no calls of " name > "/dev/stderr"; exit 1 }
        printf "%s: %d calls, %.0f instructions a call", name, calls, total / calls
        if (callee != "") printf ", %.0f of them in %s", inside / calls, callee
        printf "\n"
    }' "$out"

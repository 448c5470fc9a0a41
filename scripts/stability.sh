#!/usr/bin/env bash
# Runs the release build's suite again and again, each run pinned to two cores as on a small CI
# machine, and counts the runs that pass. With --beside, each run has a second run of the suite
# beside it on the same two cores. Runs go side by side on separate pairs of cores, as many as
# the machine has pairs. The package builds are left out: they take the machine's every core.
# Each run side by side has a build tree of its own, configured like the ci preset's under
# build/stability/, so that no two share a test home or a session summary.
#
#   scripts/stability.sh [--beside] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."

beside=0
if [[ ${1:-} == --beside ]]; then
    beside=1
    shift
fi
runs=${1:-10}
pairs=$(($(nproc) / 2))
pairs=$((pairs > 0 ? pairs : 1))
pairs=$((pairs < runs ? pairs : runs))
out=$(mktemp -d /tmp/kvarnel-stability-XXXXXX)
echo "stability: $runs runs$( ((beside)) && echo ", each beside another"), logs in $out"

# Every run goes in a process group of its own, so that a stop ends it with all it started.
started=()
stop_runs() {
    local pid
    for pid in "${started[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap stop_runs EXIT
trap 'exit 1' INT TERM HUP

trees=$((pairs * (beside + 1)))
for ((tree = 0; tree < trees; ++tree)); do
    dir=build/stability/tree-$tree
    echo "stability: building $dir"
    cmake --preset ci -B "$dir" -DKVARNEL_PACKAGE_TESTS=OFF >"$out/configure-$tree.log" 2>&1 \
        || { tail -20 "$out/configure-$tree.log"; exit 1; }
    cmake --build "$dir" >"$out/build-$tree.log" 2>&1 || { tail -20 "$out/build-$tree.log"; exit 1; }
done

one_run() { # RUN CORES TREE
    rm -rf "build/stability/tree-$3/session-summary"
    exec setsid taskset -c "$2" ctest --test-dir "build/stability/tree-$3" -E 'package_|plain_build' \
        -j 2 --output-on-failure --no-tests=error --timeout 600 >"$out/run-$1.log" 2>&1
}

passed=0
next=1
while ((next <= runs)); do
    pids=()
    for ((pair = 0; pair < pairs && next <= runs; ++pair, ++next)); do
        cores="$((2 * pair)),$((2 * pair + 1))"
        one_run "$next" "$cores" "$((pair * (beside + 1)))" &
        pids+=("$!:$next")
        started+=("$!")
        if ((beside)); then
            one_run "$next-beside" "$cores" "$((pair * 2 + 1))" &
            started+=("$!")
        fi
    done
    for entry in "${pids[@]}"; do
        if wait "${entry%%:*}"; then
            passed=$((passed + 1))
        else
            echo "stability: run ${entry##*:} failed:"
            grep -E '^\s+[0-9]+ - ' "$out/run-${entry##*:}.log" || true
        fi
    done
    wait
    started=()
done
echo "stability: $passed of $runs runs passed"
((passed == runs))

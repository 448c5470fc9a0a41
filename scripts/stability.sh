#!/usr/bin/env bash
# Runs the release build's suite again and again, each run pinned to two cores as on a small CI
# machine, and counts the runs that pass. With --beside, each run has a second run of the suite
# beside it on the same two cores. Runs go side by side on separate pairs of cores, as many as
# the machine has pairs. The package builds are left out: they take the machine's every core.
#
#   scripts/stability.sh [--beside] [RUNS]     (after building the ci preset)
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
out=$(mktemp -d /tmp/kvarnel-stability-XXXXXX)
echo "stability: $runs runs$( ((beside)) && echo ", each beside another"), logs in $out"

one_run() { # RUN CORES
    taskset -c "$2" ctest --preset ci -E 'package_|plain_build' -j 2 --output-on-failure \
        >"$out/run-$1.log" 2>&1
}

passed=0
next=1
while ((next <= runs)); do
    pids=()
    for ((pair = 0; pair < pairs && next <= runs; ++pair, ++next)); do
        cores="$((2 * pair)),$((2 * pair + 1))"
        one_run "$next" "$cores" &
        pids+=("$!:$next")
        if ((beside)); then
            one_run "$next-beside" "$cores" &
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
done
echo "stability: $passed of $runs runs passed"
((passed == runs))

#!/usr/bin/env bash
# Runs the canvas fuzzer for a while: scripts/fuzz.sh [seconds, default 600] [jobs, default 1].
# New inputs are kept in build/fuzz/corpus, findings land in build/fuzz/findings, and each job's
# log in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

seconds=${1:-600}
jobs=${2:-1}
ensure_packages "${KVARNEL_BUILD_PACKAGES[@]}" "${KVARNEL_SANITIZER_PACKAGES[@]}"
build_preset asan
mkdir -p build/fuzz/corpus build/fuzz/findings
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
seeds=$PWD/tests/fuzz/corpus
cd build/fuzz
../asan/tests/canvas_fuzzer -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
    -artifact_prefix=findings/ corpus "$seeds"

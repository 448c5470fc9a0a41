#!/usr/bin/env bash
# The hardening flags follow the target: -fcf-protection, which only x86 has, for the host
# (x86-64) but not for arm64, where the compiler rejects it; the others for both. Only
# configures, and arm64 through clang's cross target, so no arm64 toolchain is needed.
# Usage: flags-for-target.sh SOURCE_DIR CLANGXX
set -euo pipefail
source_dir=$1
clangxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

flags_for() {
    local name=$1
    shift
    cmake -S "$source_dir/tests/hardening/probe" -B "$work/$name" -DKVARNEL_SOURCE_DIR="$source_dir" \
        -DCMAKE_BUILD_TYPE=Release "$@" | sed -n 's/^-- hardening: //p'
}

# The host with its usual compiler; arm64 with clang, compiling without linking.
host=$(flags_for host)
arm=$(flags_for arm64 -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_CXX_COMPILER_TARGET=aarch64-linux-gnu \
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY)
echo "x86-64: $host"
echo "arm64: $arm"
for flag in -fstack-protector-strong -fstack-clash-protection _FORTIFY_SOURCE; do
    grep -q -- "$flag" <<<"$host" || fail "x86-64 lacks $flag"
    grep -q -- "$flag" <<<"$arm" || fail "arm64 lacks $flag"
done
grep -q -- -fcf-protection <<<"$host" || fail "x86-64 lacks -fcf-protection"
grep -q -- '-z,relro,-z,now' <<<"$host" || fail "x86-64 lacks full RELRO"
! grep -q -- -fcf-protection <<<"$arm" || fail "arm64 is given -fcf-protection"
echo "ok: each target gets the flags it takes"

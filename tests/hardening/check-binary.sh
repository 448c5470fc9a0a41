#!/usr/bin/env bash
# Checks that an executable carries the protections Debian builds its packages with.
set -uo pipefail
binary=$1
failures=0

expect() {
    local what=$1 pattern=$2 text=$3
    if grep -qE "$pattern" <<<"$text"; then
        echo "ok: $what"
    else
        echo "MISSING: $what"
        failures=$((failures + 1))
    fi
}

header=$(readelf --file-header --wide "$binary")
segments=$(readelf --program-headers --wide "$binary")
dynamic=$(readelf --dynamic --wide "$binary")
symbols=$(readelf --dyn-syms --wide "$binary")

expect "position-independent executable" 'Type:[[:space:]]+DYN' "$header"
expect "read-only relocations (GNU_RELRO)" 'GNU_RELRO' "$segments"
expect "immediate binding (BIND_NOW)" '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' "$dynamic"
expect "stack protector" '__stack_chk_fail' "$symbols"
expect "fortified calls" '__[a-z_]+_chk(@|[[:space:]]|$)' "$(grep -v __stack_chk <<<"$symbols")"

exit $((failures > 0))

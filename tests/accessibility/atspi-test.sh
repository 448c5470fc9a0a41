#!/usr/bin/env bash
# Checks the program over AT-SPI in a D-Bus session and a runtime directory of its own, so that
# the accessibility bus that at-spi2-core starts in it, and the program on that bus, meet no
# other test's.
# Usage: atspi-test.sh KVARNEL_BINARY [SLOWDOWN]
set -euo pipefail
runtime=$(mktemp -d "${TMPDIR:-/tmp}/kvarnel-atspi-XXXXXX")
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR=$runtime dbus-run-session -- /usr/bin/python3 "$(dirname "$0")/atspi-check.py" "$@"

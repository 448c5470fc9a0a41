#!/usr/bin/env bash
# Runs the program natively under Weston's headless compositor: it must come up on Wayland,
# with its caption and app id, stay up, and end on SIGTERM.
# Usage: wayland-smoke.sh KVARNEL_BINARY
set -uo pipefail
program=$1
runtime=$(mktemp -d)
chmod 700 "$runtime"
socket=kvarnel-smoke-$$
weston_pid=
cleanup() {
    [[ -n $weston_pid ]] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
    rm -rf "$runtime"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; sed 's/^/  | /' "$runtime/client.log" 2>/dev/null | tail -20; exit 1; }

XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket="$socket" \
    --idle-time=0 >"$runtime/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
    [[ -S $runtime/$socket ]] && break
    sleep 0.1
done
[[ -S $runtime/$socket ]] || { cat "$runtime/weston.log"; fail "weston did not start"; }

# No X display at all, so nothing can fall back to X11.
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
    WAYLAND_DEBUG=client "$program" >"$runtime/client.log" 2>&1 &
pid=$!
sleep 2
kill -0 "$pid" 2>/dev/null || fail "the program did not stay up"
grep -q 'set_title("Программа Кварнел")' "$runtime/client.log" || fail "no Wayland window with the caption"
grep -q 'set_app_id("org.kvarnel.kvarnel")' "$runtime/client.log" || fail "the app id is not the desktop id"

kill -TERM "$pid"
for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "still running 5 s after SIGTERM"
wait "$pid"
status=$?
[[ $status -eq 143 ]] || fail "ended with status $status, not by SIGTERM"
echo "ok: up on Wayland, ended by SIGTERM"

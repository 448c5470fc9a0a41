"""What a screen reader sees of the real program over AT-SPI, on an Xvfb of its own.

Run inside a private D-Bus session (see atspi-test.sh). Usage: atspi-check.py KVARNEL [SLOWDOWN]
"""
import ctypes
import os
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

TITLE = "Программа Кварнел"
# The designed client-area position; with no window manager the window lands there.
WINDOW_LEFT, WINDOW_TOP = 215, 113

program_path = sys.argv[1]
slowdown = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def poll(seconds, probe):
    """probe() until it gives something true, or None once the deadline has passed."""
    deadline = time.monotonic() + seconds * slowdown
    while True:
        try:
            found = probe()
        except Exception:  # the bus or the program may not be up yet
            found = None
        if found:
            return found
        if time.monotonic() > deadline:
            return None
        time.sleep(0.1)


def die_with_this_process():
    """For a child: a check killed at its deadline runs no cleanup, so its children go too."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_pdeathsig = 1
    libc.prctl(pr_set_pdeathsig, signal.SIGKILL)


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stderr=subprocess.DEVNULL, preexec_fn=die_with_this_process)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                raise RuntimeError("Xvfb did not report its display")
            number += chunk
    return server, ":" + number.decode().strip()


def click(display, x, y):
    """A press and release with no move between, through XTest, as a user's click."""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                          ctypes.c_ulong]
    connection = x11.XOpenDisplay(display.encode())
    xtst.XTestFakeMotionEvent(connection, -1, x, y, 0)
    xtst.XTestFakeButtonEvent(connection, 1, 1, 0)
    xtst.XTestFakeButtonEvent(connection, 1, 0, 0)
    x11.XSync(connection, 0)
    x11.XCloseDisplay(connection)


def has_state(accessible, state):
    accessible.clear_cache()
    return accessible.getState().contains(state)


def find_application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def main():
    server, display = start_xvfb()
    environment = dict(os.environ, DISPLAY=display, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"):
        environment.pop(name, None)
    errors = tempfile.TemporaryFile()
    program = subprocess.Popen([program_path], env=environment, stderr=errors,
                               preexec_fn=die_with_this_process)
    try:
        app = poll(20, lambda: find_application(program.pid))
        if not check(app is not None, "the program shows up on the accessibility bus"):
            # Whether it is there at all, and what it said, tell a slow bus from a program that
            # never joined it.
            seen = poll(1, lambda: [a.name for a in pyatspi.Registry.getDesktop(0) if a] or None)
            errors.seek(0)
            print(f"  the program {'runs' if program.poll() is None else 'has ended'}; the bus "
                  f"lists {seen or 'no application'}; it wrote: "
                  f"{errors.read().decode(errors='replace').strip() or 'nothing'}", flush=True)
            return
        frame = poll(10, lambda: app.childCount == 1 and app[0])
        if not check(bool(frame), "the application has one top-level object"):
            return
        check(frame.getRole() == pyatspi.ROLE_FRAME,
              f"the window is a frame (it is a {frame.getRoleName()})")
        check(frame.name == TITLE, f"the frame is named by the caption (it is {frame.name!r})")

        buttons = [child for child in frame if child.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        check(frame.childCount == 1, f"the frame holds one object (it holds {frame.childCount})")
        if not check(len(buttons) == 1, "the frame holds a push button"):
            return
        button = buttons[0]
        check(button.name == "Exit", f"the button is named Exit (it is {button.name!r})")
        actions = button.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        if not check("Press" in names, f"the button offers Press (it offers {names})"):
            return

        # A click on the canvas, clear of the button, makes the window active.
        click(display, WINDOW_LEFT + 50, WINDOW_TOP + 200)
        check(poll(10, lambda: has_state(frame, pyatspi.STATE_ACTIVE)) is not None,
              "the frame is active after a click")
        check(poll(10, lambda: has_state(button, pyatspi.STATE_FOCUSED)) is not None,
              "the button is focused once the window is active")

        actions.doAction(names.index("Press"))
        try:
            status = program.wait(timeout=5 * slowdown)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, f"Press ends the program with status 0 (status {status})")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        server.kill()
        server.wait()


main()
sys.exit(1 if failures else 0)

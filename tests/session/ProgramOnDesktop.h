#pragma once

// One program on a display session, its window found, with the session's pointer playing the
// user: what the end-to-end tests and the benchmark alike drive. Positions are in the window's
// client area.

#include "Desktop.h"
#include "Process.h"
#include "Rings.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace session {

class ProgramOnDesktop {
public:
    // Starts `argv` on `desktop`, with `extra` over the session's environment, and waits for
    // its window. Empty once it shows; else why not, with how the program ended if it has.
    std::string start(Desktop& on, const std::vector<std::string>& argv,
                      const Environment& extra = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

    pid_t pid() const { return program->pid(); }
    bool stillRunning() { return !program->waitFor(std::chrono::milliseconds(0)).has_value(); }

    // In the client area's coordinates; buffered until the desktop's flush() or sync().
    void moveTo(screen::Point p) { desktop->moveTo(window.client.x + p.x, window.client.y + p.y); }
    // Finger `id` at `p`, buffered alike; false where the session has no touch to send.
    bool touch(Touch phase, screen::Point p = {}, int id = 0)
    {
        return desktop->touch(phase, id, window.client.x + p.x, window.client.y + p.y);
    }

    // The window where it is now, as large as it is now, with the pointer out of the way.
    Snapshot snapshot()
    {
        desktop->park();
        return clientArea();
    }
    // `width` pixels of row `y` from `x`, as the screen shows them; empty when unreadable.
    std::vector<std::uint32_t> strip(int x, int y, int width)
    {
        return desktop->snapshot({window.client.x + x, window.client.y + y, width, 1}).pixels;
    }
    // Waits until two snapshots a short while apart agree, that is until painting has settled.
    Snapshot settled(std::chrono::milliseconds timeout);

    Desktop* desktop = nullptr;
    std::unique_ptr<harness::Process> program;
    // As last found; a test that moves or resizes the window looks again.
    Window window;
    // Where the toolkit itself leaves the client area's last device column and row undrawn, and a
    // test of the toolkit's own holds it to exactly that: the snapshots here read them as the
    // background at (1, 1), so that no check of the program counts them.
    bool leaveOutLastColumnAndRow = false;

private:
    Snapshot clientArea();
};

} // namespace session

#pragma once

#include "Desktop.h"
#include "ProgramOnDesktop.h"
#include "Rings.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xbench {

using screen::Point;
using screen::Snapshot;

// The two servers the figures are given for: a bare Xvfb and a headless sway.
enum class Server { X11, Wayland };

const char* nameOf(Server server);

// How a session is started beyond its server's kind.
struct Setup {
    session::Options display;
    // Over the session's own environment, for the program.
    session::Environment environment;
    std::chrono::seconds windowTimeout{20};
};

// One program on a display session of its own, its window found, with the session's pointer
// playing the user. Positions are in the window's client area.
class Session final {
public:
    Session(Server server, const std::vector<std::string>& argv, const Setup& setup = {});

    pid_t pid() const { return onDesktop_.pid(); }
    // The display server's own process, whose work for the program is part of its cost.
    pid_t serverPid() const { return desktop_->serverPid(); }
    // Buffered until flush() or sync().
    void moveTo(Point p);
    void leftButton(bool down);
    void flush();
    // Returns once the server has handled everything sent.
    void sync();
    // The client area as the server shows it, with the pointer out of the way.
    Snapshot snapshot();
    // `width` pixels of row `y` from `x`, as the server shows them; empty when unreadable.
    std::vector<std::uint32_t> strip(int x, int y, int width);

    // Waits until two snapshots a short while apart agree.
    Snapshot settledSnapshot();
    // Makes the client area `width` x `height` and finds the window again; false when the
    // session cannot, or the window does not take that size.
    bool resize(int width, int height);

private:
    std::unique_ptr<session::Desktop> desktop_;
    // After the session, so that it is gone before its server.
    session::ProgramOnDesktop onDesktop_;
};

} // namespace xbench

#pragma once

#include "Rings.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xbench {

using screen::Point;
using xharness::Snapshot;

enum class Server { X11, Wayland };

const char* nameOf(Server server);

// One program on a display server of its own, its window found and painted, with one
// pointer that plays the user. Positions are in the window's client area.
class Session {
public:
    virtual ~Session() = default;

    virtual pid_t pid() const = 0;
    // The display server's own process, whose work for the program is part of its cost.
    virtual pid_t serverPid() const = 0;
    // Buffered until flush() or sync().
    virtual void moveTo(Point p) = 0;
    virtual void leftButton(bool down) = 0;
    virtual void flush() = 0;
    // Returns once the server has handled everything sent.
    virtual void sync() = 0;
    // The client area as the server shows it, with the pointer out of the way.
    virtual Snapshot snapshot() = 0;
    // `width` pixels of row `y` from `x`, as the server shows them; empty when unreadable.
    virtual std::vector<std::uint32_t> strip(int x, int y, int width) = 0;

    // Waits until two snapshots a short while apart agree.
    Snapshot settledSnapshot();
};

std::unique_ptr<Session> startSession(Server server, const std::vector<std::string>& argv);

} // namespace xbench

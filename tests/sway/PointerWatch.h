#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

struct _XDisplay;

namespace sway {

// What an X server tells a client of its own about the pointer's crossings and moves over one
// program's top-level window and over the root window beneath it. It selects no button events,
// which only one client may have on a window, and the program holds them; so while a button is
// held over the window the program's implicit grab takes the moves, and this sees none.
class PointerWatch final {
public:
    struct Event {
        enum Type { Enter, Leave, Motion };
        Type type = Motion;
        double x = 0; // on the root window
        double y = 0;
        bool onWindow = false; // told to the followed window, not to the root
    };

    // Connects to `display`; connected() tells whether it could.
    explicit PointerWatch(const std::string& display);
    ~PointerWatch();
    PointerWatch(const PointerWatch&) = delete;
    PointerWatch& operator=(const PointerWatch&) = delete;

    // False once the server has gone, after which nothing is asked of it.
    bool connected() const { return display_ != nullptr && !lost_; }
    // Watches the shown top-level window of process `pid`, found by its _NET_WM_PID, from now
    // on; false if it has none.
    bool follow(pid_t pid);
    bool following(pid_t pid) const { return connected() && window_ != 0 && pid_ == pid; }

    // Reads what the server sends until an event meets `wanted`, at most `timeout`; what was
    // read before that event is gone.
    std::optional<Event> waitFor(const std::function<bool(const Event&)>& wanted,
                                 std::chrono::milliseconds timeout);
    // Forgets what has come so far.
    void drop();

private:
    _XDisplay* display_ = nullptr;
    int opcode_ = 0;
    unsigned long window_ = 0;
    pid_t pid_ = 0;
    bool lost_ = false;
};

} // namespace sway

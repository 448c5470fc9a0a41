#pragma once

#include "Process.h"

#include <chrono>
#include <memory>
#include <string>

namespace harness {

// A private D-Bus session bus in `dir`, as a desktop session has one. It counts as started
// once the daemon has told its address, which it does only once it listens: a client that
// connects as soon as the socket's file is there can be refused.
class SessionBus final {
public:
    // The daemon's complaints go to `log`. Throws if it does not start within the timeout.
    SessionBus(const std::string& dir, const Environment& env, const std::string& log,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

    const std::string& address() const { return address_; }
    Process& process() { return *daemon_; }

private:
    std::unique_ptr<Process> daemon_;
    std::string address_;
};

} // namespace harness

#pragma once

#include "Process.h"
#include "RuntimeDir.h"

#include <memory>
#include <string>

namespace x11 {

// A private Xvfb. -displayfd lets the server pick a free display number, so tests that run
// in parallel never collide on one.
class XServer final {
public:
    // A screen of `depth` bits; with `authority`, an Xauthority file, a server that lets in
    // only the clients that show one of its cookies.
    explicit XServer(int width = 1280, int height = 1024, int depth = 24,
                     const std::string& authority = {});

    const std::string& display() const { return display_; }
    // Where the clients of this server keep their sockets and locks, apart from other tests'.
    const std::string& runtimeDir() const { return runtime_.path(); }
    pid_t pid() const { return server_->pid(); }
    // Whether the server has ended.
    bool ended() { return server_->waitFor(std::chrono::milliseconds(0)).has_value(); }
    // Ends the server abruptly, as a crash or a lost connection would.
    void kill();

private:
    harness::RuntimeDir runtime_{"kvarnel-x11"};
    std::unique_ptr<harness::Process> server_;
    std::string display_;
};

} // namespace x11

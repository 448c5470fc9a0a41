/*
 * Starts Xvfb on a display number the server picks itself, reads that number back through a pipe,
 * and holds the server as a Process that kill() can end early.
 */
#include "XServer.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#ifndef XVFB_PATH
#error "XVFB_PATH must name the Xvfb executable"
#endif

namespace xharness {

XServer::XServer(int width, int height)
{
    int ready[2];
    if (pipe(ready) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    server_ = std::make_unique<Process>(
        std::vector<std::string>{XVFB_PATH, "-displayfd", std::to_string(ready[1]), "-screen", "0",
                                 screen, "-nolisten", "tcp", "-noreset"},
        std::map<std::string, std::optional<std::string>>{{"XDG_RUNTIME_DIR", runtime_.path()}},
        ready[1]);
    // With this end still open here, a server that died at start would show only after the
    // 20-second poll, not at once as end of file.
    close(ready[1]);

    std::string number;
    pollfd waiting{ready[0], POLLIN, 0};
    char c = 0;
    while (poll(&waiting, 1, 20000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(ready[0]);
    if (number.empty()) {
        throw std::runtime_error("Xvfb did not report a display");
    }
    display_ = ":" + number;
}

void XServer::kill()
{
    server_->signal(SIGKILL);
    // Once reaped, the Process destructor has nothing left to kill.
    server_->waitFor(std::chrono::seconds(5));
}

} // namespace xharness

/*
 * Starts Xvfb as a child process and learns its display number through a pipe. The constructor
 * returns only once that number has been read, and throws with the server's log if none came.
 */
#include "XServer.h"

#include "Files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#ifndef XVFB_PATH
#error "XVFB_PATH must name the Xvfb executable"
#endif

namespace x11 {

XServer::XServer(int width, int height, int depth, const std::string& authority)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    // -noreset keeps the server's state when its last client disconnects.
    std::vector<std::string> argv{XVFB_PATH,   "-displayfd", std::to_string(ready[1]),
                                  "-screen",   "0",          screen,
                                  "-nolisten", "tcp",        "-noreset"};
    if (!authority.empty()) {
        argv.insert(argv.end(), {"-auth", authority});
    }
    try {
        server_ = std::make_unique<harness::Process>(
            argv, harness::isolatedEnvironment(runtime_.path()),
            harness::Process::Options{}.keeping(ready[1]).loggingTo(runtime_.path() + "/xvfb.log"));
    } catch (...) {
        // The descriptors are plain ints, so no destructor closes them when the start throws.
        close(ready[0]);
        close(ready[1]);
        throw;
    }
    // The child has its own copy of the write end. With this one closed, the server's exit ends
    // the pipe for the reader.
    close(ready[1]);
    const std::string number = harness::readLine(ready[0], std::chrono::seconds(20));
    close(ready[0]);
    if (number.empty()) {
        throw std::runtime_error("Xvfb did not report a display:\n"
                                 + files::readAll(runtime_.path() + "/xvfb.log"));
    }
    // A reported 99 becomes ":99".
    display_ = ":" + number;
}

void XServer::kill()
{
    server_->signal(SIGKILL);
    server_->waitFor(std::chrono::seconds(5));
}

} // namespace x11

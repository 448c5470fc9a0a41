/*
 * Starts a private D-Bus daemon and holds the constructor until the daemon has written its address
 * down a pipe.
 */
#include "SessionBus.h"

#include "Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace harness {

SessionBus::SessionBus(const std::string& dir, const Environment& env, const std::string& log,
                       std::chrono::milliseconds timeout)
{
    const std::string dbusDaemon = files::installed("dbus-daemon");
    if (dbusDaemon.empty()) {
        throw std::runtime_error("dbus-daemon is not installed (Debian's dbus-daemon)");
    }
    int told[2] = {-1, -1};
    if (pipe2(told, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    try {
        daemon_ = std::make_unique<Process>(
            std::vector<std::string>{dbusDaemon, "--session", "--nofork", "--nopidfile",
                                     "--address=unix:path=" + dir + "/bus",
                                     "--print-address=" + std::to_string(told[1])},
            env, Process::Options{}.keeping(told[1]).loggingTo(log));
    } catch (...) {
        close(told[0]);
        close(told[1]);
        throw;
    }
    // If this write end stayed open here, the pipe could not reach its end when the daemon exits
    // without telling an address.
    close(told[1]);
    address_ = readLine(told[0], timeout);
    close(told[0]);
    // Throwing here still destroys the member `daemon_`, and the Process with it, though the
    // destructor of SessionBus does not run.
    if (address_.empty()) {
        throw std::runtime_error("the session bus did not start:\n" + files::readAll(log));
    }
}

} // namespace harness

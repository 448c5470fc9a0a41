/*
 * Runs a child with its stdout on a pipe, gathers the output until end of file, then waits for the
 * exit. One deadline covers both stages.
 */
#include "Command.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace harness {

CommandResult runCommand(const std::vector<std::string>& argv, const Environment& env,
                         std::chrono::milliseconds deadline)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::unique_ptr<Process> tool;
    try {
        tool = std::make_unique<Process>(argv, env, Process::Options{}.withStdout(out[1]));
    } catch (...) {
        close(out[0]);
        close(out[1]);
        throw;
    }
    // The child has its own copy; with this one open, read would never see end of file.
    close(out[1]);

    CommandResult result;
    const auto end = std::chrono::steady_clock::now() + deadline;
    char buffer[65536];
    bool closed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd waiting{out[0], POLLIN, 0};
        // The cast truncates, so 0.9 ms left counts as 0 and ends the loop.
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            closed = true;
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // Its stdout closes as it ends; what is left of the deadline is for the end itself.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Without end of file there is no wait: `tool`'s destructor kills the group on return. At -5
    // ms left, waitFor(0) still picks up a child that has already ended.
    const auto ended =
        closed ? tool->waitFor(std::max(left, std::chrono::milliseconds(0))) : std::nullopt;
    // Death by a signal also gives false and -1.
    result.finished = ended && ended->exited;
    result.status = result.finished ? ended->status : -1;
    return result;
}

} // namespace harness

/*
 * Runs a child process with its stdout on a pipe and gathers what it prints until the output ends
 * or the deadline passes. A child that still holds its output open by then is killed, and either
 * way it is reaped before its status is read.
 */
#include "Command.h"

#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace wlharness {

CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env,
                         std::chrono::milliseconds deadline)
{
    std::vector<std::string> args = argv;
    std::vector<std::string> envStrings = xharness::mergedEnvironment(env);
    std::vector<char*> argp = xharness::argvPointers(args);
    std::vector<char*> envp = xharness::argvPointers(envStrings);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // The copy dup2 makes does not carry O_CLOEXEC, so it outlives execve while both original
        // ends close.
        dup2(out[1], STDOUT_FILENO);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // While the parent held a writing end, read would never report the end of the output.
    close(out[1]);

    CommandResult result;
    const auto end = std::chrono::steady_clock::now() + deadline;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd waiting{out[0], POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            result.finished = true;
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (!result.finished) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A child ended by a signal gets status -1 and counts as unfinished, even if its output ended
    // in time.
    result.finished = result.finished && WIFEXITED(status);
    return result;
}

} // namespace wlharness

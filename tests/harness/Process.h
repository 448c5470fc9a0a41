#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// Changes to an environment: a value of std::nullopt removes the variable.
using Environment = std::map<std::string, std::optional<std::string>>;

// This process's environment, changed by `changes`. As "NAME=value" strings, for execve.
std::vector<std::string> mergedEnvironment(const Environment& changes);
// The strings' pointers, ending with the null that execve wants; valid while they live.
std::vector<char*> argvPointers(std::vector<std::string>& strings);

// What a process of a private session starts from: none of the display, bus, desktop or Qt
// settings of the session the test itself runs in, and `runtimeDir` as its runtime directory.
// Each backend adds its own on top, so no variable is cleared by one and inherited by another.
Environment isolatedEnvironment(const std::string& runtimeDir);
// `base` with `changes` applied over it.
Environment overlaid(Environment base, const Environment& changes);

// The first line that `fd` brings within the timeout, without its newline; empty if none came.
// What a child writes there once it is ready, as Xvfb's -displayfd and dbus-daemon's
// --print-address do.
std::string readLine(int fd, std::chrono::milliseconds timeout);

// How a child ended: exit status, or the signal that killed it.
struct Ended {
    bool exited = false;
    int status = 0;
    int signal = 0;
};

// What a child is given besides its arguments and environment.
struct ProcessOptions {
    // Stays open in the child.
    int keepFd = -1;
    // Where the child's stdout and stderr both go, truncated first; empty: this process's.
    std::string log;
    // The child's stdout alone, such as a pipe's end, over the log.
    int stdoutFd = -1;
    // The child's stderr alone, kept for stderrText(). In a file, not a pipe, so that a child
    // that writes a lot never blocks on a reader that waits for its end.
    bool captureStderr = false;

    ProcessOptions keeping(int fd) const { return with(&ProcessOptions::keepFd, fd); }
    ProcessOptions loggingTo(std::string path) const { return with(&ProcessOptions::log, path); }
    ProcessOptions withStdout(int fd) const { return with(&ProcessOptions::stdoutFd, fd); }
    ProcessOptions capturingStderr() const { return with(&ProcessOptions::captureStderr, true); }

private:
    template <typename T> ProcessOptions with(T ProcessOptions::*field, T value) const
    {
        ProcessOptions changed = *this;
        changed.*field = std::move(value);
        return changed;
    }
};

// A child process that is killed and reaped when this object goes away, so a failing test
// never leaves a server or a window behind.
class Process final {
public:
    using Options = ProcessOptions;

    // Starts argv[0] with the environment of this process, changed by `env`.
    Process(const std::vector<std::string>& argv, const Environment& env = {},
            const Options& options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // Reaps the child if it ends within the timeout.
    std::optional<Ended> waitFor(std::chrono::milliseconds timeout);
    void signal(int sig) const;
    // Everything the child has written to stderr so far, where it is captured.
    std::string stderrText() const;

private:
    pid_t pid_ = -1;
    // Readable once the child has ended.
    int pidFd_ = -1;
    int stderrFd_ = -1;
    std::optional<Ended> ended_;
};

} // namespace harness

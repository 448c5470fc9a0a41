#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace xharness {

// This process's environment, changed by `changes`: a value of std::nullopt removes the
// variable. As "NAME=value" strings, for execve.
std::vector<std::string>
mergedEnvironment(const std::map<std::string, std::optional<std::string>>& changes);
// The strings' pointers, ending with the null that execve wants; valid while they live.
std::vector<char*> argvPointers(std::vector<std::string>& strings);

// How a child ended: exit status, or the signal that killed it.
struct Ended {
    bool exited = false;
    int status = 0;
    int signal = 0;
};

// A child process that is killed and reaped when this object goes away, so a failing test
// never leaves a server or a window behind.
class Process final {
public:
    // Starts argv[0] with the environment of this process, changed by `env`: a value of
    // std::nullopt removes the variable. keepFd stays open in the child.
    Process(const std::vector<std::string>& argv,
            const std::map<std::string, std::optional<std::string>>& env = {}, int keepFd = -1,
            bool captureStderr = false);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // Reaps the child if it ends within the timeout.
    std::optional<Ended> waitFor(std::chrono::milliseconds timeout);
    void signal(int sig) const;
    // Everything the child wrote to stderr, once it has ended.
    std::string stderrText();

private:
    pid_t pid_ = -1;
    int stderrFd_ = -1;
    std::optional<Ended> ended_;
};

} // namespace xharness

#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace xharness {

std::vector<std::string>
mergedEnvironment(const std::map<std::string, std::optional<std::string>>& changes)
{
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto eq = text.find('=');
        if (eq != std::string::npos) {
            merged[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            merged[name] = *value;
        } else {
            merged.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : merged) {
        out.push_back(name + "=" + value);
    }
    return out;
}

std::vector<char*> argvPointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

Process::Process(const std::vector<std::string>& argv,
                 const std::map<std::string, std::optional<std::string>>& env, int keepFd,
                 bool captureStderr)
{
    std::vector<std::string> args = argv;
    std::vector<std::string> envStrings = mergedEnvironment(env);
    std::vector<char*> argp = argvPointers(args);
    std::vector<char*> envp = argvPointers(envStrings);

    int errPipe[2] = {-1, -1};
    if (captureStderr && pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        if (keepFd >= 0) {
            fcntl(keepFd, F_SETFD, 0);
        }
        if (captureStderr) {
            dup2(errPipe[1], STDERR_FILENO);
        }
        // Its own process group, so that a signal to the test runner's group spares it and
        // the destructor's kill reaches anything it starts.
        setpgid(0, 0);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    if (captureStderr) {
        close(errPipe[1]);
        stderrFd_ = errPipe[0];
    }
}

Process::~Process()
{
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stderrFd_ >= 0) {
        close(stderrFd_);
    }
}

std::optional<Ended> Process::waitFor(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended_) {
        int status = 0;
        const pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            Ended e;
            e.exited = WIFEXITED(status);
            e.status = e.exited ? WEXITSTATUS(status) : 0;
            e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            ended_ = e;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ended_;
}

void Process::signal(int sig) const
{
    if (!ended_) {
        ::kill(pid_, sig);
    }
}

std::string Process::stderrText()
{
    std::string text;
    if (stderrFd_ < 0) {
        return text;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(stderrFd_, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

} // namespace xharness

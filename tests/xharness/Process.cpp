#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace xharness {

namespace {

// One watcher per test process, in a process group of its own. A test killed at its deadline
// runs no destructor, and a child's parent-death signal spares what the child started; the
// watcher sees the test's end as the end of its socket, and kills every group the test started.
class GroupWatcher final {
public:
    static GroupWatcher& forThisProcess()
    {
        // A forked test is a test of its own, with a watcher of its own.
        static GroupWatcher* watcher = nullptr;
        if (watcher == nullptr || watcher->owner_ != getpid()) {
            watcher = new GroupWatcher;
        }
        return *watcher;
    }

    void watch(pid_t group) { send(group); }
    void forget(pid_t group) { send(-group); }

private:
    GroupWatcher()
    {
        int fds[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        const pid_t watcher = fork();
        if (watcher < 0) {
            throw std::runtime_error("fork failed");
        }
        if (watcher == 0) {
            watchGroups(fds[0]);
        }
        close(fds[0]);
        fd_ = fds[1];
    }

    // Only what is safe after a fork of a process that may have threads: no allocation.
    [[noreturn]] static void watchGroups(int in)
    {
        setpgid(0, 0);
        // Nothing of the test's may stay open here, or whoever waits on it would wait for this.
        for (int fd = 0; fd < 1024; ++fd) {
            if (fd != in) {
                close(fd);
            }
        }
        constexpr int most = 4096;
        pid_t groups[most] = {};
        int count = 0;
        pid_t message = 0;
        while (read(in, &message, sizeof message) == static_cast<ssize_t>(sizeof message)) {
            if (message > 0 && count < most) {
                groups[count++] = message;
            }
            for (int i = 0; message < 0 && i < count; ++i) {
                if (groups[i] == -message) {
                    groups[i] = groups[--count];
                    break;
                }
            }
        }
        for (int i = 0; i < count; ++i) {
            ::kill(-groups[i], SIGKILL);
        }
        _exit(0);
    }

    void send(pid_t message)
    {
        // A watcher that is gone must not take the test with it through SIGPIPE.
        [[maybe_unused]] const ssize_t sent = ::send(fd_, &message, sizeof message, MSG_NOSIGNAL);
    }

    pid_t owner_ = getpid();
    int fd_ = -1;
};

} // namespace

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
    const pid_t parent = getpid();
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
        // A test that ctest kills at its deadline runs no destructor; its children go with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // Also here, so that a kill of the group right after the fork cannot miss it.
    setpgid(pid_, pid_);
    GroupWatcher::forThisProcess().watch(pid_);
    if (captureStderr) {
        close(errPipe[1]);
        stderrFd_ = errPipe[0];
    }
}

Process::~Process()
{
    // The whole group, so that whatever the child started goes too. Only while the child is
    // unreaped: after that its number can belong to another test's process.
    if (!ended_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        GroupWatcher::forThisProcess().forget(pid_);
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
            GroupWatcher::forThisProcess().forget(pid_);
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

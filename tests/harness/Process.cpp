#include "Process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace harness {

namespace {

// Every descriptor from `first` on but `keep`.
void closeAllBut(int keep, unsigned first = 0)
{
    if (keep < static_cast<int>(first)) {
        close_range(first, ~0U, 0);
        return;
    }
    if (keep > static_cast<int>(first)) {
        close_range(first, static_cast<unsigned>(keep) - 1, 0);
    }
    close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
}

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
        closeAllBut(in);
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

std::vector<std::string> mergedEnvironment(const Environment& changes)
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

Environment isolatedEnvironment(const std::string& runtimeDir)
{
    Environment env{{"XDG_RUNTIME_DIR", runtimeDir}};
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS",
          "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
          "KDE_FULL_SESSION", "GNOME_SETUP_DISPLAY", "PIPEWIRE_REMOTE", "QT_QPA_PLATFORM",
          "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_MESSAGE_PATTERN"}) {
        env[name] = std::nullopt;
    }
    return env;
}

Environment overlaid(Environment base, const Environment& changes)
{
    for (const auto& [name, value] : changes) {
        base[name] = value;
    }
    return base;
}

std::string readLine(int fd, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            return {};
        }
        char c = 0;
        if (read(fd, &c, 1) != 1) {
            return {};
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

Process::Process(const std::vector<std::string>& argv, const Environment& env,
                 const Options& options)
{
    std::vector<std::string> args = argv;
    std::vector<std::string> envStrings = mergedEnvironment(env);
    std::vector<char*> argp = argvPointers(args);
    std::vector<char*> envp = argvPointers(envStrings);

    int logFd = -1;
    if (!options.log.empty()) {
        logFd = open(options.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (logFd < 0) {
            throw std::runtime_error("cannot open " + options.log + ": " + std::strerror(errno));
        }
    }
    if (options.captureStderr) {
        stderrFd_ = memfd_create("stderr", MFD_CLOEXEC);
        if (stderrFd_ < 0) {
            throw std::runtime_error("memfd_create failed");
        }
    }
    const int keepFd = options.keepFd;
    const int outFd = options.stdoutFd;
    const int errFd = stderrFd_;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        if (logFd >= 0) {
            dup2(logFd, STDOUT_FILENO);
            dup2(logFd, STDERR_FILENO);
        }
        if (outFd >= 0) {
            dup2(outFd, STDOUT_FILENO);
        }
        if (errFd >= 0) {
            dup2(errFd, STDERR_FILENO);
        }
        // Only what it is given: a descriptor the test runner left open would be held until
        // this child ends, and a reader of it would wait as long.
        closeAllBut(keepFd, 3);
        if (keepFd >= 0) {
            fcntl(keepFd, F_SETFD, 0);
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
    if (logFd >= 0) {
        close(logFd);
    }
    // Also here, so that a kill of the group right after the fork cannot miss it.
    setpgid(pid_, pid_);
    GroupWatcher::forThisProcess().watch(pid_);
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidFd_ < 0) {
        const std::string why = std::strerror(errno);
        ::kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        GroupWatcher::forThisProcess().forget(pid_);
        throw std::runtime_error("pidfd_open failed: " + why);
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
    if (pidFd_ >= 0) {
        close(pidFd_);
    }
    if (stderrFd_ >= 0) {
        close(stderrFd_);
    }
}

std::optional<Ended> Process::waitFor(std::chrono::milliseconds timeout)
{
    if (ended_) {
        return ended_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ending{pidFd_, POLLIN, 0};
        const int ready = poll(&ending, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        int status = 0;
        const pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got < 0) {
            // Reaped behind this object's back: ended, with nothing known of how.
            ended_ = Ended{};
            return ended_;
        }
        if (got == pid_) {
            Ended e;
            e.exited = WIFEXITED(status);
            e.status = e.exited ? WEXITSTATUS(status) : 0;
            e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            ended_ = e;
            GroupWatcher::forThisProcess().forget(pid_);
            return ended_;
        }
    }
}

void Process::signal(int sig) const
{
    if (!ended_) {
        ::kill(pid_, sig);
    }
}

std::string Process::stderrText() const
{
    std::string text;
    if (stderrFd_ < 0) {
        return text;
    }
    char buffer[65536];
    off_t at = 0;
    ssize_t n = 0;
    while ((n = pread(stderrFd_, buffer, sizeof buffer, at)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

} // namespace harness

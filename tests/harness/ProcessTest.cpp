// Children of a test end with it: when it lets them go, and when it is killed at its deadline
// and runs no destructor, which left servers and windows behind that held ctest's pipes.
#include "Process.h"
#include "Files.h"
#include "RuntimeDir.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Gone, or a zombie that nothing will run again.
bool gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return true;
    }
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

bool goesWithin(pid_t pid, std::chrono::milliseconds timeout)
{
    return screen::poll([&] { return gone(pid); }, timeout, 10ms);
}

enum class End { Destructor, TestKilled };

class Children : public testing::TestWithParam<End> {};

// The child is a shell that starts a grandchild, as sway's and the window managers' launchers
// do; both must end.
TEST_P(Children, EndWithTheirTest)
{
    int report[2];
    int ready[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        close(report[0]);
        close(ready[0]);
        {
            harness::Process child(
                {"/bin/sh", "-c",
                 "sleep 60 & echo $$ $! >&" + std::to_string(report[1]) + "; wait"},
                {}, harness::Process::Options{}.keeping(report[1]));
            // Killed before this, the test would have started nothing that it knows of.
            [[maybe_unused]] const ssize_t sent = write(ready[1], "r", 1);
            if (GetParam() == End::TestKilled) {
                pause();
            }
            std::this_thread::sleep_for(500ms);
        }
        _exit(0);
    }
    close(report[1]);
    close(ready[1]);
    char started = 0;
    ASSERT_EQ(read(ready[0], &started, 1), 1);
    close(ready[0]);
    pid_t shell = 0;
    pid_t grandchild = 0;
    {
        char text[64] = {};
        ssize_t got = read(report[0], text, sizeof text - 1);
        close(report[0]);
        ASSERT_GT(got, 0);
        ASSERT_EQ(std::sscanf(text, "%d %d", &shell, &grandchild), 2);
    }
    if (GetParam() == End::TestKilled) {
        kill(test, SIGKILL);
    }
    waitpid(test, nullptr, 0);
    EXPECT_TRUE(goesWithin(shell, 5s)) << "the child outlived its test";
    EXPECT_TRUE(goesWithin(grandchild, 5s)) << "the child's own child outlived the test";
    kill(shell, SIGKILL);
    kill(grandchild, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Ways, Children, testing::Values(End::Destructor, End::TestKilled),
                         [](const auto& p) {
                             return p.param == End::Destructor ? "Destructor" : "TestKilled";
                         });

// A child that writes more to stderr than a pipe holds still ends, and all it wrote is there:
// a sanitizer's report, or a warning for every move of a storm.
TEST(Stderr, KeepsAllOfALargeOutputWithoutBlockingTheChild)
{
    harness::Process child({"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x >&2"}, {},
                           harness::Process::Options{}.capturingStderr());
    const auto ended = child.waitFor(10s);
    ASSERT_TRUE(ended) << "still running: its stderr filled up";
    EXPECT_EQ(child.stderrText(), std::string(300000, 'x'));
}

// Both streams in the log, and the arguments as they are, quotes and all: no shell between.
TEST(Log, HoldsStdoutAndStderrAndTheArgumentsAsGiven)
{
    const harness::RuntimeDir dir;
    const std::string log = dir.path() + "/child.log";
    harness::Process child(
        {"/bin/sh", "-c", "printf '%s\\n' \"$0\"; echo err >&2", "it's \"here\""}, {},
        harness::Process::Options{}.loggingTo(log));
    ASSERT_TRUE(child.waitFor(10s));
    EXPECT_EQ(files::readAll(log), "it's \"here\"\nerr\n");
}

// Only the descriptor it is given reaches the child: one the test runner left open would keep
// whoever reads its other end waiting until the child ends.
class Descriptors : public testing::TestWithParam<bool> {};

TEST_P(Descriptors, ReachTheChildOnlyWhenGiven)
{
    const bool given = GetParam();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0); // without O_CLOEXEC, as a careless parent leaves them
    const std::string fd = std::to_string(ends[1]);
    harness::Process child({"/bin/sh", "-c", "test -e /proc/self/fd/" + fd}, {},
                           given ? harness::Process::Options{}.keeping(ends[1])
                                 : harness::Process::Options{});
    const auto ended = child.waitFor(10s);
    close(ends[0]);
    close(ends[1]);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, given ? 0 : 1) << "descriptor " << fd;
}

INSTANTIATE_TEST_SUITE_P(Ways, Descriptors, testing::Bool(),
                         [](const auto& p) { return p.param ? "Given" : "NotGiven"; });

} // namespace

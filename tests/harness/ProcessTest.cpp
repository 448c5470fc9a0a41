// Children of a test end with it: when it lets them go, and when it is killed at its deadline
// and runs no destructor, which left servers and windows behind that held ctest's pipes.
#include "Process.h"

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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!gone(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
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

} // namespace

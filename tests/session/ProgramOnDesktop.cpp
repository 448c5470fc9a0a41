/*
 * Launches a program, finds its window by pid and takes pictures of that window; start() has to
 * succeed before settled(), which relies on the desktop and window stored there.
 */
#include "ProgramOnDesktop.h"

#include "Waiting.h"

namespace session {

std::string ProgramOnDesktop::start(Desktop& on, const std::vector<std::string>& argv,
                                    const Environment& extra, std::chrono::milliseconds timeout)
{
    desktop = &on;
    program =
        std::make_unique<harness::Process>(argv, harness::overlaid(on.programEnvironment(), extra),
                                           harness::Process::Options{}.capturingStderr());
    const auto found = on.window(program->pid(), timeout);
    if (found) {
        window = *found;
        return {};
    }
    // A zero wait only polls, so a program that runs on without a window is reported as still
    // running instead of blocking here.
    const auto ended = program->waitFor(std::chrono::milliseconds(0));
    return "no window of " + argv.front()
           + (ended ? " (it ended with status " + std::to_string(ended->status) + ", signal "
                          + std::to_string(ended->signal) + "):\n" + program->stderrText()
                    : " (it is still running)");
}

Snapshot ProgramOnDesktop::settled(std::chrono::milliseconds timeout)
{
    desktop->park();
    return screen::settled([this] { return desktop->snapshot(window.client); }, timeout);
}

} // namespace session

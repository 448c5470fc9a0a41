/*
 * Launches a program on a session, keeps the window found for it and reads that window's client
 * area back as pictures. A successful start() has to come first, since the snapshots use the
 * desktop and the rectangle it stores.
 */
#include "ProgramOnDesktop.h"

#include "Waiting.h"

#include <algorithm>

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
    // A zero wait only asks whether the program has ended, so one still running is reported
    // without its stderr.
    const auto ended = program->waitFor(std::chrono::milliseconds(0));
    return "no window of " + argv.front()
           + (ended ? " (it ended with status " + std::to_string(ended->status) + ", signal "
                          + std::to_string(ended->signal) + "):\n" + program->stderrText()
                    : " (it is still running)");
}

Snapshot ProgramOnDesktop::settled(std::chrono::milliseconds timeout)
{
    // Parked once, before the polling, so that the pointer's leaving comes ahead of the pictures
    // compared.
    desktop->park();
    return screen::settled([this] { return clientArea(); }, timeout);
}

Snapshot ProgramOnDesktop::clientArea()
{
    Snapshot shot = desktop->snapshot(window.client);
    // Reading (1, 1) takes two columns and two rows; a smaller or empty picture is returned as it
    // came.
    if (leaveOutLastColumnAndRow && shot.width > 1 && shot.height > 1) {
        const std::uint32_t background = shot.at(1, 1);
        const auto w = static_cast<std::size_t>(shot.width);
        for (std::size_t y = 0; y < static_cast<std::size_t>(shot.height); ++y) {
            // In a 4 x 3 picture this writes indices 3, 7 and 11, and the fill below 8 to 11.
            shot.pixels[y * w + w - 1] = background;
        }
        std::fill(shot.pixels.end() - static_cast<std::ptrdiff_t>(w), shot.pixels.end(),
                  background);
    }
    return shot;
}

} // namespace session

#pragma once

// What the end-to-end tests share: a private X server with the real program on it, and ways
// to read rings back from the screen.
// GoogleTest comes before Xlib, whose None and Status macros would break its headers.
#include <gtest/gtest.h>

#include "Process.h"
#include "Program.h"
#include "Rings.h"
#include "Waiting.h"
#include "WindowManager.h"
#include "XServer.h"
#include "XSession.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;
using screen::changedElsewhere;
using screen::changedOnRing;
using screen::Point;
using screen::ringRadius;
using xharness::Geometry;
using xharness::Snapshot;

inline std::map<std::string, std::optional<std::string>>
environmentFor(const xharness::XServer& server, std::optional<std::string> scale = std::nullopt)
{
    return {{"DISPLAY", server.display()},
            {"XDG_RUNTIME_DIR", server.runtimeDir()},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"QT_SCALE_FACTOR", std::move(scale)}};
}

// The window manager that KVARNEL_X11_MANAGER names (openbox, mutter or kwin_x11), or none:
// each X11 scenario runs once on a bare server and once under each desktop's manager.
inline std::optional<xharness::WindowManager::Kind> managerToTest()
{
    const char* name = std::getenv("KVARNEL_X11_MANAGER");
    for (const auto kind :
         {xharness::WindowManager::Kind::Openbox, xharness::WindowManager::Kind::Mutter,
          xharness::WindowManager::Kind::KWin}) {
        if (name != nullptr && std::string(name) == xharness::WindowManager::nameOf(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

inline std::unique_ptr<xharness::WindowManager> startManager(const xharness::XServer& server)
{
    const auto kind = managerToTest();
    return kind ? xharness::WindowManager::start(*kind, server.display()) : nullptr;
}

class RunningProgram : public testing::Test {
protected:
    explicit RunningProgram(std::optional<std::string> scale = std::nullopt)
        : program({programPath()}, environmentFor(server, std::move(scale)))
    {
    }

    xharness::XServer server;
    // Before the program, so that its window is managed from the start, as on a desktop.
    std::unique_ptr<xharness::WindowManager> manager = startManager(server);
    xharness::XSession x{server.display()};
    xharness::Process program;
    Window window = 0;
    Geometry client;
    Snapshot blank;

    void SetUp() override
    {
        if (managerToTest() && !manager) {
            GTEST_SKIP() << std::getenv("KVARNEL_X11_MANAGER") << " is not installed";
        }
        const auto found = x.waitForWindow(title, 20s);
        if (!found) {
            const auto ended = program.waitFor(std::chrono::milliseconds(0));
            FAIL() << "no window titled " << title
                   << (ended ? " (the program ended with status " + std::to_string(ended->status)
                                   + ", signal " + std::to_string(ended->signal) + ")"
                             : " (the program is still running)");
        }
        window = *found;
        if (manager) {
            ASSERT_TRUE(x.waitForManaged(window, slowdown * 10s)) << "the manager never took it";
        }
        client = x.geometry(window);
        if (manager) {
            // A desktop's scenarios start from the active window. openbox and kwin_x11 take the
            // first press on an inactive one for themselves while they activate it, and the
            // moves right after it can miss the program.
            clickAt({2, 2});
            ASSERT_TRUE(x.waitForFocus(window, slowdown * 5s)) << "the window never became active";
        }
        // A window is mapped before its first paint, and a slow start (the sanitizer build on a
        // busy machine) can leave it empty long enough to look settled; the button shows once
        // it has painted.
        const auto deadline = std::chrono::steady_clock::now() + slowdown * 10s;
        do {
            blank = x.settledSnapshot(window, 5s);
        } while (!showsTheButton(blank) && std::chrono::steady_clock::now() < deadline);
        ASSERT_TRUE(showsTheButton(blank)) << "the window never painted its button";
    }

    // Painted: a row near the top is all background, while a row through the middle of the
    // button, at any scale, is not all one colour. An unpainted window shows black, or the root
    // window's weave, which is never one colour.
    static bool showsTheButton(const Snapshot& shot)
    {
        const int row = (296 + 16) * shot.height / 346;
        if (shot.width == 0 || !shot.contains(0, row)) {
            return false;
        }
        bool buttonRowVaries = false;
        for (int column = 1; column < shot.width; ++column) {
            if (shot.at(column, 2) != shot.at(0, 2)) {
                return false;
            }
            buttonRowVaries = buttonRowVaries || shot.at(column, row) != shot.at(0, row);
        }
        return buttonRowVaries;
    }

    void moveTo(Point p) { x.moveTo(client.x + p.x, client.y + p.y); }

    // Pressed in the corner, each move handled by the server before the next, then released.
    void stroke(const std::vector<Point>& centres)
    {
        moveTo({2, 2});
        x.button(1, true);
        x.sync();
        for (const Point& c : centres) {
            moveTo(c);
            x.sync();
        }
        x.button(1, false);
        x.sync();
    }

    // Press and release with no move in between: Qt takes it as activation, and nothing paints.
    void clickAt(Point p)
    {
        moveTo(p);
        x.button(1, true);
        x.button(1, false);
        x.sync();
    }

    // Painting may still be on its way; wait until every ring shows or time runs out.
    Snapshot waitForRings(const std::vector<Point>& centres, int minimum)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        Snapshot shot;
        do {
            shot = x.settledSnapshot(window, 2s);
            bool all = true;
            for (const Point& c : centres) {
                all = all && changedOnRing(blank, shot, c) >= minimum;
            }
            if (all) {
                break;
            }
        } while (std::chrono::steady_clock::now() < deadline);
        return shot;
    }

    testing::AssertionResult showsWithin(const Snapshot& expected,
                                         std::chrono::milliseconds timeout)
    {
        const std::string differs =
            screen::waitForPicture([this] { return x.snapshot(window); }, expected, timeout);
        return differs.empty() ? testing::AssertionSuccess()
                               : testing::AssertionFailure() << differs;
    }
};

} // namespace e2e

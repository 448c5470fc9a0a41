#pragma once

// What the end-to-end tests share: a private X server with the real program on it, and ways
// to read rings back from the screen.
// GoogleTest comes before Xlib, whose None and Status macros would break its headers.
#include <gtest/gtest.h>

#include "Process.h"
#include "Program.h"
#include "Rings.h"
#include "Waiting.h"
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
environmentFor(const std::string& display, std::optional<std::string> scale = std::nullopt)
{
    return {{"DISPLAY", display},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"QT_SCALE_FACTOR", std::move(scale)}};
}

class RunningProgram : public testing::Test {
protected:
    explicit RunningProgram(std::optional<std::string> scale = std::nullopt)
        : program({programPath()}, environmentFor(server.display(), std::move(scale)))
    {
    }

    xharness::XServer server;
    xharness::XSession x{server.display()};
    xharness::Process program;
    Window window = 0;
    Geometry client;
    Snapshot blank;

    void SetUp() override
    {
        const auto found = x.waitForWindow(title, 20s);
        ASSERT_TRUE(found) << "no window titled " << title;
        window = *found;
        client = x.geometry(window);
        blank = x.settledSnapshot(window, 5s);
    }

    void moveTo(Point p) { x.moveTo(client.x + p.x, client.y + p.y); }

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

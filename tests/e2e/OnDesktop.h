#pragma once

// The real program on one display session, shared by the tests of a run where that is safe:
// a desktop's compositor takes seconds to start, a program a fraction of one.
#include <gtest/gtest.h>

#include "Desktop.h"
#include "Process.h"
#include "Program.h"
#include "ProgramOnDesktop.h"
#include "Rings.h"
#include "Waiting.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using screen::changedElsewhere;
using screen::changedOnRing;
using screen::Point;
using screen::ringRadius;
using screen::Snapshot;
using session::Button;
using session::Key;
using session::Kind;

// The kinds of session this run covers: the one that KVARNEL_SESSION names, or all of them.
inline std::vector<Kind> kindsToRun()
{
    const char* wanted = std::getenv("KVARNEL_SESSION");
    std::vector<Kind> kinds;
    for (const Kind kind : session::everyKind) {
        if (wanted == nullptr || *wanted == '\0' || std::string(wanted) == session::nameOf(kind)) {
            kinds.push_back(kind);
        }
    }
    return kinds;
}

// One session of each kind and options for the whole run, started when a test first needs it,
// and started again after one that went wrong.
class SharedDesktops {
public:
    struct Entry {
        std::unique_ptr<session::Desktop> desktop;
        std::string unavailable; // why it cannot run here: its tests skip
        std::string failed;      // why it did not start: its tests fail
    };

    static Entry& get(Kind kind, const session::Options& options = {})
    {
        Entry& entry = all()[{kind, options}];
        if (!entry.desktop && entry.unavailable.empty() && entry.failed.empty()) {
            try {
                entry.desktop = session::start(kind, options);
            } catch (const session::Unavailable& e) {
                entry.unavailable = e.what();
            } catch (const std::exception& e) {
                entry.failed = e.what();
            }
        }
        return entry;
    }

    static void discard(Kind kind, const session::Options& options = {})
    {
        all().erase({kind, options});
    }

private:
    static std::map<std::pair<Kind, session::Options>, Entry>& all()
    {
        static std::map<std::pair<Kind, session::Options>, Entry> entries;
        return entries;
    }
};

class OnDesktop : public testing::Test, protected session::ProgramOnDesktop {
protected:
    virtual Kind kind() const = 0;

    // What the session is to be started with, such as its output's scale. Tests that ask for
    // the same share one.
    virtual session::Options options() const { return {}; }

    // Changes to the program's environment, such as a scale factor, for a fixture to give.
    virtual session::Environment extraEnvironment() const { return {}; }

    // The keyboard layout that the session has while the program starts and runs, as setxkbmap
    // takes it: a layout and its variant. None: the session's own, the US layout.
    virtual std::pair<std::string, std::string> keyboardLayout() const { return {}; }

    void SetUp() override
    {
        auto& entry = SharedDesktops::get(kind(), options());
        if (!entry.unavailable.empty()) {
            GTEST_SKIP() << session::nameOf(kind()) << ": " << entry.unavailable;
        }
        ASSERT_TRUE(entry.desktop) << session::nameOf(kind()) << " did not start: " << entry.failed;
        if (const auto [layout, variant] = keyboardLayout(); !layout.empty()) {
            const std::string why = session::lacks(kind(), session::Ability::Layouts);
            if (!why.empty()) {
                GTEST_SKIP() << session::nameOf(kind()) << ": " << why;
            }
            relaid_ = entry.desktop.get();
            ASSERT_TRUE(relaid_->keyboardLayout(layout, variant)) << "no layout " << layout;
        }
        const std::string missing =
            start(*entry.desktop, {programPath()}, extraEnvironment(), slowdown * 20s);
        ASSERT_EQ(missing, "");
        // Scenarios start from the active window, as a user's do. Some managers take the first
        // press on an inactive window for themselves while they activate it.
        ASSERT_TRUE(desktop->activate(program->pid(), slowdown * 5s))
            << "the window never became active";
        // A window can map before its first paint, and a slow start can leave it empty long
        // enough to look settled; the button shows once it has painted.
        // A desktop that finds windows on the screen, as mutter's does, can find one on a
        // loaded machine before it has settled where it goes, or part way through growing it
        // in; so it counts once two looks agree, the button painted between them.
        bool same = false;
        const bool ready = screen::poll(
            [&] {
                blank = settled(5s);
                const auto again = desktop->window(pid(), 1s);
                same = again && again->client == window.client;
                if (again) {
                    window = *again;
                }
                return same && showsTheButton(blank);
            },
            slowdown * 10s, 0ms);
        ASSERT_TRUE(ready) << (same ? "the window never painted its button"
                                    : "the window never held still");
    }

    void TearDown() override
    {
        // The next test meets the session's own layout.
        if (relaid_ != nullptr && !relaid_->keyboardLayout("us", "")) {
            ADD_FAILURE() << "the US layout did not come back";
        }
        if (desktop == nullptr) {
            return;
        }
        // Nothing a test leaves pressed or covered may reach the next one; a desktop that has
        // died, or that runs but no longer answers, throws here, and is started again for the
        // next, which would otherwise wait on it too.
        bool answers = true;
        try {
            desktop->button(Button::Left, false);
            desktop->button(Button::Right, false);
            desktop->uncover();
            desktop->sync();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the session no longer answers: " << e.what();
            answers = false;
        }
        program.reset();
        const std::string trouble = desktop->trouble();
        if (!trouble.empty()) {
            ADD_FAILURE() << trouble;
        }
        if (!trouble.empty() || !answers) {
            SharedDesktops::discard(kind(), options());
        }
    }

    // Painted: a row near the top is all background, while a row through the middle of the
    // button, at any scale, is not all one colour. An unpainted window shows black, or the
    // root window's weave, which is never one colour.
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

    // Pressed in the corner, each move handled by the server before the next, then released.
    void stroke(const std::vector<Point>& centres, Button button = Button::Left)
    {
        moveTo({2, 2});
        desktop->button(button, true);
        desktop->sync();
        for (const Point& c : centres) {
            moveTo(c);
            desktop->sync();
        }
        desktop->button(button, false);
        desktop->sync();
    }

    // Press and release with no move in between.
    void clickAt(Point p)
    {
        moveTo(p);
        desktop->button(Button::Left, true);
        desktop->button(Button::Left, false);
        desktop->sync();
    }

    // Painting may still be on its way; waits until every ring shows or time runs out.
    Snapshot waitForRings(const std::vector<Point>& centres, int minimum = 60)
    {
        return waitForRings(blank, centres, ringRadius, minimum);
    }

    // The same against `before`, for rings of `radius` in a snapshot's pixels.
    Snapshot waitForRings(const Snapshot& before, const std::vector<Point>& centres, double radius,
                          int minimum)
    {
        Snapshot shot;
        screen::poll(
            [&] {
                shot = settled(2s);
                return shot.width == before.width && shot.height == before.height
                       && std::all_of(centres.begin(), centres.end(), [&](const Point& c) {
                              return changedOnRing(before, shot, c, radius) >= minimum;
                          });
            },
            slowdown * 10s, 0ms);
        return shot;
    }

    // The window as it was at the start, or how far it is from that.
    testing::AssertionResult showsNothingNew(const Snapshot& shot) const
    {
        if (shot.width != blank.width || shot.height != blank.height) {
            return testing::AssertionFailure()
                   << "the window shows " << shot.width << "x" << shot.height << ", not "
                   << blank.width << "x" << blank.height;
        }
        int changed = 0;
        int first = -1;
        for (std::size_t i = 0; i < shot.pixels.size(); ++i) {
            if (shot.pixels[i] != blank.pixels[i]) {
                first = first < 0 ? static_cast<int>(i) : first;
                ++changed;
            }
        }
        if (changed == 0) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << changed << " pixels changed, the first at "
                                           << first % shot.width << "," << first / shot.width;
    }

    // A repaint may still be on its way, and the window may have moved or changed size on the
    // way there, so each look reads where it is and how large, as it is then.
    testing::AssertionResult showsWithin(const Snapshot& expected,
                                         std::chrono::milliseconds timeout)
    {
        desktop->park();
        const std::string differs = screen::waitForPicture(
            [this] {
                const auto now = desktop->window(pid(), 1s);
                return now ? desktop->snapshot(now->client) : Snapshot{};
            },
            expected, timeout);
        return differs.empty() ? testing::AssertionSuccess()
                               : testing::AssertionFailure() << differs;
    }

    Snapshot blank;

private:
    session::Desktop* relaid_ = nullptr;
};

// Skips the test where the session lacks what it needs, saying why.
#define KVARNEL_NEEDS(ability)                                                                     \
    do {                                                                                           \
        const std::string why = session::lacks(kind(), session::Ability::ability);                 \
        if (!why.empty()) {                                                                        \
            GTEST_SKIP() << session::nameOf(kind()) << ": " << why;                                \
        }                                                                                          \
    } while (false)

} // namespace e2e

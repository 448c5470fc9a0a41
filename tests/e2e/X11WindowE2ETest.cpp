// The window on X setups that users have and a lab forgets: a bare server that no window manager
// gives the focus on, a locale without UTF-8, screens of every depth that Xvfb offers.
#include "ExitStatus.h"
#include "OnDesktop.h"
#include "Process.h"
#include "Program.h"
#include "Properties.h"
#include "XServer.h"
#include "XSession.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace e2e;

harness::Environment userEnvironment(const x11::XServer& server)
{
    return harness::overlaid(harness::isolatedEnvironment(server.runtimeDir()),
                             {{"DISPLAY", server.display()}, {"XDG_SESSION_TYPE", "x11"}});
}

// Keys by their keycodes, as a keyboard sends them.
struct Keys {
    const char* name;
    std::vector<unsigned int> keycodes;
};

void PrintTo(const Keys& c, std::ostream* out)
{
    *out << c.name;
}

class BareServer : public testing::TestWithParam<Keys> {};

// No window manager gives the window the focus, and the pointer is off it, so nothing but the
// program can give the keys to it; no click comes first.
TEST_P(BareServer, TakesTheKeysWithoutAClick)
{
    x11::XServer server;
    x11::XSession user(server.display());
    user.moveTo(0, 0);
    user.sync();
    harness::Process program({programPath()}, userEnvironment(server),
                             harness::Process::Options{}.capturingStderr());
    const auto window = user.waitForWindowOf(program.pid(), slowdown * 20s);
    ASSERT_TRUE(window) << "no window of the program:\n" << program.stderrText();
    ASSERT_TRUE(user.waitForFocus(*window, slowdown * 5s)) << "the window never had the focus";
    const std::vector<unsigned int>& keys = GetParam().keycodes;
    for (const unsigned int key : keys) {
        user.key(key, true);
    }
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        user.key(*key, false);
    }
    user.sync();
    const auto ended = program.waitFor(slowdown * 2s);
    ASSERT_TRUE(ended) << "still running 2 s after the keys";
    EXPECT_TRUE(ended->exited) << "killed by signal " << ended->signal;
    EXPECT_EQ(ended->status, exitStatus::exitPressed);
}

INSTANTIATE_TEST_SUITE_P(Keys, BareServer,
                         testing::Values(Keys{"Return", {36}}, Keys{"AltE", {64, 26}},
                                         Keys{"Space", {65}}),
                         [](const auto& p) { return std::string(p.param.name); });

// The locale the program starts under.
struct Locale {
    const char* name;
    harness::Environment environment;
};

void PrintTo(const Locale& c, std::ostream* out)
{
    *out << c.name;
}

class LegacyName : public testing::TestWithParam<Locale> {};

// ICCCM's readers, xdotool's search by name among them, read WM_NAME as its type says.
TEST_P(LegacyName, IsTheCaptionUnderAnyLocale)
{
    x11::XServer server;
    x11::XSession user(server.display());
    harness::Process program({programPath()},
                             harness::overlaid(userEnvironment(server), GetParam().environment));
    const auto window = user.waitForWindowOf(program.pid(), slowdown * 20s);
    ASSERT_TRUE(window) << "no window of the program";
    EXPECT_EQ(x11::textOf(user.display(), *window, "WM_NAME"), title);
    EXPECT_EQ(user.title(*window), title);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LegacyName,
    testing::Values(
        Locale{"C", {{"LANG", "C"}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}}},
        Locale{"Posix", {{"LANG", "C.UTF-8"}, {"LC_ALL", "POSIX"}}},
        Locale{"CUtf8",
               {{"LANG", "C.UTF-8"}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}}},
        // Not installed: the C library takes C instead.
        Locale{"MissingRussian",
               {{"LANG", "ru_RU.UTF-8"}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}}}),
    [](const auto& p) { return std::string(p.param.name); });

// Every depth of screen that Xvfb offers and Qt can paint on, beside the usual 24 bits: the
// window shows its button, and a stroke paints whole rings and nothing else.
class ScreenDepths : public OnDesktop, public testing::WithParamInterface<int> {
protected:
    Kind kind() const override { return Kind::X11; }
    session::Options options() const override
    {
        session::Options o;
        o.depth = GetParam();
        return o;
    }
};

TEST_P(ScreenDepths, PaintRings)
{
    const std::vector<Point> centres{{60, 60}, {200, 150}, {340, 100}};
    stroke(centres);
    const Snapshot painted = waitForRings(centres);
    for (const Point& c : centres) {
        EXPECT_GE(changedOnRing(blank, painted, c), 60) << "ring at " << c.x << "," << c.y;
    }
    expectWholeRings(blank, painted, centres);
    EXPECT_EQ(changedElsewhere(blank, painted, centres), 0);
}

INSTANTIATE_TEST_SUITE_P(Bits, ScreenDepths, testing::Values(15, 16, 24, 30),
                         [](const auto& p) { return std::to_string(p.param); });

// An 8-bit screen's visuals have no image format in Qt: the window would map black, with no
// button, and never paint.
TEST(EightBitScreen, EndsAtStartSayingSo)
{
    x11::XServer server(1280, 1024, 8);
    harness::Process program({programPath()}, userEnvironment(server),
                             harness::Process::Options{}.capturingStderr());
    const auto ended = program.waitFor(slowdown * 10s);
    ASSERT_TRUE(ended) << "still running 10 s after its start";
    EXPECT_TRUE(ended->exited) << "killed by signal " << ended->signal;
    EXPECT_EQ(ended->status, exitStatus::depthUnsupported);
    EXPECT_EQ(program.stderrText(),
              "kvarnel: the X screen at DISPLAY=" + server.display()
                  + " has a depth of 8 bits, which kvarnel cannot paint on; start the X server "
                    "at a depth of 16 or 24 bits\n");
}

} // namespace

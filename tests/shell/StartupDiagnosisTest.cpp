// Every cause that keeps the window from opening, with the whole message that names it and the
// status the program ends with.
#include "StartupDiagnosis.h"

#include "ExitStatus.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kvarnel::Cause;
using kvarnel::DisplayEnvironment;
using kvarnel::QtStart;
using kvarnel::StartFacts;
using kvarnel::WaylandAnswer;
using kvarnel::X11Answer;
using WaylandKind = WaylandAnswer::Kind;
using XKind = X11Answer::Kind;

// Not in plain string order: a sort would put wayland before wayland-egl. The expected listing in
// everyPluginListed has the same sequence, so the Unknown case also pins that the names are
// printed in the order in which they were handed over.
const std::vector<std::string> everyPlugin{"eglfs",       "linuxfb", "offscreen",
                                           "wayland-egl", "wayland", "xcb"};
// Both Wayland names are gone, so asking for either wayland or wayland-egl meets a missing plugin.
// xcb stays, so where Qt chooses for itself, X11 is still a candidate and can add a cause of its
// own.
const std::vector<std::string> noWaylandPlugin{"eglfs", "linuxfb", "offscreen", "xcb"};
// Expected only in cases with Cause::pluginMissing, and then once, after the lines of all the
// causes. Nothing derives it from everyPlugin: a name added there has to be added here by hand.
const std::string everyPluginListed =
    "Available platform plugins are: eglfs, linuxfb, offscreen, wayland-egl, wayland, xcb.\n";
// Goes with noWaylandPlugin in the same way. With two causes, as in
// AskedWithoutItsPluginOrCompositor, it still comes a single time, at the very end.
const std::string noWaylandPluginListed =
    "Available platform plugins are: eglfs, linuxfb, offscreen, xcb.\n";

// The text in the middle is what the server said. It is empty here, and the message for an
// unreachable server quotes only DISPLAY.
const X11Answer xUnreachable{XKind::unreachable, "", 0};
// An X server that is up while Qt still failed: the blame then has to move from the display to the
// plugin, as AnsweredButThePluginFailed expects.
const X11Answer xAnswered{XKind::answered, "", 24};
// The path is the one that XDG_RUNTIME_DIR=/run/user/1000 and WAYLAND_DISPLAY=wayland-0 give
// together, so it has to agree with the environments built by waylandSession().
const WaylandAnswer waylandAnswered{WaylandKind::answered, "/run/user/1000/wayland-0"};
// Also handed to cases whose environment names no compositor, such as those built on x11(). There
// it is a decoy: the expected causes leave Wayland out although this socket is unreachable.
const WaylandAnswer defaultSocketMissing{WaylandKind::unreachable, "/run/user/1000/wayland-0"};

// Qt gave up, after the program's own probes of the displays answered so.
StartFacts failed(DisplayEnvironment environment, std::vector<std::string> installed, X11Answer x11,
                  WaylandAnswer wayland)
{
    // Whatever is not set below keeps its default. In particular qt.platform, qt.hasScreen and
    // qt.depth say nothing here, as Qt never got as far as a screen.
    StartFacts facts;
    facts.environment = std::move(environment);
    facts.installedPlatforms = std::move(installed);
    facts.x11 = std::move(x11);
    facts.wayland = std::move(wayland);
    facts.qt.outcome = QtStart::Outcome::failed;
    // The same text goes into every failed start, and its plugin list (xcb alone) disagrees on
    // purpose-built facts with both installed lists. Since messages are compared whole, any of it
    // turning up where a better cause is known fails the case. Only NothingToBlame expects it, cut
    // before the blank line, so that the text ends at "may fix this problem." and the list is
    // dropped.
    facts.qt.fatalText = "This application failed to start because no Qt platform plugin could "
                         "be initialized. Reinstalling the application may fix this problem.\n\n"
                         "Available platform plugins are: xcb.";
    return facts;
}

// Qt came up, so no probe answers and no installed plugins are filled in. What the verdict says
// has to come from the platform's name, its screen and depth, and the environment: EightBitScreen
// takes 8 from qt.depth and :7 from DISPLAY.
StartFacts started(DisplayEnvironment environment, std::string platform, bool screen, int depth)
{
    StartFacts facts;
    facts.environment = std::move(environment);
    facts.qt.outcome = QtStart::Outcome::started;
    facts.qt.platform = std::move(platform);
    facts.qt.hasScreen = screen;
    facts.qt.depth = depth;
    return facts;
}

// The moment before Qt is tried: only the environment is known, and qt.outcome keeps its default.
// The verdict can stop the program here or, with no status, let it go on.
StartFacts beforeStart(DisplayEnvironment environment)
{
    StartFacts facts;
    facts.environment = std::move(environment);
    return facts;
}

// Leaves waylandDisplay empty but sets the runtime directory, as in an X11 session where a default
// Wayland socket could still be looked for.
DisplayEnvironment x11(std::string display)
{
    return {.display = std::move(display), .xdgRuntimeDir = "/run/user/1000"};
}

// An empty display counts as DISPLAY not being set: waylandSession("") leads to "DISPLAY is not
// set" in the message once X11 comes under blame.
DisplayEnvironment waylandSession(std::string display)
{
    // Designated initialisers must follow the order in which DisplayEnvironment declares its
    // members, here and in the cases below; swapping two of them does not compile.
    return {.waylandDisplay = "wayland-0",
            .display = std::move(display),
            .xdgRuntimeDir = "/run/user/1000"};
}

// One row of the tables below: facts is the input to diagnose(), and the members after it are the
// verdict expected for it. The rows are aggregates, so the order of the members is the order of
// the values in each row.
struct Case {
    // Becomes the last part of the test's name, so it must be unique within its suite and made of
    // letters, digits and underscores, as GoogleTest demands. Two suites may share a name, as X11
    // and Wayland do with Unreachable.
    const char* name;
    StartFacts facts;
    // Order counts, as the vectors are compared element by element. The message has its lines in
    // the same order, with Wayland's cause before X11's where both fail.
    std::vector<Cause> causes;
    // The whole text with its final newline, or empty where there is no cause.
    std::string message;
    // Empty means that nothing stops the program. In these tables it is set exactly where causes
    // is not empty, and it is cannotStart except for the depth that cannot be painted on.
    std::optional<int> status;
    // True in the rows for pluginFailed, noScreen and qtFailed, where the program's own line
    // cannot say why Qt failed. Where the cause is known precisely, it is false.
    bool passesOnQtMessages;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it, a failing row would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// Holds no state. Each instantiation below runs the one test body over its own table under its own
// prefix, so a new row needs no new code.
class Diagnosis : public testing::TestWithParam<Case> {};

// diagnose() is handed plain facts, so no row needs a display, a compositor or a running Qt. The
// four checks are EXPECT, not ASSERT, so that one run shows every part of the verdict that
// differs.
TEST_P(Diagnosis, NamesEveryCauseInItsWholeMessageWithItsStatus)
{
    const Case& c = GetParam();
    const kvarnel::Verdict verdict = kvarnel::diagnose(c.facts);
    EXPECT_EQ(verdict.causes, c.causes);
    EXPECT_EQ(verdict.message, c.message);
    // Compares optionals: an expected nullopt matches only a verdict without a status, not one
    // whose status is 0.
    EXPECT_EQ(verdict.status, c.status);
    EXPECT_EQ(verdict.passesOnQtMessages(), c.passesOnQtMessages);
}

// Begins with the semicolon and ends with the newline, so that it fits straight after the refusal,
// whether or not the server gave a reason: "refused the connection; run kvarnel as" in
// RefusedSaidNothing.
const std::string runAsTheUser =
    "; run kvarnel as the user whose desktop it is, or set XAUTHORITY to that desktop's "
    "authority file\n";

// Only an environment that names nothing at all stops the program this early. A handed socket, a
// platform or a DISPLAY is each enough alone to let Qt try, and whether it can be reached is not
// judged yet.
INSTANTIATE_TEST_SUITE_P(
    BeforeQt, Diagnosis,
    testing::Values(
        Case{"NoDisplay",
             beforeStart({}),
             {Cause::noDisplay},
             "kvarnel: no display: set DISPLAY or WAYLAND_DISPLAY to a running desktop\n",
             exitStatus::cannotStart,
             false},
        Case{"OnlyAHandedSocket", beforeStart({.waylandSocket = "5"}), {}, "", std::nullopt, false},
        Case{"OnlyAPlatform",
             beforeStart({.qtQpaPlatform = "offscreen"}),
             {},
             "",
             std::nullopt,
             false},
        Case{"OnlyX11", beforeStart(x11(":0")), {}, "", std::nullopt, false}),
    [](const auto& p) { return std::string(p.param.name); });

// The platform's name is read without regard to case and without its options, so "XCB:nograb" is
// blamed as xcb. A missing DISPLAY is told apart from a server that does not answer: the first
// gives xUnset, the second xUnreachable. Of the depths, 8 ends the program with a status of its
// own, while 15, 16, 24 and 30 pass, although the message recommends just 16 or 24.
INSTANTIATE_TEST_SUITE_P(
    X11, Diagnosis,
    testing::Values(
        Case{"Unreachable",
             failed(x11(":4093"), everyPlugin, xUnreachable, defaultSocketMissing),
             {Cause::xUnreachable},
             "kvarnel: cannot connect to the X server at DISPLAY=:4093; is the desktop running?\n",
             exitStatus::cannotStart,
             false},
        Case{"RefusedWithoutACookie",
             failed(x11(":5"), everyPlugin,
                    {XKind::refused,
                     "Authorization required, but no authorization protocol "
                     "specified",
                     0},
                    defaultSocketMissing),
             {Cause::xRefused},
             "kvarnel: the X server at DISPLAY=:5 refused the connection: Authorization "
             "required, but no authorization protocol specified"
                 + runAsTheUser,
             exitStatus::cannotStart,
             false},
        Case{"RefusedSaidNothing",
             failed(x11(":5"), everyPlugin, {XKind::refused, "", 0}, defaultSocketMissing),
             {Cause::xRefused},
             "kvarnel: the X server at DISPLAY=:5 refused the connection" + runAsTheUser,
             exitStatus::cannotStart,
             false},
        Case{"AskedWithOptionsInCapitals",
             failed({.qtQpaPlatform = "XCB:nograb", .display = ":4093"}, everyPlugin, xUnreachable,
                    defaultSocketMissing),
             {Cause::xUnreachable},
             "kvarnel: cannot connect to the X server at DISPLAY=:4093; is the desktop running?\n",
             exitStatus::cannotStart,
             false},
        Case{"AskedWithoutDisplay",
             failed({.qtQpaPlatform = "xcb"}, everyPlugin, {}, defaultSocketMissing),
             {Cause::xUnset},
             "kvarnel: cannot connect to an X server: DISPLAY is not set\n",
             exitStatus::cannotStart,
             false},
        Case{"AnsweredButThePluginFailed",
             failed({.qtQpaPlatform = "xcb", .display = ":0"}, everyPlugin, xAnswered,
                    defaultSocketMissing),
             {Cause::pluginFailed},
             "kvarnel: the Qt platform plugin \"xcb\" was found but cannot be loaded "
             "(DISPLAY=:0)\n",
             exitStatus::cannotStart,
             true},
        Case{"EightBitScreen",
             started(x11(":7"), "xcb", true, 8),
             {Cause::depthUnsupported},
             "kvarnel: the X screen at DISPLAY=:7 has a depth of 8 bits, which kvarnel cannot "
             "paint on; start the X server at a depth of 16 or 24 bits\n",
             exitStatus::depthUnsupported,
             false},
        Case{"FifteenBitScreen", started(x11(":7"), "xcb", true, 15), {}, "", std::nullopt, false},
        Case{"SixteenBitScreen", started(x11(":7"), "xcb", true, 16), {}, "", std::nullopt, false},
        Case{"TwentyFourBitScreen",
             started(x11(":7"), "xcb", true, 24),
             {},
             "",
             std::nullopt,
             false},
        Case{"ThirtyBitScreen", started(x11(":7"), "xcb", true, 30), {}, "", std::nullopt, false}),
    [](const auto& p) { return std::string(p.param.name); });

// A missing plugin and an unreachable compositor are both reported, so that the user does not mend
// one only to meet the other. A WAYLAND_DISPLAY that is an absolute path needs no XDG_RUNTIME_DIR.
// In NoRuntimeDir and UnreachableByItsPath DISPLAY is unset too, yet xUnset is not expected; it is
// expected beside a missing Wayland plugin in the OwnChoice table.
INSTANTIATE_TEST_SUITE_P(
    Wayland, Diagnosis,
    testing::Values(
        Case{"AskedWithoutItsPlugin",
             failed({.qtQpaPlatform = "wayland",
                     .waylandDisplay = "wayland-0",
                     .xdgRuntimeDir = "/run/user/1000"},
                    noWaylandPlugin, {}, waylandAnswered),
             {Cause::pluginMissing},
             "kvarnel: the Qt platform plugin \"wayland\" is not installed "
             "(QT_QPA_PLATFORM=wayland); install qt6-wayland\n"
                 + noWaylandPluginListed,
             exitStatus::cannotStart,
             false},
        Case{"AskedWithoutItsPluginOrCompositor",
             failed({.qtQpaPlatform = "wayland-egl",
                     .waylandDisplay = "wayland-0",
                     .xdgRuntimeDir = "/run/user/1000"},
                    noWaylandPlugin, {}, defaultSocketMissing),
             {Cause::pluginMissing, Cause::waylandUnreachable},
             "kvarnel: the Qt platform plugin \"wayland-egl\" is not installed "
             "(QT_QPA_PLATFORM=wayland-egl); install qt6-wayland\n"
             "kvarnel: cannot connect to the Wayland compositor at /run/user/1000/wayland-0 "
             "(WAYLAND_DISPLAY=wayland-0); is the desktop running?\n"
                 + noWaylandPluginListed,
             exitStatus::cannotStart,
             false},
        Case{"Unreachable",
             failed({.qtQpaPlatform = "wayland",
                     .waylandDisplay = "kvarnel-nowhere",
                     .xdgRuntimeDir = "/run/user/1000"},
                    everyPlugin, {}, {WaylandKind::unreachable, "/run/user/1000/kvarnel-nowhere"}),
             {Cause::waylandUnreachable},
             "kvarnel: cannot connect to the Wayland compositor at "
             "/run/user/1000/kvarnel-nowhere (WAYLAND_DISPLAY=kvarnel-nowhere); is the desktop "
             "running?\n",
             exitStatus::cannotStart,
             false},
        Case{"UnreachableByItsPath",
             failed({.waylandDisplay = "/tmp/kvarnel-compositor"}, everyPlugin, {},
                    {WaylandKind::unreachable, "/tmp/kvarnel-compositor"}),
             {Cause::waylandUnreachable},
             "kvarnel: cannot connect to the Wayland compositor at /tmp/kvarnel-compositor "
             "(WAYLAND_DISPLAY=/tmp/kvarnel-compositor); is the desktop running?\n",
             exitStatus::cannotStart,
             false},
        Case{"NoRuntimeDir",
             failed({.waylandDisplay = "wayland-0"}, everyPlugin, {},
                    {WaylandKind::noRuntimeDir, ""}),
             {Cause::noRuntimeDir},
             "kvarnel: cannot find the Wayland compositor's socket (WAYLAND_DISPLAY=wayland-0): "
             "XDG_RUNTIME_DIR is not set\n",
             exitStatus::cannotStart,
             false},
        Case{"NoRuntimeDirAndAnUnreachableX",
             failed({.waylandDisplay = "wayland-0", .display = ":4093"}, everyPlugin, xUnreachable,
                    {WaylandKind::noRuntimeDir, ""}),
             {Cause::noRuntimeDir, Cause::xUnreachable},
             "kvarnel: cannot find the Wayland compositor's socket (WAYLAND_DISPLAY=wayland-0): "
             "XDG_RUNTIME_DIR is not set\n"
             "kvarnel: cannot connect to the X server at DISPLAY=:4093; is the desktop running?\n",
             exitStatus::cannotStart,
             false},
        Case{
            "HandedASocketThatIsClosed",
            failed({.waylandSocket = "99"}, everyPlugin, {}, {WaylandKind::handedSocketClosed, ""}),
            {Cause::handedSocketClosed},
            "kvarnel: cannot connect to the Wayland compositor: WAYLAND_SOCKET=99 is no open "
            "socket\n",
            exitStatus::cannotStart,
            false},
        Case{"HandedAnOpenSocketButThePluginFailed",
             failed({.waylandSocket = "5"}, everyPlugin, {}, {WaylandKind::answered, ""}),
             {Cause::pluginFailed},
             "kvarnel: the Qt platform plugin \"wayland\" was found but cannot be loaded\n",
             exitStatus::cannotStart,
             true},
        Case{"StartedWithItsScreen",
             started(waylandSession(""), "wayland", true, 32),
             {},
             "",
             std::nullopt,
             false}),
    [](const auto& p) { return std::string(p.param.name); });

// Qt's own choice, told nothing: Wayland where the session names a compositor, then X11.
INSTANTIATE_TEST_SUITE_P(
    OwnChoice, Diagnosis,
    testing::Values(
        Case{"WaylandDesktopWithoutItsPluginOrX",
             failed(waylandSession(""), noWaylandPlugin, {}, waylandAnswered),
             {Cause::pluginMissing, Cause::xUnset},
             "kvarnel: the Qt platform plugin \"wayland\" is not installed; install qt6-wayland\n"
             "kvarnel: cannot connect to an X server: DISPLAY is not set\n"
                 + noWaylandPluginListed,
             exitStatus::cannotStart,
             false},
        Case{"WaylandDesktopWithoutItsPluginAndAnUnreachableX",
             failed(waylandSession(":4093"), noWaylandPlugin, xUnreachable, waylandAnswered),
             {Cause::pluginMissing, Cause::xUnreachable},
             "kvarnel: the Qt platform plugin \"wayland\" is not installed; install qt6-wayland\n"
             "kvarnel: cannot connect to the X server at DISPLAY=:4093; is the desktop running?\n"
                 + noWaylandPluginListed,
             exitStatus::cannotStart,
             false},
        Case{"WaylandAndXBothDown",
             failed(waylandSession(":4093"), everyPlugin, xUnreachable, defaultSocketMissing),
             {Cause::waylandUnreachable, Cause::xUnreachable},
             "kvarnel: cannot connect to the Wayland compositor at /run/user/1000/wayland-0 "
             "(WAYLAND_DISPLAY=wayland-0); is the desktop running?\n"
             "kvarnel: cannot connect to the X server at DISPLAY=:4093; is the desktop running?\n",
             exitStatus::cannotStart,
             false},
        // No variable names a compositor, so the Wayland socket that Qt looked for unasked is
        // not to blame.
        Case{"X11SessionWithoutWaylandPlugin",
             failed(x11(":4093"), noWaylandPlugin, xUnreachable, defaultSocketMissing),
             {Cause::xUnreachable},
             "kvarnel: cannot connect to the X server at DISPLAY=:4093; is the desktop running?\n",
             exitStatus::cannotStart,
             false}),
    [](const auto& p) { return std::string(p.param.name); });

// What was asked for by name limits the blame: Unknown has an unreachable X server, but only
// nosuch was asked for, so X goes unmentioned. A list such as "wayland;xcb" gets one line for each
// plugin, in its order. Options are cut from the plugin's name but kept where the variable is
// quoted, as with linuxfb:fb=/dev/fb7. ";" names no plugin at all, which leaves Qt's own text as
// the last resort.
INSTANTIATE_TEST_SUITE_P(
    OtherPlugins, Diagnosis,
    testing::Values(
        Case{"Unknown",
             failed({.qtQpaPlatform = "nosuch", .display = ":4093"}, everyPlugin, xUnreachable,
                    defaultSocketMissing),
             {Cause::pluginMissing},
             "kvarnel: the Qt platform plugin \"nosuch\" is not installed "
             "(QT_QPA_PLATFORM=nosuch)\n"
                 + everyPluginListed,
             exitStatus::cannotStart,
             false},
        Case{"FirstOfTwoMissingAndTheOtherRefused",
             failed({.qtQpaPlatform = "wayland;xcb",
                     .waylandDisplay = "wayland-0",
                     .display = ":5",
                     .xdgRuntimeDir = "/run/user/1000"},
                    noWaylandPlugin, {XKind::refused, "Invalid MIT-MAGIC-COOKIE-1 key", 0},
                    waylandAnswered),
             {Cause::pluginMissing, Cause::xRefused},
             "kvarnel: the Qt platform plugin \"wayland\" is not installed "
             "(QT_QPA_PLATFORM=wayland;xcb); install qt6-wayland\n"
             "kvarnel: the X server at DISPLAY=:5 refused the connection: Invalid "
             "MIT-MAGIC-COOKIE-1 key"
                 + runAsTheUser + noWaylandPluginListed,
             exitStatus::cannotStart,
             false},
        Case{
            "FoundButFailed",
            failed({.qtQpaPlatform = "linuxfb:fb=/dev/fb7"}, everyPlugin, {}, defaultSocketMissing),
            {Cause::pluginFailed},
            "kvarnel: the Qt platform plugin \"linuxfb\" was found but cannot be loaded "
            "(QT_QPA_PLATFORM=linuxfb:fb=/dev/fb7)\n",
            exitStatus::cannotStart,
            true},
        Case{"StartedWithoutAScreen",
             started({.qtQpaPlatform = "linuxfb"}, "linuxfb", false, 0),
             {Cause::noScreen},
             "kvarnel: the Qt platform plugin \"linuxfb\" started but found no screen "
             "(QT_QPA_PLATFORM=linuxfb)\n",
             exitStatus::cannotStart,
             true},
        // A screen of any depth will do where the plugin is not X11's.
        Case{"StartedWithAScreen",
             started({.qtQpaPlatform = "vnc"}, "vnc", true, 8),
             {},
             "",
             std::nullopt,
             false},
        Case{"NothingToBlame",
             failed({.qtQpaPlatform = ";"}, everyPlugin, {}, defaultSocketMissing),
             {Cause::qtFailed},
             "kvarnel: This application failed to start because no Qt platform plugin could be "
             "initialized. Reinstalling the application may fix this problem. "
             "(QT_QPA_PLATFORM=;)\n",
             exitStatus::cannotStart,
             true}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace

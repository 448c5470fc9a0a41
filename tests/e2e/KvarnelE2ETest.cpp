// Starts of the real program that Qt has something to say about: where no window can open, and
// where one opens despite a warning.
#include "Desktop.h"
#include "ExitStatus.h"
#include "OnDesktop.h"
#include "Process.h"
#include "Program.h"
#include "RuntimeDir.h"

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using namespace e2e;
namespace fs = std::filesystem;

// Ways to start where the window cannot open: no display, an unreachable one, or no plugin for
// the platform. Each must end with status 1 and a short message that names the cause, never
// with Qt's abort and a core dump.
struct NoDisplayCase {
    const char* name;
    std::map<std::string, std::optional<std::string>> environment;
    bool withoutWaylandPlugin;        // as if qt6-wayland were not installed
    std::vector<std::string> sayings; // each must be in what it prints
    int lines;
};

void PrintTo(const NoDisplayCase& c, std::ostream* out)
{
    *out << c.name;
}

// A copy of the program beside a qt.conf whose plugins are the installed ones less Wayland's.
class WaylandlessCopy {
public:
    WaylandlessCopy()
    {
        const fs::path platforms = dir_.path / "plugins" / "platforms";
        fs::create_directories(platforms);
        for (const auto& plugin : fs::directory_iterator(KVARNEL_QT_PLATFORMS_DIR)) {
            if (plugin.path().filename().string().find("wayland") == std::string::npos) {
                fs::create_symlink(plugin.path(), platforms / plugin.path().filename());
            }
        }
        std::ofstream(dir_.path / "qt.conf")
            << "[Paths]\nPlugins=" << (dir_.path / "plugins").string() << "\n";
        fs::copy_file(programPath(), program());
    }

    std::string program() const { return (dir_.path / "kvarnel").string(); }

private:
    struct TempDir {
        fs::path path;
        TempDir()
        {
            std::string name = (fs::temp_directory_path() / "kvarnel-qtconf-XXXXXX").string();
            path = mkdtemp(name.data());
        }
        ~TempDir() { fs::remove_all(path); }
    } dir_;
};

class NoDisplayTest : public testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayTest, FailsWithStatusOneAndAShortMessage)
{
    const NoDisplayCase& c = GetParam();
    const harness::RuntimeDir runtime;
    const harness::Environment environment =
        harness::overlaid(harness::isolatedEnvironment(runtime.path()), c.environment);
    std::optional<WaylandlessCopy> copy;
    if (c.withoutWaylandPlugin) {
        copy.emplace();
    }
    harness::Process program({copy ? copy->program() : programPath()}, environment,
                             harness::Process::Options{}.capturingStderr());
    const auto ended = program.waitFor(slowdown * 10s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exited) << "killed by signal " << ended->signal;
    EXPECT_EQ(ended->status, exitStatus::cannotStart);
    const std::string text = program.stderrText();
    for (const std::string& saying : c.sayings) {
        EXPECT_NE(text.find(saying), std::string::npos) << "no \"" << saying << "\" in:\n" << text;
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.lines) << text;
}

const std::string pluginList = "\nAvailable platform plugins are: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, NoDisplayTest,
    testing::Values(
        NoDisplayCase{"unset", {}, false, {"kvarnel: no display"}, 1},
        NoDisplayCase{"unreachable",
                      {{"DISPLAY", ":4093"}},
                      false,
                      {"kvarnel: cannot connect to the display (DISPLAY=:4093)"},
                      1},
        NoDisplayCase{
            "unknownPlugin",
            {{"DISPLAY", ":4093"}, {"QT_QPA_PLATFORM", "nosuch"}},
            false,
            {"kvarnel: the Qt platform plugin \"nosuch\" is not installed", pluginList, "xcb"},
            2},
        NoDisplayCase{
            "waylandWithoutItsPlugin",
            {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}},
            true,
            {"kvarnel: the Qt platform plugin \"wayland\" is not installed", pluginList, "xcb"},
            2},
        // A Wayland desktop without Xwayland, where Qt has no plugin for either way in.
        NoDisplayCase{"waylandDesktopWithoutItsPluginOrX",
                      {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
                      true,
                      {"kvarnel: cannot connect to the display (WAYLAND_DISPLAY=wayland-0): the "
                       "Qt platform plugin \"wayland\" is not installed (install qt6-wayland), "
                       "and there is no X server to fall back on",
                       pluginList, "xcb"},
                      2},
        // A compositor that starts its client hands it a socket, and names no display.
        NoDisplayCase{"handedABrokenSocket",
                      {{"WAYLAND_SOCKET", "99"}},
                      false,
                      {"kvarnel: cannot connect to the display (WAYLAND_SOCKET=99)"},
                      1},
        NoDisplayCase{"waylandUnreachable",
                      {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "kvarnel-nowhere"}},
                      false,
                      {"kvarnel: cannot connect to the display (QT_QPA_PLATFORM=wayland "
                       "WAYLAND_DISPLAY=kvarnel-nowhere)"},
                      1}),
    [](const auto& param) { return std::string(param.param.name); });

// Ways to start that Qt warns about but that still open the window. While the application is
// built its messages are held back for a failed start to explain; a start that succeeds must
// still pass them on, word for word.
struct WarnedStartCase {
    const char* name;
    std::map<std::string, std::optional<std::string>> environment;
    std::string warning;
};

void PrintTo(const WarnedStartCase& c, std::ostream* out)
{
    *out << c.name;
}

class WarnedStartTest : public testing::TestWithParam<WarnedStartCase> {};

TEST_P(WarnedStartTest, OpensTheWindowAndKeepsQtsWarning)
{
    const WarnedStartCase& c = GetParam();
    const auto desktop = session::start(session::Kind::X11);
    auto environment = desktop->programEnvironment();
    for (const auto& [name, value] : c.environment) {
        environment[name] = value;
    }
    harness::Process program({programPath()}, environment,
                             harness::Process::Options{}.capturingStderr());
    ASSERT_TRUE(desktop->window(program.pid(), slowdown * 20s)) << "no window of the program";
    ASSERT_TRUE(desktop->close(program.pid()));
    const auto ended = program.waitFor(slowdown * 5s);
    ASSERT_TRUE(ended) << "still running after the close request";
    EXPECT_TRUE(ended->exited) << "killed by signal " << ended->signal;
    EXPECT_EQ(ended->status, 0);
    const std::string text = program.stderrText();
    EXPECT_NE(text.find(c.warning), std::string::npos) << "no \"" << c.warning << "\" in:\n"
                                                       << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WarnedStartTest,
    testing::Values(WarnedStartCase{"unknownScaleRounding",
                                    {{"QT_SCALE_FACTOR_ROUNDING_POLICY", "Bogus"}},
                                    "Unknown scale factor rounding policy: Bogus"},
                    WarnedStartCase{"unknownStyle",
                                    {{"QT_STYLE_OVERRIDE", "nosuch"}},
                                    "QApplication: invalid style override 'nosuch' passed"}),
    [](const auto& param) { return std::string(param.param.name); });

// The program takes no command line, so none of Qt's own options, which QApplication takes
// from the arguments it is given, may change a thing: the window opens as it always does.
struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const ArgumentsCase& c, std::ostream* out)
{
    *out << c.name;
}

class ArgumentsTest : public OnDesktop, public testing::WithParamInterface<ArgumentsCase> {
protected:
    Kind kind() const override { return Kind::X11; }
};

TEST_P(ArgumentsTest, ChangeNothing)
{
    // The window as it opens with no arguments, active, is the one to match.
    const session::Window plain = window;
    program.reset();
    std::vector<std::string> argv{programPath()};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    session::ProgramOnDesktop given;
    ASSERT_EQ(given.start(*desktop, argv, {}, slowdown * 20s), "");
    EXPECT_EQ(given.window.client, plain.client);
    EXPECT_EQ(given.window.title, plain.title);
    ASSERT_TRUE(desktop->activate(given.pid(), slowdown * 5s));
    EXPECT_EQ(screen::waitForPicture([&] { return given.snapshot(); }, blank, slowdown * 5s), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgumentsTest,
                         testing::Values(ArgumentsCase{"platform", {"-platform", "offscreen"}},
                                         ArgumentsCase{"display", {"-display", ":4093"}},
                                         ArgumentsCase{"geometry", {"-geometry", "200x150+5+5"}},
                                         ArgumentsCase{"style", {"-style", "windows"}},
                                         ArgumentsCase{"title", {"-title", "other"}}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace

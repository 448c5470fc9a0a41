// The real program on a real X server, driven through XTest as a user would drive it.
#include "ExitStatus.h"
#include "RunningProgram.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using namespace e2e;
namespace fs = std::filesystem;

TEST_F(RunningProgram, OpensWithTheDesignedLayout)
{
    EXPECT_EQ(client.x, 215);
    EXPECT_EQ(client.y, 113);
    EXPECT_EQ(client.width, 402);
    EXPECT_EQ(client.height, 346);
}

TEST_F(RunningProgram, AStrokePaintsAtEveryMoveAndNothingElse)
{
    const std::vector<Point> centres = loopingStroke();
    stroke(centres);
    // Moves after the release must not paint.
    moveTo({30, 320});
    moveTo({380, 320});
    x.sync();

    const Snapshot painted = waitForRings(centres, 60);
    expectTheStroke(blank, painted, centres);
    if (const char* path = std::getenv("KVARNEL_PICTURE")) {
        EXPECT_TRUE(xharness::savePng(painted, path));
    }
}

TEST_F(RunningProgram, ABurstSentInOneFlushPaintsEveryRing)
{
    // Rings 30 px apart cannot touch, so each one that is missing shows as its own gap.
    std::vector<Point> centres;
    for (int row = 0; row < 9; ++row) {
        for (int column = 0; column < 13; ++column) {
            centres.push_back({18 + 30 * column, 18 + 30 * row});
        }
    }
    moveTo({2, 2});
    x.button(1, true);
    x.sync();
    for (const Point& c : centres) {
        moveTo(c);
    }
    x.button(1, false);
    x.flush();

    const Snapshot painted = waitForRings(centres, 60);
    int missing = 0;
    for (const Point& c : centres) {
        missing += changedOnRing(blank, painted, c) >= 60 ? 0 : 1;
    }
    EXPECT_EQ(missing, 0) << "of " << centres.size() << " rings";
    expectWholeRings(blank, painted, centres);
    EXPECT_EQ(changedElsewhere(blank, painted, centres), 0);
    std::size_t checked = 0;
    const auto wrong =
        screen::wrongColours(painted, centres, 0, golden::Sequence(centres.size()), &checked);
    EXPECT_TRUE(wrong.empty()) << screen::describe(wrong);
    EXPECT_EQ(checked, centres.size());
}

TEST_F(RunningProgram, ThePictureSurvivesBeingCovered)
{
    moveTo({2, 2});
    x.button(1, true);
    for (const Point& c : std::vector<Point>{{100, 100}, {200, 150}, {300, 100}}) {
        moveTo(c);
    }
    x.button(1, false);
    x.sync();
    const Snapshot painted = waitForRings({{100, 100}, {200, 150}, {300, 100}}, 60);

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(x.display(), DefaultScreen(x.display()));
    const Window cover =
        XCreateWindow(x.display(), DefaultRootWindow(x.display()), client.x - 10, client.y - 10,
                      static_cast<unsigned int>(client.width + 20),
                      static_cast<unsigned int>(client.height + 20), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(x.display(), cover);
    x.sync();
    std::this_thread::sleep_for(200ms);
    XDestroyWindow(x.display(), cover);
    x.sync();

    EXPECT_TRUE(showsWithin(painted, slowdown * 5s));
}

enum class Ending { ExitClicked, AltE, ReturnOnExit, CloseRequested };

class EndingTest : public RunningProgram, public testing::WithParamInterface<Ending> {};

TEST_P(EndingTest, EndsWithStatusZeroWithinASecond)
{
    moveTo({2, 2});
    x.button(1, true);
    moveTo({100, 100});
    x.button(1, false);
    x.sync();
    switch (GetParam()) {
    case Ending::ExitClicked:
        clickAt({168 + 32, 296 + 16});
        break;
    case Ending::AltE:
        clickAt({50, 200});
        ASSERT_TRUE(x.waitForFocus(window, 5s)) << "the click did not give the window the focus";
        x.key(XK_Alt_L, true);
        x.key(XK_e, true);
        x.key(XK_e, false);
        x.key(XK_Alt_L, false);
        break;
    case Ending::ReturnOnExit:
        // Exit holds the focus from the start; the click only makes the window active.
        clickAt({50, 200});
        ASSERT_TRUE(x.waitForFocus(window, 5s)) << "the click did not give the window the focus";
        x.key(XK_Return, true);
        x.key(XK_Return, false);
        break;
    case Ending::CloseRequested:
        x.sendDeleteWindow(window);
        break;
    }
    x.sync();
    const auto ended = program.waitFor(slowdown * 1s);
    ASSERT_TRUE(ended) << "still running " << slowdown << " s later";
    EXPECT_TRUE(ended->exited);
    EXPECT_EQ(ended->status, GetParam() == Ending::CloseRequested ? exitStatus::windowClosed
                                                                  : exitStatus::exitPressed);
}

INSTANTIATE_TEST_SUITE_P(Ways, EndingTest,
                         testing::Values(Ending::ExitClicked, Ending::AltE, Ending::ReturnOnExit,
                                         Ending::CloseRequested));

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
    const xharness::RuntimeDir runtime;
    std::map<std::string, std::optional<std::string>> environment{
        {"XDG_RUNTIME_DIR", runtime.path()},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"QT_QPA_PLATFORM", std::nullopt},
        {"XDG_SESSION_TYPE", std::nullopt}};
    for (const auto& [name, value] : c.environment) {
        environment[name] = value;
    }
    std::optional<WaylandlessCopy> copy;
    if (c.withoutWaylandPlugin) {
        copy.emplace();
    }
    xharness::Process program({copy ? copy->program() : programPath()}, environment, -1, true);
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
    xharness::XServer server;
    xharness::XSession x{server.display()};
    auto environment = environmentFor(server);
    for (const auto& [name, value] : c.environment) {
        environment[name] = value;
    }
    xharness::Process program({programPath()}, environment, -1, true);
    const auto window = x.waitForWindow(title, slowdown * 20s);
    ASSERT_TRUE(window) << "no window titled " << title;
    x.sendDeleteWindow(*window);
    x.sync();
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

} // namespace

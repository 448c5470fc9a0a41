// Starts of the real program: where no window can open, where the X server refuses it, where
// one opens despite Qt's warning, and where one opens with nothing to say.
#include "Compositor.h"
#include "Desktop.h"
#include "ExitStatus.h"
#include "Files.h"
#include "OnDesktop.h"
#include "Process.h"
#include "Program.h"
#include "RuntimeDir.h"
#include "Waiting.h"
#include "XServer.h"
#include "XSession.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using namespace e2e;
namespace fs = std::filesystem;

// Ways to start where the window cannot open: no display, an unreachable one, no plugin for
// the platform, or one that finds no screen. Each ends with status 1 and the program's own
// lines, each naming a cause, never with Qt's abort and a core dump; nothing that Qt or its
// libraries said of the platforms they tried comes before them.
struct NoDisplayCase {
    const char* name;
    std::map<std::string, std::optional<std::string>> environment;
    bool withoutWaylandPlugin; // as if qt6-wayland were not installed
    // What it prints, line by line; "{runtime}" stands for its runtime directory, and a line
    // ending in "..." for any line that begins so.
    std::vector<std::string> lines;
    // Qt's own lines may come first, where they tell why a plugin that started did not do.
    bool afterQtsOwn = false;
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

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Whether `said` is, line for line, what `expected` says, its last lines only where Qt's own may
// come first.
testing::AssertionResult saysExactly(const std::string& said, std::vector<std::string> expected,
                                     const std::string& runtime, bool afterQtsOwn)
{
    std::vector<std::string> lines = linesOf(said);
    if (!said.empty() && said.back() != '\n') {
        return testing::AssertionFailure() << "the last line has no newline:\n" << said;
    }
    if (afterQtsOwn && lines.size() > expected.size()) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(expected.size()));
    }
    bool same = lines.size() == expected.size();
    for (std::size_t i = 0; same && i < lines.size(); ++i) {
        std::string& want = expected[i];
        for (std::size_t at; (at = want.find("{runtime}")) != std::string::npos;) {
            want.replace(at, 9, runtime);
        }
        const bool prefix = want.size() >= 3 && want.compare(want.size() - 3, 3, "...") == 0;
        same = prefix ? lines[i].rfind(want.substr(0, want.size() - 3), 0) == 0 : lines[i] == want;
    }
    if (same) {
        return testing::AssertionSuccess();
    }
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "said:\n" << said << "expected:\n";
    for (const std::string& line : expected) {
        failure << line << "\n";
    }
    return failure;
}

class NoDisplayTest : public testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayTest, FailsWithStatusOneAndItsOwnLines)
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
    EXPECT_TRUE(saysExactly(program.stderrText(), c.lines, runtime.path(), c.afterQtsOwn));
}

const std::string pluginList = "Available platform plugins are: ...";
const std::string isTheDesktopRunning = "; is the desktop running?";

INSTANTIATE_TEST_SUITE_P(
    Cases, NoDisplayTest,
    testing::Values(
        NoDisplayCase{"unset",
                      {},
                      false,
                      {"kvarnel: no display: set DISPLAY or WAYLAND_DISPLAY to a running desktop"}},
        NoDisplayCase{
            "unreachable",
            {{"DISPLAY", ":4093"}},
            false,
            {"kvarnel: cannot connect to the X server at DISPLAY=:4093" + isTheDesktopRunning}},
        NoDisplayCase{"unknownPlugin",
                      {{"DISPLAY", ":4093"}, {"QT_QPA_PLATFORM", "nosuch"}},
                      false,
                      {"kvarnel: the Qt platform plugin \"nosuch\" is not installed "
                       "(QT_QPA_PLATFORM=nosuch)",
                       pluginList}},
        NoDisplayCase{"waylandWithoutItsPlugin",
                      {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}},
                      true,
                      {"kvarnel: the Qt platform plugin \"wayland\" is not installed "
                       "(QT_QPA_PLATFORM=wayland); install qt6-wayland",
                       "kvarnel: cannot connect to the Wayland compositor at {runtime}/wayland-0 "
                       "(WAYLAND_DISPLAY=wayland-0)"
                           + isTheDesktopRunning,
                       pluginList}},
        // A Wayland desktop without Xwayland, where Qt has no plugin for either way in.
        NoDisplayCase{"waylandDesktopWithoutItsPluginOrX",
                      {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
                      true,
                      {"kvarnel: the Qt platform plugin \"wayland\" is not installed; install "
                       "qt6-wayland",
                       "kvarnel: cannot connect to the Wayland compositor at {runtime}/wayland-0 "
                       "(WAYLAND_DISPLAY=wayland-0)"
                           + isTheDesktopRunning,
                       "kvarnel: cannot connect to an X server: DISPLAY is not set", pluginList}},
        // The same, its DISPLAY naming an X server that is not there.
        NoDisplayCase{
            "waylandDesktopWithoutItsPluginAndX",
            {{"WAYLAND_DISPLAY", "wayland-0"},
             {"XDG_SESSION_TYPE", "wayland"},
             {"DISPLAY", ":4093"}},
            true,
            {"kvarnel: the Qt platform plugin \"wayland\" is not installed; install "
             "qt6-wayland",
             "kvarnel: cannot connect to the Wayland compositor at {runtime}/wayland-0 "
             "(WAYLAND_DISPLAY=wayland-0)"
                 + isTheDesktopRunning,
             "kvarnel: cannot connect to the X server at DISPLAY=:4093" + isTheDesktopRunning,
             pluginList}},
        // libwayland and Qt complain of the runtime directory themselves, each in its words.
        NoDisplayCase{"waylandWithoutRuntimeDir",
                      {{"WAYLAND_DISPLAY", "wayland-0"},
                       {"XDG_SESSION_TYPE", "wayland"},
                       {"XDG_RUNTIME_DIR", std::nullopt}},
                      false,
                      {"kvarnel: cannot find the Wayland compositor's socket "
                       "(WAYLAND_DISPLAY=wayland-0): XDG_RUNTIME_DIR is not set"}},
        NoDisplayCase{
            "waylandWithoutRuntimeDirNorX",
            {{"WAYLAND_DISPLAY", "wayland-0"},
             {"XDG_SESSION_TYPE", "wayland"},
             {"XDG_RUNTIME_DIR", std::nullopt},
             {"DISPLAY", ":4093"}},
            false,
            {"kvarnel: cannot find the Wayland compositor's socket "
             "(WAYLAND_DISPLAY=wayland-0): XDG_RUNTIME_DIR is not set",
             "kvarnel: cannot connect to the X server at DISPLAY=:4093" + isTheDesktopRunning}},
        // A compositor that starts its client hands it a socket, and names no display.
        NoDisplayCase{"handedABrokenSocket",
                      {{"WAYLAND_SOCKET", "99"}},
                      false,
                      {"kvarnel: cannot connect to the Wayland compositor: WAYLAND_SOCKET=99 is "
                       "no open socket"}},
        NoDisplayCase{"waylandUnreachable",
                      {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "kvarnel-nowhere"}},
                      false,
                      {"kvarnel: cannot connect to the Wayland compositor at "
                       "{runtime}/kvarnel-nowhere (WAYLAND_DISPLAY=kvarnel-nowhere)"
                       + isTheDesktopRunning}},
        // No framebuffer there; Qt's own lines say what linuxfb made of that.
        NoDisplayCase{"linuxfbWithoutAFramebuffer",
                      {{"QT_QPA_PLATFORM", "linuxfb:fb=/dev/kvarnel-no-such-fb"}},
                      false,
                      {"kvarnel: the Qt platform plugin \"linuxfb\" ..."},
                      true}),
    [](const auto& param) { return std::string(param.param.name); });

// An X server that lets in only those who show its cookie, as every desktop's does; a user
// that holds none, or a wrong one, or another user's session (as under sudo) is refused.
struct RefusedCase {
    const char* name;
    // The client's authority: its file, as "none" for a missing one, "wrong" for a wrong
    // cookie, "right" for the server's own; or its HOME with no XAUTHORITY, "home".
    std::string authority;
    std::string reason; // the server's own words; empty: it lets the program in
};

void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

// An Xauthority file of one MIT-MAGIC-COOKIE-1 for any display and address.
void writeAuthority(const fs::path& path, const std::string& cookie)
{
    std::ofstream out(path, std::ios::binary);
    const auto counted = [&](const std::string& field) {
        out.put(static_cast<char>(field.size() >> 8)).put(static_cast<char>(field.size() & 0xff));
        out << field;
    };
    out.put(static_cast<char>(0xff)).put(static_cast<char>(0xff)); // FamilyWild
    counted("");
    counted("");
    counted("MIT-MAGIC-COOKIE-1");
    counted(cookie);
}

class RefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTest, SaysThatTheServerRefusedAndWhatToDo)
{
    const RefusedCase& c = GetParam();
    const harness::RuntimeDir dir("kvarnel-auth");
    const fs::path server = fs::path(dir.path()) / "server";
    const std::string cookie = "kvarnel-cookie-1";
    writeAuthority(server, cookie);
    writeAuthority(fs::path(dir.path()) / "right", cookie);
    writeAuthority(fs::path(dir.path()) / "wrong", "kvarnel-cookie-2");
    fs::create_directory(fs::path(dir.path()) / "home");
    const x11::XServer x(1280, 1024, 24, server.string());
    harness::Environment environment =
        harness::overlaid(harness::isolatedEnvironment(x.runtimeDir()),
                          {{"DISPLAY", x.display()}, {"XDG_SESSION_TYPE", "x11"}});
    if (c.authority == "home") {
        environment["XAUTHORITY"] = std::nullopt;
        environment["HOME"] = dir.path() + "/home";
    } else {
        environment["XAUTHORITY"] = dir.path() + "/" + c.authority;
    }
    harness::Process program({programPath()}, environment,
                             harness::Process::Options{}.capturingStderr());
    if (c.reason.empty()) {
        // Let in, it runs, saying nothing, until it is asked to end.
        EXPECT_FALSE(program.waitFor(slowdown * 2s)) << program.stderrText();
        EXPECT_EQ(program.stderrText(), "");
        return;
    }
    const auto ended = program.waitFor(slowdown * 10s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exited) << "killed by signal " << ended->signal;
    EXPECT_EQ(ended->status, exitStatus::cannotStart);
    EXPECT_EQ(program.stderrText(),
              "kvarnel: the X server at DISPLAY=" + x.display()
                  + " refused the connection: " + c.reason
                  + "; run kvarnel as the user whose desktop it is, or set XAUTHORITY to that "
                    "desktop's authority file\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTest,
    testing::Values(RefusedCase{"rightCookie", "right", ""},
                    RefusedCase{"noCookie", "none",
                                "Authorization required, but no authorization protocol specified"},
                    RefusedCase{"wrongCookie", "wrong", "Invalid MIT-MAGIC-COOKIE-1 key"},
                    RefusedCase{"anotherUsersSession", "home",
                                "Authorization required, but no authorization protocol specified"}),
    [](const auto& param) { return std::string(param.param.name); });

// Starts that work say nothing, on X11 and on Wayland, with or without Qt's Wayland plugin:
// Qt tries Wayland first, and without its plugin complains of that at every start.
struct QuietCase {
    const char* name;
    enum class Desktop { X11, Sway } desktop;
    bool withoutWaylandPlugin;
    // A socket connected to the compositor, handed over as a launcher hands it, alone or
    // beside WAYLAND_DISPLAY.
    enum class Handed { nothing, socketAlone, socketBesideTheDisplay } handed;
};

void PrintTo(const QuietCase& c, std::ostream* out)
{
    *out << c.name;
}

int connectedTo(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to " + path);
    }
    return fd;
}

// What the program itself said: a sanitizer's own warnings, which begin with "==", are not its.
std::string programsOwn(const std::string& text)
{
    std::string own;
    for (const std::string& line : linesOf(text)) {
        if (line.rfind("==", 0) != 0) {
            own += line + "\n";
        }
    }
    return own;
}

class QuietStart : public testing::TestWithParam<QuietCase> {};

TEST_P(QuietStart, SaysNothing)
{
    const QuietCase& c = GetParam();
    std::optional<WaylandlessCopy> copy;
    if (c.withoutWaylandPlugin) {
        copy.emplace();
    }
    const std::string program = copy ? copy->program() : programPath();
    std::string said;
    if (c.desktop == QuietCase::Desktop::X11) {
        const x11::XServer server;
        x11::XSession user(server.display());
        harness::Process started(
            {program},
            harness::overlaid(harness::isolatedEnvironment(server.runtimeDir()),
                              {{"DISPLAY", server.display()}, {"XDG_SESSION_TYPE", "x11"}}),
            harness::Process::Options{}.capturingStderr());
        const auto window = user.waitForWindowOf(started.pid(), slowdown * 20s);
        ASSERT_TRUE(window) << "no window:\n" << started.stderrText();
        user.sendDeleteWindow(*window);
        const auto ended = started.waitFor(slowdown * 5s);
        ASSERT_TRUE(ended) << "still running after the close request";
        EXPECT_EQ(ended->status, exitStatus::windowClosed);
        said = started.stderrText();
    } else {
        // A desktop as its users have it, Xwayland and all, and no platform named.
        if (files::installed("Xwayland").empty()) {
            GTEST_SKIP() << "Xwayland is not installed (Debian's xwayland)";
        }
        sway::Compositor sway(1280, 1024, true);
        harness::Environment environment =
            harness::overlaid(sway.clientEnvironment(), {{"DISPLAY", sway.xDisplay()}});
        int handed = -1;
        if (c.handed != QuietCase::Handed::nothing) {
            handed = connectedTo(sway.socketPath());
            environment["WAYLAND_SOCKET"] = std::to_string(handed);
            if (c.handed == QuietCase::Handed::socketAlone) {
                environment["WAYLAND_DISPLAY"] = std::nullopt;
                environment["DISPLAY"] = std::nullopt;
            }
        }
        harness::Process started({program}, environment,
                                 harness::Process::Options{}.keeping(handed).capturingStderr());
        const bool wasHanded = handed >= 0;
        if (wasHanded) {
            close(handed);
        }
        // sway takes a client's process from its socket, and a handed one was the test's: a
        // window of the program's own process came by another connection.
        const std::string which = wasHanded ? "[app_id=org.kvarnel.kvarnel]"
                                            : "[pid=" + std::to_string(started.pid()) + "]";
        const bool shown = screen::poll(
            [&] {
                const auto all = sway.toplevels();
                return std::any_of(all.begin(), all.end(), [&](const sway::Toplevel& t) {
                    return (wasHanded ? t.appId == "org.kvarnel.kvarnel" && t.pid == getpid()
                                      : t.pid == started.pid())
                           && t.client.width > 0;
                });
            },
            slowdown * 20s);
        ASSERT_TRUE(shown) << "no window:\n" << started.stderrText();
        sway.swaymsg({which, "kill"});
        const auto ended = started.waitFor(slowdown * 5s);
        ASSERT_TRUE(ended) << "still running after the close request";
        EXPECT_EQ(ended->status, exitStatus::windowClosed);
        said = started.stderrText();
    }
    EXPECT_EQ(programsOwn(said), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietStart,
    testing::Values(
        QuietCase{"X11", QuietCase::Desktop::X11, false, QuietCase::Handed::nothing},
        QuietCase{"X11WithoutQtWayland", QuietCase::Desktop::X11, true, QuietCase::Handed::nothing},
        QuietCase{"Wayland", QuietCase::Desktop::Sway, false, QuietCase::Handed::nothing},
        // Qt falls back on Xwayland.
        QuietCase{"WaylandWithoutQtWayland", QuietCase::Desktop::Sway, true,
                  QuietCase::Handed::nothing},
        QuietCase{"HandedASocket", QuietCase::Desktop::Sway, false, QuietCase::Handed::socketAlone},
        QuietCase{"HandedASocketBesideTheDisplay", QuietCase::Desktop::Sway, false,
                  QuietCase::Handed::socketBesideTheDisplay}),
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
    EXPECT_EQ(ended->status, exitStatus::windowClosed);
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

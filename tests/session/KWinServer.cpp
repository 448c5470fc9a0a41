// The KWin session's start: `kwin_wayland --virtual`, run from a copy of the binary without its
// file capability, with a session bus and settings of its own. Windows get KWin's own Breeze
// title bar (kwin-style-breeze), without which KWin has no decoration to give them. KWin counts
// as started once it holds its names on the bus, and where it says it composites without
// screenshots (KWinScreen.cpp) the proxy goes in front of it. KWin 6.3's virtual output takes
// --scale as a mode that many times larger, at scale 1, so a scale goes on afterwards, as a
// user's display settings set it, through kscreen-doctor (libkscreen-bin).
#include "KWinServer.h"

#include "Command.h"
#include "Desktop.h"
#include "Files.h"
#include "KWinScreen.h"
#include "Waiting.h"

#include <glob.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

namespace session {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using files::installed;
using files::readAll;

// KWin without Breeze has no decoration to give a window, and its windows would have no title
// bar, as on no KDE desktop. KWin 5 loads it through KDecoration2, KWin 6.3 through KDecoration3.
bool hasBreezeDecoration()
{
    glob_t found{};
    bool any = false;
    for (const char* pattern : {"/usr/lib/*/qt[56]/plugins/org.kde.kdecoration[23]/*breeze*.so",
                                "/usr/lib/qt[56]/plugins/org.kde.kdecoration[23]/*breeze*.so"}) {
        if (glob(pattern, 0, nullptr, &found) == 0) {
            any = any || found.gl_pathc > 0;
        }
        globfree(&found);
    }
    return any;
}

// Settings of a desktop that stay out of a test's way: no animation to catch half-way, no
// corner that opens an overview when the pointer is parked there, and no focus stealing
// prevention to refuse an activation the test asks for. An edge of 9 is none.
constexpr const char* kwinrc = R"([ElectricBorders]
Bottom=None
BottomLeft=None
BottomRight=None
Left=None
Right=None
Top=None
TopLeft=None
TopRight=None

[Effect-overview]
BorderActivate=9

[Effect-windowview]
BorderActivate=9
BorderActivateAll=9
BorderActivateClass=9

[TabBox]
BorderActivate=9
BorderAlternativeActivate=9

[Windows]
FocusStealingPreventionLevel=0
)";

constexpr const char* kdeglobals = R"([KDE]
AnimationDurationFactor=0
)";

} // namespace

KWinServer::KWinServer(int width, int height, double scale) : scale_(scale)
{
    const std::string kwin = installed("kwin_wayland");
    if (kwin.empty()) {
        notInstalled("kwin_wayland is not installed (Debian's kwin-wayland)");
    }
    if (!hasBreezeDecoration()) {
        notInstalled("KWin's Breeze decoration is not installed (Debian's "
                     "kwin-style-breeze): windows would have no title bar");
    }
    if (installed("dbus-daemon").empty()) {
        notInstalled("dbus-daemon is not installed (Debian's dbus-daemon)");
    }

    const fs::path dir = runtime_.path();
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config/kwinrc") << kwinrc;
    std::ofstream(dir / "config/kdeglobals") << kdeglobals;
    // The installed binary carries a file capability: where this process may not gain it,
    // as in a container, exec fails outright, and where it may, exec drops the parent-death
    // signal that ends KWin with a killed test. A copy carries none, and KWin needs none on
    // a virtual output.
    fs::copy_file(kwin, dir / "kwin_wayland");

    harness::Environment session = harness::overlaid(
        harness::isolatedEnvironment(dir.string()),
        {{"HOME", dir.string()},
         {"XDG_CONFIG_HOME", (dir / "config").string()},
         {"XDG_DATA_HOME", (dir / "data").string()},
         {"XDG_CACHE_HOME", (dir / "cache").string()},
         {"XDG_STATE_HOME", (dir / "state").string()},
         // The scripts' answers are read from the log, which print() must reach.
         {"QT_LOGGING_RULES", "js.debug=true;kwin_scripting.debug=true"},
         // Screenshots need KWin's OpenGL compositing, which it chooses unless told otherwise.
         {"KWIN_COMPOSE", std::nullopt},
         {"KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1"},
         {"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1"}});

    // Its complaints, such as the open file limit it cannot raise without privileges, go
    // to its own log rather than into the test's output.
    bus_ = std::make_unique<harness::SessionBus>(dir.string(), session, (dir / "bus.log").string());
    busAddress_ = bus_->address();
    session["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;

    kwin_ = std::make_unique<harness::Process>(
        std::vector<std::string>{(dir / "kwin_wayland").string(), "--virtual", "--no-lockscreen",
                                 "--width", std::to_string(width), "--height",
                                 std::to_string(height), "--scale", scaleText(scale_), "--socket",
                                 socket_},
        session, harness::Process::Options{}.loggingTo(logPath()));

    connection_ = std::make_unique<KWinBus>(busAddress_);
    if (!connection_->get().isConnected()) {
        throw std::runtime_error("cannot reach KWin's session bus: "
                                 + connection_->get().lastError().message().toStdString());
    }
    // KWin takes its names on the bus once its scripting and screenshots are ready, some
    // time after its Wayland socket appears.
    bool refused = false;
    const bool ready = screen::poll(
        [&] {
            if (const auto ended = kwin_->waitFor(0ms)) {
                throw std::runtime_error("kwin_wayland ended at start, with status "
                                         + std::to_string(ended->status) + ", signal "
                                         + std::to_string(ended->signal) + ":\n" + log());
            }
            if (const auto why = refused ? std::nullopt : screenshotsRefused(*connection_)) {
                // With a render node there, KWin should have had OpenGL: that is a fault of
                // the machine's set-up, and must not pass as a screen read another way.
                if (why->second) {
                    throw std::runtime_error(why->first);
                }
                refused = true;
            }
            return fs::exists(dir / socket_) && connection_->hasOwner("org.kde.KWin")
                   && (refused || connection_->hasOwner("org.kde.KWin.ScreenShot2"));
        },
        30s, 10ms);
    if (!ready) {
        throw std::runtime_error("kwin_wayland did not start:\n" + log());
    }
    if (refused) {
        proxy_ = std::make_unique<kwin::ShmProxy>((dir / proxySocket_).string(),
                                                  (dir / socket_).string());
    }
    scripts_ = std::make_unique<KWinScripts>(
        *connection_, dir.string(), logPath(), [this] { return kwin_->waitFor(0ms).has_value(); },
        proxy_.get(), width, height, scale_);
    takeScale(session);
}

// KWin 6.3's virtual output takes --scale as a mode that many times larger, at scale 1, and
// tells its clients 1 (wl_output.scale, wp_fractional_scale_v1's preferred 120); the output
// takes its scale as a user's display settings give it, over KWin's output management, which
// kscreen-doctor speaks.
void KWinServer::takeScale(const harness::Environment& session)
{
    if (scale_ == 1 || !scripts_->outputRatio() || *scripts_->outputRatio() == scale_) {
        return;
    }
    const std::string doctor = installed("kscreen-doctor");
    if (doctor.empty()) {
        notInstalled("kscreen-doctor is not installed (Debian's libkscreen-bin), without "
                     "which KWin's virtual output stays at scale 1");
    }
    const QString output = scripts_->outputName();
    const auto set = harness::runCommand(
        {doctor, "output." + output.toStdString() + ".scale." + scaleText(scale_)},
        harness::overlaid(session, {{"XDG_RUNTIME_DIR", runtime_.path()},
                                    {"WAYLAND_DISPLAY", socket_},
                                    {"XDG_SESSION_TYPE", "wayland"}}),
        20s);
    const bool took = screen::poll(
        [&] { return scripts_->outputRatio() == std::optional<double>(scale_); }, 5s, 20ms);
    if (!took) {
        throw std::runtime_error("KWin's output did not take scale " + scaleText(scale_)
                                 + "; kscreen-doctor said:\n" + set.output);
    }
}

std::string KWinServer::log() const
{
    return readAll(logPath());
}

std::string KWinServer::trouble()
{
    if (const auto ended = kwin_->waitFor(0ms)) {
        return "kwin_wayland ended with status " + std::to_string(ended->status) + ", signal "
               + std::to_string(ended->signal) + ":\n" + log();
    }
    if (const std::string proxy = proxy_ ? proxy_->trouble() : ""; !proxy.empty()) {
        return proxy;
    }
    if (const auto ended = bus_->process().waitFor(0ms)) {
        return "KWin's session bus ended with status " + std::to_string(ended->status) + ", signal "
               + std::to_string(ended->signal) + ":\n" + readAll(runtime_.path() + "/bus.log");
    }
    return {};
}

void KWinServer::kill()
{
    kwin_->signal(SIGKILL);
    kwin_->waitFor(5s);
}

} // namespace session

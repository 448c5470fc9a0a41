#include "WindowManager.h"

#include "Files.h"
#include "Properties.h"
#include "Waiting.h"

#include <X11/Xlib.h>

#include <glob.h>
#include <unistd.h>

#include <stdexcept>

namespace x11 {

namespace {

using namespace std::chrono_literals;
using files::installed;
using files::readAll;

// A window manager owns the WM_S0 selection once it has taken over the screen, and redirects
// the root window's maps to itself a moment later. A window mapped between the two is adopted
// as the manager starts, which is not what a desktop does, where the manager is there first.
bool managed(const std::string& display)
{
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) {
        return false;
    }
    XWindowAttributes root{};
    const bool owned = XGetSelectionOwner(x, XInternAtom(x, "WM_S0", False)) != None
                       && XGetWindowAttributes(x, DefaultRootWindow(x), &root) != 0
                       && (root.all_event_masks & SubstructureRedirectMask) != 0;
    XCloseDisplay(x);
    return owned;
}

// Whether the manager takes on a window mapped now. It owns the screen a while before it
// handles what is mapped on it, and openbox never takes on a window whose map it was asked
// for in between. So a probe window of the harness's own is mapped, and mapped again, until
// the manager takes it.
bool takesWindows(const std::string& display, std::chrono::milliseconds timeout)
{
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) {
        return false;
    }
    const ::Window probe = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
    const auto taken = [&] { return wmStateOf(x, probe).has_value(); };
    const bool took = screen::poll(
        [&] {
            XMapWindow(x, probe);
            XSync(x, False);
            if (screen::poll(taken, 500ms, 10ms)) {
                return true;
            }
            XUnmapWindow(x, probe);
            XSync(x, False);
            return false;
        },
        timeout, 0ms);
    XDestroyWindow(x, probe);
    XCloseDisplay(x);
    return took;
}

// Plasma 6's shortcut service, which its session starts beside kwin_x11; the bus does not start
// it on demand, as it did KDE 5's. Empty where there is none to start, as with KDE 5.
std::string kglobalacceld()
{
    glob_t found{};
    std::string path;
    for (const char* pattern : {"/usr/lib/*/libexec/kglobalacceld", "/usr/libexec/kglobalacceld"}) {
        if (path.empty() && glob(pattern, 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
            path = found.gl_pathv[0];
        }
        globfree(&found);
    }
    return path;
}

// Whether a service answers on the session bus: a ping of a name no one owns is an error.
bool answers(const std::string& name, const harness::Environment& env)
{
    harness::Process ping({files::installed("dbus-send"), "--session", "--print-reply",
                           "--dest=" + name, "/", "org.freedesktop.DBus.Peer.Ping"},
                          env, harness::Process::Options{}.loggingTo("/dev/null"));
    const auto ended = ping.waitFor(5s);
    return ended && ended->exited && ended->status == 0;
}

// Throws with what `process` printed, if it has ended, which a manager or service should not.
void stillRunning(harness::Process& process, const std::string& name, const std::string& log)
{
    if (process.waitFor(0ms)) {
        throw std::runtime_error(name + " ended at start:\n" + readAll(log));
    }
}

} // namespace

const char* WindowManager::nameOf(Kind kind)
{
    switch (kind) {
    case Kind::Openbox:
        return "openbox";
    case Kind::Mutter:
        return "mutter";
    case Kind::KWin:
        return "kwin_x11";
    }
    return "?";
}

const char* WindowManager::packageOf(Kind kind)
{
    switch (kind) {
    case Kind::Openbox:
        return "openbox";
    case Kind::Mutter:
        return "mutter";
    case Kind::KWin:
        return "kwin-x11";
    }
    return "?";
}

std::unique_ptr<WindowManager> WindowManager::start(Kind kind, const std::string& display)
{
    const std::string executable = installed(nameOf(kind));
    if (executable.empty()) {
        return nullptr;
    }
    return std::make_unique<WindowManager>(kind, executable, display);
}

WindowManager::WindowManager(Kind kind, const std::string& executable, const std::string& display)
    : kind_(kind)
{
    harness::Environment session = harness::overlaid(
        harness::isolatedEnvironment(runtime_.path()),
        {{"DISPLAY", display}, {"XDG_SESSION_TYPE", "x11"}, {"HOME", runtime_.path()}});
    bus_ = std::make_unique<harness::SessionBus>(runtime_.path(), session,
                                                 runtime_.path() + "/bus.log");
    // What the bus starts on demand, such as KDE's shortcut service, needs the display too.
    session["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();

    if (const std::string shortcuts = kglobalacceld(); kind == Kind::KWin && !shortcuts.empty()) {
        // Before KWin, which gives it its shortcuts, Alt+F4 among them, as it starts.
        const std::string log = runtime_.path() + "/kglobalacceld.log";
        shortcuts_ =
            std::make_unique<harness::Process>(std::vector<std::string>{shortcuts}, session,
                                               harness::Process::Options{}.loggingTo(log));
        const bool started = screen::poll(
            [&] {
                stillRunning(*shortcuts_, "kglobalacceld", log);
                return answers("org.kde.kglobalaccel", session);
            },
            30s);
        if (!started) {
            throw std::runtime_error("kglobalacceld did not start:\n" + readAll(log));
        }
    }

    std::vector<std::string> argv{executable, "--replace"};
    if (kind == Kind::Mutter) {
        argv.insert(argv.end(), {"--x11", "--sm-disable"});
    } else if (kind == Kind::Openbox) {
        argv = {executable, "--sm-disable"};
    }
    const std::string log = runtime_.path() + "/wm.log";
    manager_ = std::make_unique<harness::Process>(argv, session,
                                                  harness::Process::Options{}.loggingTo(log));
    const bool took = screen::poll(
        [&] {
            stillRunning(*manager_, nameOf(kind), log);
            return managed(display);
        },
        30s);
    if (!took) {
        throw std::runtime_error(std::string(nameOf(kind)) + " did not take the screen");
    }
    if (!takesWindows(display, 30s)) {
        throw std::runtime_error(std::string(nameOf(kind)) + " took no window on:\n" + this->log());
    }
}

WindowManager::~WindowManager() = default;

std::optional<harness::Ended> WindowManager::ended()
{
    return manager_->waitFor(std::chrono::milliseconds(0));
}

std::string WindowManager::log() const
{
    return readAll(runtime_.path() + "/wm.log");
}

} // namespace x11

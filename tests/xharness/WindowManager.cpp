#include "WindowManager.h"

#include "Files.h"
#include "Waiting.h"

#include <X11/Xlib.h>

#include <glob.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace xharness {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using files::installed;
using files::readAll;

const char* executableOf(WindowManager::Kind kind)
{
    switch (kind) {
    case WindowManager::Kind::Openbox:
        return "openbox";
    case WindowManager::Kind::Mutter:
        return "mutter";
    case WindowManager::Kind::KWin:
        return "kwin_x11";
    }
    return "";
}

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
    const Atom wmState = XInternAtom(x, "WM_STATE", False);
    const auto taken = [&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const bool set = XGetWindowProperty(x, probe, wmState, 0, 1, False, wmState, &type, &format,
                                            &count, &after, &data)
                             == Success
                         && count == 1;
        if (data != nullptr) {
            XFree(data);
        }
        return set;
    };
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
bool answers(const std::string& name, const std::map<std::string, std::optional<std::string>>& env)
{
    Process ping({"/bin/sh", "-c",
                  "exec dbus-send --session --print-reply --dest=" + name
                      + " / org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1"},
                 env);
    const auto ended = ping.waitFor(5s);
    return ended && ended->exited && ended->status == 0;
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

std::unique_ptr<WindowManager> WindowManager::start(Kind kind, const std::string& display)
{
    const std::string executable = installed(executableOf(kind));
    if (executable.empty()) {
        return nullptr;
    }
    return std::make_unique<WindowManager>(kind, executable, display);
}

WindowManager::WindowManager(Kind kind, const std::string& executable, const std::string& display)
    : kind_(kind)
{
    const std::string busAddress = "unix:path=" + runtime_.path() + "/bus";
    // What the bus starts on demand, such as KDE's shortcut service, needs the display too.
    const std::map<std::string, std::optional<std::string>> session{
        {"DISPLAY", display},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"XDG_RUNTIME_DIR", runtime_.path()},
        {"XDG_SESSION_TYPE", "x11"},
        {"DBUS_SESSION_BUS_ADDRESS", busAddress},
        {"HOME", runtime_.path()},
        {"QT_QPA_PLATFORM", std::nullopt}};
    bus_ = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session",
                                                              "--nofork", "--nopidfile",
                                                              "--address=" + busAddress},
                                     session);
    const auto busDeadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(runtime_.path() + "/bus")) {
        if (std::chrono::steady_clock::now() > busDeadline || bus_->waitFor(0ms)) {
            throw std::runtime_error("the session bus did not start");
        }
        std::this_thread::sleep_for(10ms);
    }

    if (const std::string shortcuts = kglobalacceld(); kind == Kind::KWin && !shortcuts.empty()) {
        // Before KWin, which gives it its shortcuts, Alt+F4 among them, as it starts.
        shortcuts_ = std::make_unique<Process>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "exec '" + shortcuts + "' >" + runtime_.path()
                                         + "/kglobalacceld.log 2>&1"},
            session);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!answers("org.kde.kglobalaccel", session)) {
            if (shortcuts_->waitFor(0ms) || std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("kglobalacceld did not start:\n"
                                         + readAll(runtime_.path() + "/kglobalacceld.log"));
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    std::vector<std::string> argv{executable, "--replace"};
    if (kind == Kind::Mutter) {
        argv.insert(argv.end(), {"--x11", "--sm-disable"});
    } else if (kind == Kind::Openbox) {
        argv = {executable, "--sm-disable"};
    }
    const std::string log = runtime_.path() + "/wm.log";
    std::string command = "exec";
    for (const std::string& arg : argv) {
        command += " '" + arg + "'";
    }
    command += " >" + log + " 2>&1";
    manager_ =
        std::make_unique<Process>(std::vector<std::string>{"/bin/sh", "-c", command}, session);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!managed(display)) {
        if (manager_->waitFor(0ms)) {
            throw std::runtime_error(std::string(nameOf(kind)) + " ended at start:\n"
                                     + this->log());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error(std::string(nameOf(kind)) + " did not take the screen");
        }
        std::this_thread::sleep_for(20ms);
    }
    if (!takesWindows(display, 30s)) {
        throw std::runtime_error(std::string(nameOf(kind)) + " took no window on:\n" + this->log());
    }
}

WindowManager::~WindowManager() = default;

std::optional<Ended> WindowManager::ended()
{
    return manager_->waitFor(std::chrono::milliseconds(0));
}

std::string WindowManager::log() const
{
    return readAll(runtime_.path() + "/wm.log");
}

} // namespace xharness

// A private Xvfb, bare or under a desktop's window manager, driven through XTest.
//
// What each of them showed, for the next person changing this:
// - Bare Xvfb starts with -displayfd, so that runs side by side never share a display. The
//   program is on its own there, at the place it asks for; nothing minimises it or takes Alt+F4.
// - openbox grabs every press for its own bindings before it passes it on, so the harness waits
//   a user's moment after a press there, as moves made before openbox lets go are openbox's.
//   openbox owns the screen a while before it handles what is mapped on it, and never takes on a
//   window mapped in between: on a loaded machine the program's first window was one such now
//   and then. So every window manager counts as started only once it has taken on a probe
//   window of the harness's own.
// - mutter reparents the window into its frame, composites (so covering asks nothing of the
//   window) and keeps minimised windows mapped. It died now and then (BadWindow) of a program
//   that ended at once while mutter still watched the helper window in which Qt keeps the time
//   of the last input; the program now hides its window and waits, at most half a second, for
//   the manager to let go of it (WM_STATE's PropertyNotify). The endings check that release
//   themselves, through watchEnding(), since mutter does not crash every time it is missing.
//   mutter 48 (Debian 13) freezes the pointer on every press until it lets the press through,
//   and the X server keeps only the last position of the moves made meanwhile, for any window:
//   the harness waits a user's moment after a press there too, and under every manager sync()
//   waits until the server has handled what was sent, the pointer where it was sent with the
//   buttons it was sent, since on a loaded machine mutter 48 held the activating click frozen
//   through a whole stroke.
// - kwin_x11 places, minimises and closes as KDE does. Plasma 6 (Debian 13) takes Alt+F4 through
//   its shortcut service kglobalacceld, which its session starts beside kwin_x11 and the bus no
//   longer starts on demand: the harness starts it too, and waits until it answers on the bus
//   before KWin starts. Debian 13's kwin-x11 does not pull in kglobalacceld, so
//   scripts/packages.sh lists it there.
#include "Backends.h"

#include "Command.h"

#include "Waiting.h"
#include "WindowManager.h"
#include "XServer.h"
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#ifndef SETXKBMAP_PATH
#error "SETXKBMAP_PATH must name setxkbmap"
#endif

namespace session {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using x11::WindowManager;

std::optional<WindowManager::Kind> managerOf(Kind kind)
{
    switch (kind) {
    case Kind::Openbox:
        return WindowManager::Kind::Openbox;
    case Kind::MutterX11:
        return WindowManager::Kind::Mutter;
    case Kind::KWinX11:
        return WindowManager::Kind::KWin;
    default:
        return std::nullopt;
    }
}

// By place, as a keyboard sends them: X numbers keys as Linux does, plus 8. A keysym would be
// sent at whatever key the layout gives it, and under a layout without it, at none.
unsigned int keycodeOf(Key key)
{
    switch (key) {
    case Key::Alt:
        return 64;
    case Key::E:
        return 26;
    case Key::D:
        return 40;
    case Key::R:
        return 27;
    case Key::Return:
        return 36;
    case Key::Space:
        return 65;
    case Key::F4:
        return 70;
    }
    return 0;
}

class X11Desktop final : public Desktop {
public:
    X11Desktop(Kind kind, const Options& options)
        : kind_(kind), server_(options.width, options.height, options.depth)
    {
        if (const auto manager = managerOf(kind)) {
            manager_ = WindowManager::start(*manager, server_.display());
            if (!manager_) {
                notInstalled(std::string(WindowManager::nameOf(*manager))
                             + " is not installed (Debian's " + WindowManager::packageOf(*manager)
                             + ")");
            }
        }
        x_ = std::make_unique<x11::XSession>(server_.display());
        // The server starts the pointer in the screen's middle, not where sync() would wait.
        const Pointer start = pointer();
        pointerX_ = start.x;
        pointerY_ = start.y;
    }

    Kind kind() const override { return kind_; }
    pid_t serverPid() const override { return server_.pid(); }

    Environment programEnvironment() const override
    {
        return harness::overlaid(harness::isolatedEnvironment(server_.runtimeDir()),
                                 {{"DISPLAY", server_.display()}, {"XDG_SESSION_TYPE", "x11"}});
    }

    std::optional<Window> window(pid_t pid, std::chrono::milliseconds timeout) override
    {
        const auto deadline = Clock::now() + timeout;
        const auto found = x_->waitForWindowOf(pid, timeout);
        if (!found) {
            return std::nullopt;
        }
        // Windows of programs that have ended are no one's to read any longer.
        std::erase_if(windows_, [](const auto& entry) { return ::kill(entry.first, 0) != 0; });
        windows_[pid] = *found;
        const auto left = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        };
        // A manager frames and places a window after it maps; until it marks it with WM_STATE,
        // and for a moment after, the window can still move.
        if (manager_ && !x_->waitForManaged(*found, left())) {
            std::fprintf(stderr, "%s: the window mapped, but %s never took it on\n", nameOf(kind_),
                         WindowManager::nameOf(manager_->kind()));
            return std::nullopt;
        }
        Rect g = x_->geometry(*found);
        if (manager_) {
            std::this_thread::sleep_for(100ms);
            screen::poll(
                [&] {
                    const Rect last = g;
                    g = x_->geometry(*found);
                    return g == last;
                },
                left(), 100ms);
        }
        return Window{x_->title(*found), "", g};
    }

    // Mapped and viewable, without waiting for a manager to place it.
    bool shows(pid_t pid) override { return x_->waitForWindowOf(pid, 0ms).has_value(); }

    bool activate(pid_t pid, std::chrono::milliseconds timeout) override
    {
        const auto it = windows_.find(pid);
        if (it == windows_.end()) {
            return false;
        }
        // A press and release with no move in between, in the corner away from the button:
        // Qt takes it as activation, and it paints nothing.
        const Rect g = x_->geometry(it->second);
        moveTo(g.x + 2, g.y + 2);
        button(Button::Left, true);
        button(Button::Left, false);
        sync();
        return x_->waitForFocus(it->second, timeout);
    }

    void moveTo(int x, int y) override
    {
        x_->moveTo(x, y);
        // The server keeps the pointer on the screen.
        Display* d = x_->display();
        pointerX_ = std::clamp(x, 0, DisplayWidth(d, DefaultScreen(d)) - 1);
        pointerY_ = std::clamp(y, 0, DisplayHeight(d, DefaultScreen(d)) - 1);
    }
    void button(Button button, bool down) override
    {
        const unsigned mask = button == Button::Left ? Button1Mask : Button3Mask;
        buttons_ = down ? buttons_ | mask : buttons_ & ~mask;
        x_->button(button == Button::Left ? 1 : 3, down);
        if (down && (kind_ == Kind::Openbox || kind_ == Kind::MutterX11)) {
            // openbox grabs every press on a window for its own bindings, then passes it on;
            // moves before it has done so are its own, and a fast pointer loses them there.
            // mutter 48 holds each press with the pointer frozen until it lets it through, and
            // of the moves made meanwhile the X server keeps only the last position, for any
            // window. A user's hand takes longer than this between pressing and moving.
            x_->sync();
            std::this_thread::sleep_for(100ms);
        }
    }
    void chord(const std::vector<Key>& keys) override
    {
        for (const Key key : keys) {
            x_->key(keycodeOf(key), true);
        }
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            x_->key(keycodeOf(*it), false);
        }
    }
    void flush() override { x_->flush(); }
    void sync() override
    {
        x_->sync();
        if (!manager_) {
            return;
        }
        // A manager that holds a press with the pointer frozen leaves what came after it queued,
        // handled by no one yet, and the pointer where it was before. Handled means the pointer
        // is where it was sent, with the buttons it was sent; a user does not move on before
        // the desktop has answered either.
        Pointer now;
        const bool handled = screen::poll(
            [&] {
                now = pointer();
                return now.x == pointerX_ && now.y == pointerY_
                       && (now.state & (Button1Mask | Button3Mask)) == buttons_;
            },
            10s, 1ms);
        if (!handled && stuck_.empty()) {
            stuck_ = std::string(WindowManager::nameOf(manager_->kind()))
                     + " never let the input through: the pointer stayed at "
                     + std::to_string(now.x) + "," + std::to_string(now.y) + ", sent to "
                     + std::to_string(pointerX_) + "," + std::to_string(pointerY_);
        }
    }
    // Xvfb's screenshots leave the pointer out; what the screen shows counts once the input
    // sent before has been handled.
    void park() override { sync(); }

    Snapshot snapshot(const Rect& area) override
    {
        // The window's own pixels where the area lies in one of the program's windows: under a
        // compositing manager the root window shows nothing of a redirected window.
        for (const auto& [pid, window] : windows_) {
            const Rect g = x_->geometry(window);
            if (area.x >= g.x && area.y >= g.y && area.x + area.width <= g.x + g.width
                && area.y + area.height <= g.y + g.height) {
                return x_->snapshot(window, {area.x - g.x, area.y - g.y, area.width, area.height});
            }
        }
        return x_->snapshot(DefaultRootWindow(x_->display()),
                            {area.x, area.y, area.width, area.height});
    }

    bool close(pid_t pid) override
    {
        const auto it = windows_.find(pid);
        if (it == windows_.end()) {
            return false;
        }
        if (manager_) {
            // What a title bar's close button does: the manager asks the window to go.
            x_->sendNetCloseWindow(it->second);
        } else {
            x_->sendDeleteWindow(it->second);
        }
        return true;
    }

    bool resize(pid_t pid, int width, int height) override
    {
        const auto it = windows_.find(pid);
        if (it == windows_.end()) {
            return false;
        }
        XResizeWindow(x_->display(), it->second, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        x_->sync();
        return true;
    }

    bool cover(const Rect& area) override
    {
        uncover();
        Display* d = x_->display();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
        cover_ = XCreateWindow(d, DefaultRootWindow(d), area.x, area.y,
                               static_cast<unsigned>(area.width),
                               static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(d, cover_);
        x_->sync();
        return true;
    }

    bool uncover() override
    {
        if (cover_ != 0) {
            XDestroyWindow(x_->display(), cover_);
            cover_ = 0;
            x_->sync();
        }
        return true;
    }

    bool minimise(pid_t pid, bool minimised) override
    {
        const auto it = windows_.find(pid);
        if (!manager_ || it == windows_.end()) {
            return false;
        }
        Display* d = x_->display();
        if (minimised) {
            XIconifyWindow(d, it->second, DefaultScreen(d));
        } else {
            x_->sendNetActiveWindow(it->second);
        }
        x_->sync();
        return true;
    }

    bool keyboardLayout(const std::string& layout, const std::string& variant) override
    {
        return harness::runCommand({SETXKBMAP_PATH, "-display", server_.display(), "-layout",
                                    layout, "-variant", variant},
                                   programEnvironment(), 10s)
                   .status
               == 0;
    }

    bool watchEnding(pid_t pid) override
    {
        const auto it = windows_.find(pid);
        if (!manager_ || it == windows_.end()) {
            return false;
        }
        watched_ = it->second;
        x_->watch(watched_);
        return true;
    }

    std::string endingFault() override
    {
        return x_->releasedBeforeDestroyed(std::exchange(watched_, 0), 5s);
    }

    std::string trouble() override
    {
        if (x_ && server_.ended()) {
            return "Xvfb ended";
        }
        if (!stuck_.empty()) {
            return std::exchange(stuck_, {});
        }
        if (manager_) {
            if (const auto ended = manager_->ended()) {
                return std::string(WindowManager::nameOf(manager_->kind())) + " ended with status "
                       + std::to_string(ended->status) + ", signal " + std::to_string(ended->signal)
                       + ":\n" + manager_->log();
            }
        }
        return {};
    }

    void killServer() override
    {
        // Closed first, so that this harness's own connection cannot break.
        x_.reset();
        server_.kill();
    }

private:
    Kind kind_;
    x11::XServer server_;
    // Before any program, so that its windows are managed from the start, as on a desktop.
    std::unique_ptr<WindowManager> manager_;
    std::unique_ptr<x11::XSession> x_;
    std::map<pid_t, ::Window> windows_;
    ::Window cover_ = 0;
    ::Window watched_ = 0;
    struct Pointer {
        int x = 0;
        int y = 0;
        unsigned state = 0;
    };
    Pointer pointer() const
    {
        Display* d = x_->display();
        ::Window root = 0;
        ::Window child = 0;
        Pointer p;
        int wx = 0;
        int wy = 0;
        XQueryPointer(d, DefaultRootWindow(d), &root, &child, &p.x, &p.y, &wx, &wy, &p.state);
        return p;
    }

    // Why input last went unhandled, for trouble() to tell once.
    std::string stuck_;
    // Where the pointer was last sent, and the buttons last held, for sync().
    int pointerX_ = 0;
    int pointerY_ = 0;
    unsigned buttons_ = 0;
};

} // namespace

std::unique_ptr<Desktop> startX11(Kind kind, const Options& options)
{
    return std::make_unique<X11Desktop>(kind, options);
}

} // namespace session

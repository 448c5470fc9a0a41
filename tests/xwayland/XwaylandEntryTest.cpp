// Xwayland's lost press, with a plain Xlib window and no Qt, under a headless sway. When the
// pointer moves off Xwayland's surfaces, sway sends the move's relative motion and then the
// leave; Xwayland keeps that motion pending through the leave, since it takes no frame without
// a window under the pointer, and plays it at the frame of the next entry. Until the pointer
// moves again, X has it where that motion takes it from the entry, and a press there goes to
// whatever is there: the root window when it falls off the window, and so the press is lost,
// however long after the entry it comes. Xwayland's own protocol log shows sway telling it of
// the entry and the press at the right place. A move inside before the press puts X's pointer
// right, which is why the sway session brings the pointer in a pixel beside its place and then onto
// it (SwayDesktop.cpp). Under mutter's Xwayland the same window loses nothing: mutter sends no
// relative motion for its remote-desktop pointer, and follows each entry with a motion. When this
// fails on a release listed as losing the press, the loss is gone there, and so can the sway
// session's entry.
#include <gtest/gtest.h>

#include "Compositor.h"
#include "Desktop.h"
#include "Files.h"
#include "VirtualPointer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The Xwayland releases seen to lose the press: Debian 12's and Debian 13's.
struct Release {
    int major;
    int minor;
};
constexpr Release losing[] = {{22, 1}, {24, 1}};

struct Seen {
    int type = 0;
    bool onWindow = false;
    int rootX = 0;
    int rootY = 0;
};

std::string describe(const std::vector<Seen>& events)
{
    std::ostringstream out;
    for (const Seen& e : events) {
        out << "\n    "
            << (e.type == ButtonPress     ? "press"
                : e.type == ButtonRelease ? "release"
                : e.type == EnterNotify   ? "enter"
                : e.type == LeaveNotify   ? "leave"
                                          : "move")
            << (e.onWindow ? " on the window" : " on the root") << " at " << e.rootX << ","
            << e.rootY;
    }
    return out.str();
}

// A top-level window of its own on Xwayland's display, with presses on the root window beneath
// it too, which only a press that reached no window gets.
class PlainWindow final {
public:
    static constexpr int width = 400;
    static constexpr int height = 300;

    explicit PlainWindow(const std::string& display) : display_(XOpenDisplay(display.c_str()))
    {
        if (display_ == nullptr) {
            throw std::runtime_error("cannot open Xwayland's display " + display);
        }
        XSetWindowAttributes attributes{};
        attributes.background_pixel = WhitePixel(display_, DefaultScreen(display_));
        window_ =
            XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
        // sway finds a window's process by it.
        const long pid = getpid();
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XSelectInput(display_, window_,
                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask
                         | LeaveWindowMask);
        XSelectInput(display_, DefaultRootWindow(display_), ButtonPressMask | ButtonReleaseMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~PlainWindow() { XCloseDisplay(display_); }
    PlainWindow(const PlainWindow&) = delete;
    PlainWindow& operator=(const PlainWindow&) = delete;

    // The server's release as X tells it: 22.1.9 is 12201009.
    int release() const { return XVendorRelease(display_); }

    // Reads what the server sends until an event meets `wanted`, at most `timeout`.
    std::optional<Seen> waitFor(const std::function<bool(const Seen&)>& wanted,
                                std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                Seen seen{event.type, event.xany.window == window_, 0, 0};
                if (event.type == ButtonPress || event.type == ButtonRelease) {
                    seen.rootX = event.xbutton.x_root;
                    seen.rootY = event.xbutton.y_root;
                } else if (event.type == MotionNotify) {
                    seen.rootX = event.xmotion.x_root;
                    seen.rootY = event.xmotion.y_root;
                } else if (event.type == EnterNotify || event.type == LeaveNotify) {
                    seen.rootX = event.xcrossing.x_root;
                    seen.rootY = event.xcrossing.y_root;
                } else {
                    continue;
                }
                seen_.push_back(seen);
                if (wanted(seen)) {
                    return seen;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

    // What came since the last call.
    std::vector<Seen> takeSeen() { return std::exchange(seen_, {}); }

private:
    Display* display_;
    Window window_ = 0;
    std::vector<Seen> seen_;
};

// One way into the window and a press, each a move away from where the pointer last was in the
// window, or beside it. Offsets are from the window's corner.
struct Entry {
    const char* name;
    int lastX, lastY; // the pointer's last place in the window
    int outX, outY;   // where it goes off it
    int inX, inY;     // where it comes in and presses
    bool moveFirst;   // in a pixel beside first, then onto its place
    std::chrono::milliseconds pause;
};

// How the pointer came in and where the press went.
const Entry entries[] = {
    // Off to the right by the window's width: X's pointer lands as far right of the entry.
    {"PressedAtOnce", 50, 50, 450, 50, 100, 100, false, 0ms},
    {"PressedASecondLater", 50, 50, 450, 50, 100, 100, false, 1000ms},
    // Off to the left by 80 pixels: X's pointer stays on the window, 80 pixels left of where it is.
    {"PressedAtOnceWhereTheMoveOffLeadsOntoTheWindow", 50, 50, -30, 50, 300, 150, false, 0ms},
    {"PressedAfterAMoveInside", 50, 50, 450, 50, 100, 100, true, 0ms},
};

// So that a failing case reads as its name, not as the bytes of the struct.
void PrintTo(const Entry& entry, std::ostream* out)
{
    *out << entry.name;
}

class XwaylandEntry : public testing::TestWithParam<Entry> {
protected:
    static void SetUpTestSuite()
    {
        try {
            if (files::installed("Xwayland").empty()) {
                session::notInstalled("Xwayland is not installed (Debian's xwayland)");
            }
            sway_ = std::make_unique<sway::Compositor>(1280, 1024, true);
            pointer_ = std::make_unique<sway::VirtualPointer>(*sway_);
            window_ = std::make_unique<PlainWindow>(sway_->xDisplay());
            if (const auto shown = sway_->waitForToplevel(getpid(), 20s)) {
                place_ = shown->client;
            }
        } catch (const session::Unavailable& why) {
            unavailable_ = why.what();
        } catch (const std::exception& why) {
            broken_ = why.what();
        }
    }
    static void TearDownTestSuite()
    {
        window_.reset();
        pointer_.reset();
        sway_.reset();
    }
    void SetUp() override
    {
        if (!unavailable_.empty()) {
            GTEST_SKIP() << unavailable_;
        }
        ASSERT_TRUE(broken_.empty()) << broken_;
        ASSERT_EQ(place_.width, PlainWindow::width) << "sway never showed the window";
    }

    void moveTo(int x, int y)
    {
        pointer_->moveTo(place_.x + x, place_.y + y);
        pointer_->sync();
    }

    // Whether X has the pointer at (x, y) of the window, once it has told the window so.
    bool toldAt(int x, int y)
    {
        return window_
            ->waitFor(
                [&](const Seen& e) {
                    return e.onWindow && (e.type == MotionNotify || e.type == EnterNotify)
                           && e.rootX == place_.x + x && e.rootY == place_.y + y;
                },
                2s)
            .has_value();
    }

    static bool losesThePress()
    {
        const int release = window_->release();
        for (const Release& r : losing) {
            if (release / 100000 % 100 == r.major && release / 1000 % 100 == r.minor) {
                return true;
            }
        }
        return false;
    }

    static inline std::string unavailable_;
    static inline std::string broken_;
    static inline std::unique_ptr<sway::Compositor> sway_;
    static inline std::unique_ptr<sway::VirtualPointer> pointer_;
    static inline std::unique_ptr<PlainWindow> window_;
    static inline screen::Rect place_;
};

TEST_P(XwaylandEntry, ThePressGoesWhereXHasThePointer)
{
    const Entry& entry = GetParam();
    // In and onto the last place, which puts X's pointer there whatever came before.
    moveTo(entry.lastX + 1, entry.lastY);
    moveTo(entry.lastX, entry.lastY);
    ASSERT_TRUE(toldAt(entry.lastX, entry.lastY))
        << "X never told the window that the pointer was at its place:"
        << describe(window_->takeSeen());
    moveTo(entry.outX, entry.outY);
    ASSERT_TRUE(
        window_->waitFor([](const Seen& e) { return e.onWindow && e.type == LeaveNotify; }, 2s))
        << "X never told the window that the pointer left it:" << describe(window_->takeSeen());
    window_->takeSeen();

    if (entry.moveFirst) {
        moveTo(entry.inX + 1, entry.inY);
    }
    moveTo(entry.inX, entry.inY);
    std::this_thread::sleep_for(entry.pause);
    pointer_->button(sway::VirtualPointer::left, true);
    pointer_->sync();
    pointer_->button(sway::VirtualPointer::left, false);
    pointer_->sync();
    const auto press = window_->waitFor([](const Seen& e) { return e.type == ButtonPress; }, 2s);
    window_->waitFor([](const Seen& e) { return e.type == ButtonRelease; }, 2s);
    ASSERT_TRUE(press) << "no window got the press:" << describe(window_->takeSeen());

    // Where the press must go: at the entry, or, on an Xwayland that loses it, as far from the
    // entry as the pointer's move off the window went.
    const bool loses = losesThePress() && !entry.moveFirst;
    const int x = entry.inX + (loses ? entry.outX - entry.lastX : 0);
    const int y = entry.inY + (loses ? entry.outY - entry.lastY : 0);
    const bool onWindow = x >= 0 && x < PlainWindow::width && y >= 0 && y < PlainWindow::height;
    const int release = window_->release();
    EXPECT_TRUE(press->onWindow == onWindow && press->rootX == place_.x + x
                && press->rootY == place_.y + y)
        << "Xwayland " << release / 100000 % 100 << "." << release / 1000 % 100 << "."
        << release % 1000 << " was to put the press "
        << (onWindow ? "on the window" : "on the root") << " at " << place_.x + x << ","
        << place_.y + y << ", "
        << (loses ? "as the Xwayland releases that lose it do" : "where the pointer came in")
        << "; the window and the root saw:" << describe(window_->takeSeen())
        << (loses ? "\nIf this release no longer loses the press, take it off the list here, "
                    "and the sway session's entry (SwayDesktop.cpp) can go"
                  : "\nIf this release loses the press too, it belongs on the list here");
}

INSTANTIATE_TEST_SUITE_P(Entries, XwaylandEntry, testing::ValuesIn(entries),
                         [](const testing::TestParamInfo<Entry>& entry) {
                             return std::string(entry.param.name);
                         });

} // namespace

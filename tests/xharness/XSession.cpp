/*
 * Acts as a user on one X connection: it polls the window tree for a window, queues fake input
 * through XTest, and reads back properties, focus and pixels. Both window searches go through
 * waitForMatch(), which walks the tree with children() and leaves the test of each window to its
 * caller. Input waits in Xlib's buffer until flush(), sync() or a call that needs the server's
 * answer sends it. X errors are swallowed, so a window that vanishes midway shows up as a failed
 * return value or an empty result.
 */
#include "XSession.h"

#include "Waiting.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>
#include <thread>

namespace xharness {

namespace {

std::string utf8Name(Display* display, Window window)
{
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string name;
    // The length counts 32-bit units, so up to 4096 bytes are read. A property that is missing or
    // of another type than UTF8_STRING gives an empty name.
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data)
            == Success
        && data != nullptr) {
        name.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return name;
}

// A window can vanish between listing and reading it; that is no reason to end the test.
int ignoreErrors(Display*, XErrorEvent*)
{
    // Xlib's default handler would end the process; the value returned here is ignored.
    return 0;
}

} // namespace

XSession::XSession(const std::string& display) : display_(XOpenDisplay(display.c_str()))
{
    if (display_ == nullptr) {
        throw std::runtime_error("cannot open display " + display);
    }
    // The handler holds for the whole process, not just for this connection.
    XSetErrorHandler(ignoreErrors);
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        throw std::runtime_error("the X server lacks XTest");
    }
}

XSession::~XSession()
{
    XCloseDisplay(display_);
}

std::vector<Window> XSession::children(Window window) const
{
    Window root = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    std::vector<Window> out;
    // The list is null for a window without children, and the call fails for one that is gone;
    // both give an empty vector.
    if (XQueryTree(display_, window, &root, &parent, &list, &count) != 0 && list != nullptr) {
        out.assign(list, list + count);
        XFree(list);
    }
    return out;
}

namespace {

long pidOf(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Stays -1 when the property is missing or malformed, which matches no real process.
    long pid = -1;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data != nullptr && count == 1 && format == 32) {
        // Xlib hands out format 32 data as an array of long, even where long has 64 bits, so a
        // 32-bit pointer type would be wrong here.
        pid = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return pid;
}

// Minimised, as its manager marks it in WM_STATE: some managers keep such windows mapped.
bool iconic(Display* display, Window window)
{
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool result = false;
    // Only the first value, the state, is read. A window without WM_STATE counts as not minimised.
    if (XGetWindowProperty(display, window, wmState, 0, 1, False, wmState, &type, &format, &count,
                           &after, &data)
            == Success
        && data != nullptr && count == 1 && format == 32) {
        result = *reinterpret_cast<long*>(data) == IconicState;
    }
    if (data != nullptr) {
        XFree(data);
    }
    return result;
}

} // namespace

template <typename Match>
std::optional<Window> XSession::waitForMatch(Match match, std::chrono::milliseconds timeout)
{
    return screen::poll(
        [&]() -> std::optional<Window> {
            // A window manager puts each client window inside a frame of its own, one or two
            // levels below the root.
            std::vector<Window> level = children(DefaultRootWindow(display_));
            // Goes level by level: the root's children, then two levels below them. An unframed
            // window is found at depth 0, one inside two nested frames at depth 2, and a match
            // nearer the root wins.
            for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
                std::vector<Window> next;
                for (const Window candidate : level) {
                    XWindowAttributes attributes{};
                    // IsViewable also requires every ancestor to be mapped, so a client inside a
                    // hidden frame is passed over until a later poll. One that vanished after
                    // matching fails the attributes call and is skipped too.
                    if (match(candidate)
                        && XGetWindowAttributes(display_, candidate, &attributes) != 0
                        && attributes.map_state == IsViewable) {
                        return candidate;
                    }
                    const std::vector<Window> below = children(candidate);
                    next.insert(next.end(), below.begin(), below.end());
                }
                level = std::move(next);
            }
            return std::nullopt;
        },
        timeout);
}

std::optional<Window> XSession::waitForWindow(const std::string& title,
                                              std::chrono::milliseconds timeout)
{
    return waitForMatch([&](Window w) { return utf8Name(display_, w) == title; }, timeout);
}

std::optional<Window> XSession::waitForWindowOf(long pid, std::chrono::milliseconds timeout)
{
    // Qt's own helper windows carry the pid too, but never a name.
    return waitForMatch(
        [&](Window w) {
            // Runs for each window in the walk, so the pid is compared first and the other
            // properties are fetched only for windows of that process.
            return pidOf(display_, w) == pid && !utf8Name(display_, w).empty()
                   && !iconic(display_, w);
        },
        timeout);
}

std::string XSession::title(Window window) const
{
    return utf8Name(display_, window);
}

Geometry XSession::geometry(Window window) const
{
    XWindowAttributes attributes{};
    // If the window is gone the attributes stay zero, and snapshot() then returns an empty picture
    // for the 0 by 0 size.
    XGetWindowAttributes(display_, window, &attributes);
    Window child = 0;
    Geometry g{0, 0, attributes.width, attributes.height};
    // The attributes give a position relative to the parent, which may be the manager's frame.
    // Translating the window's own origin gives root coordinates: a client at 5,25 in a borderless
    // frame at 100,100 comes out as 105,125.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &g.x, &g.y, &child);
    return g;
}

void XSession::moveTo(int rootX, int rootY)
{
    // XTest takes a delay in milliseconds as its last argument; CurrentTime is 0, so there is
    // none. The same goes for button() and key().
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rootX, rootY, CurrentTime);
}

void XSession::button(unsigned int button, bool down)
{
    XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
}

void XSession::key(unsigned long keysym, bool down)
{
    // Only the key itself is sent, with no modifiers: a keysym that needs Shift has to be wrapped
    // in a press and release of Shift by the caller.
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? True : False,
                      CurrentTime);
}

void XSession::flush()
{
    XFlush(display_);
}

void XSession::sync()
{
    // Returns once the server has processed everything sent so far; False keeps the events already
    // queued.
    XSync(display_, False);
}

Snapshot XSession::snapshot(Window window)
{
    const Geometry g = geometry(window);
    return snapshot(window, {0, 0, g.width, g.height});
}

Snapshot XSession::snapshot(Window window, const Geometry& area)
{
    if (area.width <= 0 || area.height <= 0) {
        return {};
    }
    XImage* image =
        XGetImage(display_, window, area.x, area.y, static_cast<unsigned int>(area.width),
                  static_cast<unsigned int>(area.height), AllPlanes, ZPixmap);
    // The server refuses an area that reaches outside the window, or a window that is not
    // viewable, and the result is then null.
    if (image == nullptr) {
        return {};
    }
    Snapshot shot{area.width, area.height, {}};
    shot.pixels.reserve(static_cast<std::size_t>(area.width)
                        * static_cast<std::size_t>(area.height));
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            // Pixels go in row by row, so x 3, y 2 in a picture 10 wide is index 23. The mask
            // drops the top byte: 0xFF102030 is stored as 0x102030.
            shot.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
        }
    }
    XDestroyImage(image);
    return shot;
}

Snapshot XSession::settledSnapshot(Window window, std::chrono::milliseconds timeout)
{
    // Input still in the buffer must reach the server before the first picture is taken.
    sync();
    return screen::settled([&] { return snapshot(window); }, timeout);
}

void XSession::sendDeleteWindow(Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // Goes straight to the client, not through the window manager: with no event mask, the server
    // delivers it to the client that created the window.
    XSendEvent(display_, window, False, NoEventMask, &event);
    flush();
}

namespace {

// Source 2 in these messages says that a pager acts for the user.
constexpr long fromPager = 2;

// The event names `window` but is sent to the root, where the manager listens; the two masks
// passed to XSendEvent are what select it as a receiver. The meaning of `first` and `second`
// depends on the message.
void sendToRoot(Display* display, Window window, const char* message, long first, long second)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

} // namespace

void XSession::sendNetCloseWindow(Window window)
{
    // This message carries the timestamp first and the source second; _NET_ACTIVE_WINDOW has them
    // the other way round.
    sendToRoot(display_, window, "_NET_CLOSE_WINDOW", CurrentTime, fromPager);
}

void XSession::sendNetActiveWindow(Window window)
{
    sendToRoot(display_, window, "_NET_ACTIVE_WINDOW", fromPager, CurrentTime);
}

bool XSession::waitForManaged(Window window, std::chrono::milliseconds timeout)
{
    const Atom wmState = XInternAtom(display_, "WM_STATE", False);
    return screen::poll(
        [&] {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // Only the presence of WM_STATE counts, not its value, so a window that the manager
            // took on as minimised passes as well.
            const bool set = XGetWindowProperty(display_, window, wmState, 0, 1, False, wmState,
                                                &type, &format, &count, &after, &data)
                                 == Success
                             && count == 1;
            if (data != nullptr) {
                XFree(data);
            }
            return set;
        },
        timeout, std::chrono::milliseconds(10));
}

bool XSession::waitForFocus(Window window, std::chrono::milliseconds timeout)
{
    return screen::poll(
        [&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display_, &focus, &revert);
            // Qt gives the focus to the top-level window or to one of its own children.
            while (focus != None && focus != PointerRoot && focus != DefaultRootWindow(display_)) {
                if (focus == window) {
                    return true;
                }
                Window root = 0;
                Window* list = nullptr;
                unsigned int count = 0;
                // The focused window can vanish during the climb; this attempt then counts as a
                // miss and the next poll starts from the new focus.
                if (XQueryTree(display_, focus, &root, &focus, &list, &count) == 0) {
                    break;
                }
                if (list != nullptr) {
                    XFree(list);
                }
            }
            return false;
        },
        timeout, std::chrono::milliseconds(10));
}

} // namespace xharness

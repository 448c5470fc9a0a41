/*
 * Drives an X server over one connection, as a user and a pager would, and reads back windows,
 * focus and pixels. The waiting methods poll the server's state through screen::poll rather than
 * block on events. Windows may vanish at any moment, so X errors are swallowed and the calls'
 * return values decide what happens next. releasedBeforeDestroyed() is the exception that reads
 * queued events, and it needs an earlier watch() on the same window.
 */
#include "XSession.h"

#include "Properties.h"
#include "Waiting.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>
#include <thread>

namespace x11 {

namespace {

// A window can vanish between listing and reading it; that is no reason to end the test.
int ignoreErrors(Display*, XErrorEvent*)
{
    // Xlib ignores this value; returning at all is what replaces its default handler, which exits
    // the process.
    return 0;
}

} // namespace

XSession::XSession(const std::string& display) : display_(XOpenDisplay(display.c_str()))
{
    if (display_ == nullptr) {
        throw std::runtime_error("cannot open display " + display);
    }
    // The handler is set for the whole process, so it also covers other connections to X servers.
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
    // A window that has gone, or has no children, gives an empty vector.
    if (XQueryTree(display_, window, &root, &parent, &list, &count) != 0 && list != nullptr) {
        out.assign(list, list + count);
        XFree(list);
    }
    return out;
}

namespace {

long pidOf(Display* display, Window window)
{
    const auto pid = longsOf(display, window, "_NET_WM_PID", XA_CARDINAL);
    // -1 stands for a window without the property, which no real pid equals.
    return pid ? pid->front() : -1;
}

// Minimised, as its manager marks it in WM_STATE: some managers keep such windows mapped.
bool iconic(Display* display, Window window)
{
    // An absent WM_STATE compares unequal, so an unmanaged window does not count as minimised.
    return wmStateOf(display, window) == IconicState;
}

} // namespace

// Searches the window tree breadth first, so a match nearer the root wins over a deeper one. The
// whole walk starts afresh at each poll, since windows come, go and are reparented in between.
template <typename Match>
std::optional<Window> XSession::waitForMatch(Match match, std::chrono::milliseconds timeout)
{
    return screen::poll(
        [&]() -> std::optional<Window> {
            // A window manager puts each client window inside a frame of its own, one or two
            // levels below the root.
            std::vector<Window> level = children(DefaultRootWindow(display_));
            // Three levels: the root's children and two below them, enough for a client inside a
            // double frame.
            for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
                std::vector<Window> next;
                for (const Window candidate : level) {
                    XWindowAttributes attributes{};
                    // IsViewable also requires every ancestor to be mapped, so a client inside an
                    // unmapped frame is passed over.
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
    return waitForMatch([&](Window w) { return utf8Of(display_, w, "_NET_WM_NAME") == title; },
                        timeout);
}

std::optional<Window> XSession::waitForWindowOf(long pid, std::chrono::milliseconds timeout)
{
    // Qt's own helper windows carry the pid too, but never a name.
    return waitForMatch(
        [&](Window w) {
            // The minimised check is needed on top of IsViewable, for managers that leave such
            // windows mapped.
            return pidOf(display_, w) == pid && !utf8Of(display_, w, "_NET_WM_NAME").empty()
                   && !iconic(display_, w);
        },
        timeout);
}

std::string XSession::title(Window window) const
{
    return utf8Of(display_, window, "_NET_WM_NAME");
}

Rect XSession::geometry(Window window) const
{
    // Zeroed first, so a window that has gone yields a size of 0 by 0, which snapshot() turns into
    // an empty picture.
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    Window child = 0;
    Rect g{0, 0, attributes.width, attributes.height};
    // Translates the window's own origin to root coordinates; the attributes' x and y would be
    // relative to its parent, often a frame.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &g.x, &g.y, &child);
    return g;
}

void XSession::moveTo(int rootX, int rootY)
{
    // XTest takes a delay in milliseconds as its last argument; CurrentTime is 0, so there is
    // none. The same holds for buttons and keys.
    XTestFakeMotionEvent(display_, DefaultScreen(display_), rootX, rootY, CurrentTime);
}

void XSession::button(unsigned int button, bool down)
{
    XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
}

void XSession::key(unsigned int keycode, bool down)
{
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
}

void XSession::flush()
{
    XFlush(display_);
}

void XSession::sync()
{
    // Waits until the server has handled all requests sent so far. False keeps the events already
    // queued, which releasedBeforeDestroyed() may still need.
    XSync(display_, False);
}

Snapshot XSession::snapshot(Window window)
{
    const Rect g = geometry(window);
    return snapshot(window, {0, 0, g.width, g.height});
}

Snapshot XSession::snapshot(Window window, const Rect& area)
{
    // Checked before the casts below, which would turn a negative size into a huge unsigned one.
    if (area.width <= 0 || area.height <= 0) {
        return {};
    }
    XImage* image =
        XGetImage(display_, window, area.x, area.y, static_cast<unsigned int>(area.width),
                  static_cast<unsigned int>(area.height), AllPlanes, ZPixmap);
    // XGetImage fails, for instance, on a window that is not viewable; the error handler lets that
    // arrive here as null.
    if (image == nullptr) {
        return {};
    }
    Snapshot shot{area.width, area.height, {}};
    shot.pixels.reserve(static_cast<std::size_t>(area.width)
                        * static_cast<std::size_t>(area.height));
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            // Keeps the low 24 bits, so 0xFF336699 is stored as 0x336699 and the unused byte
            // cannot make equal pictures differ. Pixel (x, y) ends up at index y * width + x.
            shot.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
        }
    }
    XDestroyImage(image);
    return shot;
}

Snapshot XSession::settledSnapshot(Window window, std::chrono::milliseconds timeout)
{
    // Input still in the buffer must reach the server first, or the picture could settle before it
    // takes effect.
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
    // With an empty event mask the server delivers the event to the client that created the
    // window, so this bypasses the window manager.
    XSendEvent(display_, window, False, NoEventMask, &event);
    flush();
}

namespace {

// Source 2 in these messages says that a pager acts for the user.
constexpr long fromPager = 2;

// The event names the client's window but goes to the root, where the substructure masks bring it
// to the window manager. `first` and `second` fill the leading data items, whose meaning depends
// on the message.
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
    sendToRoot(display_, window, "_NET_CLOSE_WINDOW", CurrentTime, fromPager);
}

void XSession::sendNetActiveWindow(Window window)
{
    // Source first, then time: the reverse of _NET_CLOSE_WINDOW's order.
    sendToRoot(display_, window, "_NET_ACTIVE_WINDOW", fromPager, CurrentTime);
}

bool XSession::waitForManaged(Window window, std::chrono::milliseconds timeout)
{
    return screen::poll([&] { return wmStateOf(display_, window).has_value(); }, timeout,
                        std::chrono::milliseconds(10));
}

void XSession::watch(Window window)
{
    // Replaces whatever this connection had selected on the window before. Only changes after this
    // call are reported, so it must come before the close that a test examines.
    XSelectInput(display_, window, PropertyChangeMask | StructureNotifyMask);
    XSync(display_, False);
}

// Replays the events queued since watch() in order, noting whether a release came before the
// DestroyNotify. Events are consumed as they are read, so a second call would not see them again.
std::string XSession::releasedBeforeDestroyed(Window window, std::chrono::milliseconds timeout)
{
    const Atom wmState = XInternAtom(display_, "WM_STATE", False);
    bool released = false;
    bool destroyed = false;
    screen::poll(
        [&] {
            XSync(display_, False);
            XEvent event;
            while (!destroyed
                   && XCheckWindowEvent(display_, window, PropertyChangeMask | StructureNotifyMask,
                                        &event)) {
                if (event.type == PropertyNotify && event.xproperty.atom == wmState) {
                    // A new value read too late, from a window already gone, was the last the
                    // manager gave it: a manager that never let go gives none at the end.
                    const auto state = wmStateOf(display_, window);
                    // Once set it stays set. Three things count as a release: the property was
                    // deleted, it can no longer be read, or it now holds WithdrawnState.
                    released = released || event.xproperty.state == PropertyDelete || !state
                               || *state == WithdrawnState;
                } else if (event.type == DestroyNotify) {
                    destroyed = true;
                }
            }
            return destroyed;
        },
        timeout, std::chrono::milliseconds(5));
    if (!destroyed) {
        return "the window was not destroyed";
    }
    // A destroyed window with no release seen is reported as text; the empty string means success.
    return released ? "" : "the window was destroyed while its manager still held it";
}

bool XSession::waitForFocus(Window window, std::chrono::milliseconds timeout)
{
    return screen::poll(
        [&] {
            Window focus = 0;
            int revert = 0;
            // The focus may sit on a nested child, so the loop climbs from it towards the root
            // until it meets `window`. None and PointerRoot are special values, not windows, and
            // end the climb.
            XGetInputFocus(display_, &focus, &revert);
            // Qt gives the focus to the top-level window or to one of its own children.
            while (focus != None && focus != PointerRoot && focus != DefaultRootWindow(display_)) {
                if (focus == window) {
                    return true;
                }
                Window root = 0;
                Window* list = nullptr;
                unsigned int count = 0;
                // Writes the parent back into `focus`, which is the step upwards. It fails if that
                // window has just gone; this attempt then ends and the next poll asks for the
                // focus anew.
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

} // namespace x11

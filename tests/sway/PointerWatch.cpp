#include "PointerWatch.h"

#include "Properties.h"

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>

namespace sway {

namespace {

using Clock = std::chrono::steady_clock;

// A window may go at any moment, so its errors are expected; only this thread talks X here.
class IgnoringErrors final {
public:
    IgnoringErrors() : previous_(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
    ~IgnoringErrors() { XSetErrorHandler(previous_); }
    IgnoringErrors(const IgnoringErrors&) = delete;
    IgnoringErrors& operator=(const IgnoringErrors&) = delete;

private:
    XErrorHandler previous_;
};

void selectPointer(Display* display, Window window)
{
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_Enter);
    XISetMask(bits, XI_Leave);
    XISetMask(bits, XI_Motion);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display, window, &mask, 1);
}

} // namespace

PointerWatch::PointerWatch(const std::string& display)
{
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) {
        return;
    }
    // Xlib would end the process when the server goes, and tests kill it. The handler of the
    // whole process then only returns; each connection's own still ends the process, as
    // Xlib's does, but this one's marks the watch lost.
    XSetIOErrorHandler([](Display*) { return 0; });
    XSetIOErrorExitHandler(
        display_, [](Display*, void* self) { static_cast<PointerWatch*>(self)->lost_ = true; },
        this);
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 0;
    if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)
        || XIQueryVersion(display_, &major, &minor) != Success) {
        XCloseDisplay(display_);
        display_ = nullptr;
        return;
    }
    // A move that reaches no client's window on the way up ends at the root, where it shows
    // where X has the pointer when the program's window is not told.
    selectPointer(display_, DefaultRootWindow(display_));
    XSync(display_, False);
}

PointerWatch::~PointerWatch()
{
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

bool PointerWatch::follow(pid_t pid)
{
    window_ = 0;
    pid_ = pid;
    if (!connected()) {
        return false;
    }
    const IgnoringErrors ignoring;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
        return false;
    }
    // Qt's helper windows carry the pid too, but are never shown.
    Window shown = 0;
    for (unsigned int i = 0; i < count && shown == 0; ++i) {
        XWindowAttributes attributes{};
        const auto pids = x11::longsOf(display_, children[i], "_NET_WM_PID", XA_CARDINAL);
        if (pids && pids->front() == pid
            && XGetWindowAttributes(display_, children[i], &attributes) != 0
            && attributes.map_state == IsViewable) {
            shown = children[i];
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    if (shown == 0 || !connected()) {
        return false;
    }
    selectPointer(display_, shown);
    XSync(display_, False);
    window_ = shown;
    return connected();
}

void PointerWatch::drop()
{
    waitFor([](const Event&) { return false; }, std::chrono::milliseconds(0));
}

std::optional<PointerWatch::Event>
PointerWatch::waitFor(const std::function<bool(const Event&)>& wanted,
                      std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (connected()) {
        while (connected() && XPending(display_) > 0) {
            XEvent xevent;
            XNextEvent(display_, &xevent);
            XGenericEventCookie* cookie = &xevent.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode_
                || !XGetEventData(display_, cookie)) {
                continue;
            }
            std::optional<Event> event;
            if (cookie->evtype == XI_Enter || cookie->evtype == XI_Leave) {
                const auto* e = static_cast<const XIEnterEvent*>(cookie->data);
                event = Event{cookie->evtype == XI_Enter ? Event::Enter : Event::Leave, e->root_x,
                              e->root_y, e->event == window_};
            } else if (cookie->evtype == XI_Motion) {
                const auto* e = static_cast<const XIDeviceEvent*>(cookie->data);
                event = Event{Event::Motion, e->root_x, e->root_y, e->event == window_};
            }
            XFreeEventData(display_, cookie);
            if (event && wanted(*event)) {
                return event;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !connected()) {
            break;
        }
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    }
    return std::nullopt;
}

} // namespace sway

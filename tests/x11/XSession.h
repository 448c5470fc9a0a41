#pragma once

#include "Snapshot.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace x11 {

using screen::Rect;
using screen::Snapshot;

// One client connection that plays the user: finds windows, sends real input through XTest
// and reads back what the server shows.
class XSession final {
public:
    explicit XSession(const std::string& display);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    Display* display() const { return display_; }

    // A mapped top-level window whose _NET_WM_NAME is `title`.
    std::optional<Window> waitForWindow(const std::string& title,
                                        std::chrono::milliseconds timeout);
    // A mapped top-level window of process `pid`, by its _NET_WM_PID, unless its window
    // manager has minimised it.
    std::optional<Window> waitForWindowOf(long pid, std::chrono::milliseconds timeout);
    // Its _NET_WM_NAME.
    std::string title(Window window) const;
    // The client area's position on the screen and its size.
    Rect geometry(Window window) const;
    std::vector<Window> children(Window window) const;

    // Buffered until flush(): a test that wants a burst in one go sends it with one flush.
    void moveTo(int rootX, int rootY);
    void button(unsigned int button, bool down);
    // A key by its keycode, its place on the keyboard, whatever the layout gives it.
    void key(unsigned int keycode, bool down);
    void flush();
    void sync();

    Snapshot snapshot(Window window);
    // `area` of the window, in its own coordinates; empty when it cannot be read.
    Snapshot snapshot(Window window, const Rect& area);
    // Waits until two snapshots a short while apart agree, that is until painting has settled.
    Snapshot settledSnapshot(Window window, std::chrono::milliseconds timeout);

    void sendDeleteWindow(Window window);
    // Asks the window manager, as a pager or a title bar would, to close the window or to
    // make it the active one.
    void sendNetCloseWindow(Window window);
    void sendNetActiveWindow(Window window);
    // Waits until a window manager has taken `window` on, which it marks with WM_STATE once
    // it has placed and framed it.
    bool waitForManaged(Window window, std::chrono::milliseconds timeout);
    // From now on, keeps what happens to `window`'s properties and to the window itself, for
    // releasedBeforeDestroyed() to read once it has gone.
    void watch(Window window);
    // Waits until the watched `window` is destroyed; empty if before that its manager let go of
    // it (WM_STATE withdrawn or removed), else what happened instead.
    std::string releasedBeforeDestroyed(Window window, std::chrono::milliseconds timeout);
    // Waits until the keyboard focus is in `window` or one of its children.
    bool waitForFocus(Window window, std::chrono::milliseconds timeout);

private:
    template <typename Match>
    std::optional<Window> waitForMatch(Match match, std::chrono::milliseconds timeout);

    Display* display_ = nullptr;
};

} // namespace x11

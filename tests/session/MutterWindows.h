#pragma once

#include "MutterInput.h"
#include "MutterScaling.h"
#include "ScreenCastReader.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace session {

// Qt's own frame round the client area, which mutter leaves to the client to draw, in logical
// pixels.
struct QtFrame {
    // Round the window's geometry, drawn as nothing: a part of the surface all the same.
    int shadow = 0;
    // Whether the frame's edges differ from the client area's background, so that the client
    // area is found on the screen; where not, it lies `side` and `top` inside the window.
    bool readable = false;
    int side = 0;
    int top = 0;
    // The buttons' middles from the window's right edge, and their height from its top; 0 where
    // the frame draws no such button.
    int closeFromRight = 0;
    int minimiseFromRight = 0;
    int buttonsDown = 0;
};

// The frame that Qt draws in a GNOME session: bradient before Qt 6.8, Adwaita since.
QtFrame gnomeFrameOfQt();

// The windows on mutter's screen, found in its screencast as what differs from the empty
// desktop, since mutter tells no other client of its windows.
class MutterWindows final {
public:
    using Clock = std::chrono::steady_clock;

    struct Found {
        screen::Rect outer;  // the window's geometry, as the screencast shows it: device pixels
        screen::Rect client; // logical pixels
    };

    // mutter grows a new window from its middle, a frame at a time, for a tenth of a second or
    // so; the animation is over once its frames stop.
    static constexpr auto settleTime = std::chrono::milliseconds(200);

    // `desktop` is the empty desktop's picture, against which a window shows.
    MutterWindows(const ScreenCastReader& reader, MutterInput& input, MutterScaling scaling,
                  std::shared_ptr<const std::vector<std::uint32_t>> desktop, QtFrame frame);

    // The client area of the window of process `pid`, once it has settled on the device pixel
    // grid; nullopt if none by the deadline or once the process has gone.
    std::optional<screen::Rect> window(pid_t pid, std::chrono::milliseconds timeout);
    const QtFrame& frame() const { return frame_; }
    // The window last found for `pid`, if any.
    const Found* known(pid_t pid) const;

private:
    std::optional<screen::Rect> changedArea(const ScreenCastReader::Frame& frame) const;
    std::optional<screen::Rect> clientOf(const screen::Rect& outer,
                                         const ScreenCastReader::Frame& frame) const;
    int farEdge(int device) const;
    bool surfaceOnTheGrid(const screen::Rect& geometry) const;
    void dragOntoTheGrid(const screen::Rect& geometry, const screen::Rect& client);

    const ScreenCastReader& reader_;
    MutterInput& input_;
    MutterScaling scaling_;
    std::shared_ptr<const std::vector<std::uint32_t>> desktop_;
    QtFrame frame_;
    std::map<pid_t, Found> windows_;
    std::map<pid_t, int> drags_;
};

} // namespace session

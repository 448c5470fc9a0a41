// The windows on mutter's Wayland screen, found in the screencast, and the frame that Qt draws
// round them.
//
// What mutter and Qt do that the search must allow for:
// - mutter tells no other client a window's caption or place, so a window is what changed on the
//   screen, and the caption is not checked. On a loaded machine mutter can stall part way through
//   growing a new window long enough to look settled at nine tenths of its size, so a window
//   counts once two looks a while apart agree. It dithers the desktop's shading anew wherever it
//   repaints, by a step or two.
// - mutter draws no decorations for Wayland clients: the frame is Qt's. Qt 6.4 has one,
//   bradient, 3 px edges and a 30 px title bar in the window's own colour, so that they cannot
//   be told from the client area on the screen. Qt 6.8 takes Adwaita where XDG_CURRENT_DESKTOP
//   names GNOME, as in this session: a 1 px edge and a 38 px title bar in colours of their own,
//   so the client area is found on the screen, and 10 px of shadow round the window's geometry
//   that it draws as nothing. Adwaita takes its buttons from the desktop portal's settings; with
//   no portal, as here, it draws none.
// - mutter centres a new window, which at 1.25 and 1.5 can put the surface's corner inside a
//   device pixel, where mutter resamples the whole window and every ring gains stray pixels; so
//   at a fraction each new window is dragged, with Super held, until its surface, shadow and all,
//   starts on a device pixel.
// - At a fraction Qt 6.8 rounds each of the frame's margins to device pixels on its own, and the
//   client area's image inside them comes out a device pixel short wherever both margins of a
//   side round up: at 1.5 (margins of 16.5 device pixels, 17 each) the client's last device
//   column and row are not drawn, and show the desktop through; bradient's 4.5 do the same.
// - Adwaita's surface is 424 x 406 logical pixels, 507.5 device rows at 1.25, over Qt's 508.
//   mutter shows the client area's rows one to one, but tells the window each pointer position
//   scaled by 507.5 / 508 from the surface's top: 48.95 for 49, 388.62 for 389.
#include "MutterWindows.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace session {

namespace {

using namespace std::chrono_literals;
using screen::Rect;

// Drags onto the device pixel grid tried for one window, at most.
constexpr int mostDrags = 3;

// Whether two of mutter's pixels differ by more than its dithering.
bool unlike(std::uint32_t a, std::uint32_t b)
{
    for (int shift = 0; shift < 24; shift += 8) {
        const int step =
            static_cast<int>((a >> shift) & 0xffu) - static_cast<int>((b >> shift) & 0xffu);
        if (step > 8 || step < -8) {
            return true;
        }
    }
    return false;
}

} // namespace

QtFrame gnomeFrameOfQt()
{
    if (KVARNEL_QT_AT_LEAST_6_8) {
        return {.shadow = 10, .readable = true};
    }
    return {.side = 3,
            .top = 30,
            .closeFromRight = 17,
            .minimiseFromRight = 63,
            .buttonsDown = 15};
}

MutterWindows::MutterWindows(const ScreenCastReader& reader, MutterInput& input,
                             MutterScaling scaling,
                             std::shared_ptr<const std::vector<std::uint32_t>> desktop,
                             QtFrame frame)
    : reader_(reader), input_(input), scaling_(scaling), desktop_(std::move(desktop)),
      frame_(frame)
{
}

const MutterWindows::Found* MutterWindows::known(pid_t pid) const
{
    const auto it = windows_.find(pid);
    return it == windows_.end() ? nullptr : &it->second;
}

// A new program's window is told from its forerunner's only in that a program's window goes
// with its process, and by waiting for the screen to settle.
std::optional<Rect> MutterWindows::window(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    if (::kill(pid, 0) != 0) {
        return std::nullopt;
    }
    // One already found, and still there, needs no waiting for.
    if (const Found* found = known(pid);
        found && changedArea(reader_.latest()) == found->outer) {
        return found->client;
    }
    // A forerunner's window can linger on the screen a moment after its process has gone,
    // where the new one will open; on a loaded machine, long enough to be taken for it. So once
    // one has gone, the screen must have shown something else than it before a window counts:
    // nothing, or the old window shrinking away as the new one grows in; for a few seconds at
    // most, in case the new window came before the old one went.
    std::erase_if(drags_, [](const auto& entry) { return ::kill(entry.first, 0) != 0; });
    std::vector<Rect> forerunners;
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (::kill(it->first, 0) != 0) {
            forerunners.push_back(it->second.outer);
            it = windows_.erase(it);
        } else {
            ++it;
        }
    }
    const auto emptyBy =
        forerunners.empty() ? Clock::now() : std::min(deadline, Clock::now() + 5s);
    bool emptied = forerunners.empty();
    std::optional<Rect> held;
    Clock::time_point since;
    std::uint64_t seen = 0;
    do {
        const auto frame =
            reader_.waitForNewer(seen, std::min(deadline, Clock::now() + settleTime / 4));
        seen = frame.number;
        const std::optional<Rect> outer = changedArea(frame);
        emptied = emptied || !outer
                  || std::find(forerunners.begin(), forerunners.end(), *outer) == forerunners.end()
                  || Clock::now() >= emptyBy;
        if (!emptied) {
            continue;
        }
        if (outer != held) {
            held = outer;
            since = Clock::now();
            continue;
        }
        if (!held || Clock::now() - since < settleTime) {
            continue;
        }
        const std::optional<Rect> client = clientOf(*held, frame);
        if (!client) {
            continue;
        }
        const Rect geometry = scaling_.toLogical(*held);
        if (!surfaceOnTheGrid(geometry)) {
            if (++drags_[pid] <= mostDrags) {
                dragOntoTheGrid(geometry, *client);
                held.reset();
                continue;
            }
            if (drags_[pid] == mostDrags + 1) {
                // What the ring checks then find is mutter's resampling, not the program's.
                std::cerr << "MutterWayland: the window stayed off the device pixel grid, at "
                          << geometry.x << "," << geometry.y << ", after " << mostDrags
                          << " drags\n";
            }
        }
        windows_[pid] = {*held, *client};
        return client;
    } while (Clock::now() < deadline && ::kill(pid, 0) == 0);
    return std::nullopt;
}

// The client area inside the window's geometry `outer`, of device pixels, in logical ones.
std::optional<Rect> MutterWindows::clientOf(const Rect& outer,
                                            const ScreenCastReader::Frame& frame) const
{
    if (!frame_.readable) {
        const Rect geometry = scaling_.toLogical(outer);
        const Rect client{geometry.x + frame_.side, geometry.y + frame_.top,
                          geometry.width - 2 * frame_.side,
                          geometry.height - frame_.top - frame_.side};
        return client.width > 0 && client.height > 0 ? std::optional(client) : std::nullopt;
    }
    // The client area's background, at the middle of a window that has painted nothing yet,
    // and the frame round it: along the middle row across, and down a column a quarter in,
    // clear of the title and of the client's button.
    const auto& pixels = *frame.pixels;
    const int w = reader_.width();
    const auto at = [&](int x, int y) {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w)
                      + static_cast<std::size_t>(x)];
    };
    const int middle = outer.y + outer.height / 2;
    const int quarter = outer.x + outer.width / 4;
    const std::uint32_t background = at(outer.x + outer.width / 2, middle);
    // Exactly: the frame's edge blends into the title bar by less than mutter's dithering.
    const auto same = [&](int x, int y) { return at(x, y) == background; };
    int left = outer.x;
    int right = outer.x + outer.width - 1;
    int top = outer.y;
    int bottom = outer.y + outer.height - 1;
    while (left < right && !same(left, middle)) {
        ++left;
    }
    while (right > left && !same(right, middle)) {
        --right;
    }
    while (top < bottom && !same(quarter, top)) {
        ++top;
    }
    while (bottom > top && !same(quarter, bottom)) {
        --bottom;
    }
    if (left == outer.x || top == outer.y || right - left < 2 || bottom - top < 2) {
        return std::nullopt;
    }
    const int x = scaling_.toLogical(left);
    const int y = scaling_.toLogical(top);
    return Rect{x, y, farEdge(right + 1) - x, farEdge(bottom + 1) - y};
}

// The logical pixel at which the client area ends, from the device pixel at which its background
// does: at 1.5 that can be a device pixel short, where Qt leaves it undrawn, and at 1.25 a
// quarter of one beyond, where mutter scales the surface into its fractional height.
int MutterWindows::farEdge(int device) const
{
    return static_cast<int>(std::floor(device / scaling_.scale + 0.7));
}

bool MutterWindows::surfaceOnTheGrid(const Rect& geometry) const
{
    return scaling_.onTheGrid(geometry.x - frame_.shadow)
           && scaling_.onTheGrid(geometry.y - frame_.shadow);
}

// A drag with Super held, mutter's own way to move a window, by the few logical pixels that put
// the surface on the grid: within 4 at every scale of a quarter or a half. Not by Qt's title
// bar, which passes the drag on to mutter itself: there a drag at times moved nothing, and the
// next, soon after, was taken for a double click on the title bar and maximised the window.
void MutterWindows::dragOntoTheGrid(const Rect& geometry, const Rect& client)
{
    Rect target = geometry;
    for (int step = 0; step < 8 && !surfaceOnTheGrid(target); ++step) {
        if (!scaling_.onTheGrid(target.x - frame_.shadow)) {
            ++target.x;
        }
        if (!scaling_.onTheGrid(target.y - frame_.shadow)) {
            ++target.y;
        }
    }
    const int x = geometry.x + geometry.width / 3;
    const int y = geometry.y + (client.y - geometry.y) / 2;
    input_.moveTo(x, y);
    input_.key(superKeysym, true);
    input_.button(Button::Left, true);
    input_.sync();
    input_.moveTo(x + target.x - geometry.x, y + target.y - geometry.y);
    input_.sync();
    input_.button(Button::Left, false);
    input_.key(superKeysym, false);
    input_.sync();
}

// Where the frame differs from the empty desktop.
std::optional<Rect> MutterWindows::changedArea(const ScreenCastReader::Frame& frame) const
{
    if (!frame.pixels) {
        return std::nullopt;
    }
    const int w = reader_.width();
    const int h = reader_.height();
    int left = w;
    int right = -1;
    int top = h;
    int bottom = -1;
    const auto& now = *frame.pixels;
    const auto& empty = *desktop_;
    for (int y = 0; y < h; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x) {
            const std::size_t i = row + static_cast<std::size_t>(x);
            if (unlike(now[i], empty[i])) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        return std::nullopt;
    }
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

} // namespace session

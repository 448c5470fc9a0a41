// A private headless sway, driven through a virtual pointer and a virtual keyboard, with
// the screen read back through wlr-screencopy. The same sway with Xwayland on runs the program
// on X11 there, driven and read back alike: what a user without qt6-wayland gets.
//
// What sway showed, for the next person changing this:
// - sway runs headless (WLR_BACKENDS=headless), in a user namespace when run as root; the program
//   runs natively on Wayland there (QT_QPA_PLATFORM=wayland, no DISPLAY) and the screen is read
//   back with grim. At a fractional scale sway places windows and takes the pointer in logical
//   pixels, and the screen comes back in device pixels. grim 1.4 takes the largest whole output
//   scale unless told, which at 1.5 is a picture scaled up to 2, so it is passed -s with the
//   scale of the output under the middle of the area.
// - sway (libwayland-server) drops a client whose socket it cannot write to at once. On a busy
//   machine a client that is not scheduled for a few milliseconds meets that under a burst of a
//   few thousand moves in one flush, whatever it does with them: the floor window, which only
//   drops every move, was dropped as well as the program. So the scenarios' bursts are a grid
//   (117 moves) to a flush, and the 200,000-move storm is X11's. A user with a very fast mouse on
//   a loaded machine can meet it as a vanished window ("The Wayland connection broke").
// - A window counts as shown at a size only once the screen shows it there, corner by corner:
//   sway's tree (rect, window_rect) holds the size sway has asked for from the moment the command
//   runs, before the window has drawn it. sway 1.7 also takes a floating window's commit of the
//   size it was asked for as the window's own resize, and puts it back over a resize queued
//   behind it, which then never reaches the window; a harness that waited on the tree lost
//   resizes that way, a plain Qt window's too. sway 1.10 (Debian 13) shows a window's old
//   picture clipped to the new size until the window draws it, so the corners cannot tell the
//   two apart there, and the harness takes the tree's size as it is (sway_harness_test).
// - Under Xwayland (SwayXwayland) the program is forced onto X11 (QT_QPA_PLATFORM=xcb, sway's
//   DISPLAY, no WAYLAND_DISPLAY), as a user without qt6-wayland runs it, and its window is found
//   in sway's tree (shell: xwayland, by pid). sway places an X window itself (centred) and has no
//   touch; a storm sent through sway stopped sway reading the harness's pointer. On Debian 13 sway's Xwayland, started as root in the
//   harness's user namespace, refused every client that connects by name ("Authorization
//   required"), so sway gets its X server through WLR_XWAYLAND, a two-line script that starts
//   Xwayland with -ac (no access control) when it runs as root.
// - Xwayland (22.1 on Debian 12, 24.1 on Debian 13) keeps the relative motion of the pointer's
//   move off its surfaces through the leave and plays it at the next entry, so until the pointer
//   moves inside, X puts it as far from the entry as that move out went, and a press there goes
//   to the root window or elsewhere on the window, however long after the entry it comes
//   (xwayland_entry_test shows it with a plain Xlib window; mutter sends Xwayland no relative
//   motion and loses nothing). A second X client of the harness's (sway::PointerWatch: XI2
//   crossings and moves on the program's window and on the root) sees where X put the pointer;
//   it selects no button events (one client only may, and Qt has them), so while the program's
//   implicit grab holds it sees nothing. Before a press the harness brings the pointer in a pixel
//   beside its place, then onto it, with a hand's pause (30 ms) after each, and goes on once X
//   has told the window of the last move and no leave followed in the pause: the move inside is
//   what puts the press right. After the press it waits 100 ms, and a leave told to the window
//   or a move told to the root then shows that the press reached no window; the pointer then
//   goes out and in again, at most twice, saying so in the test's output; nothing is tried again
//   once a press reached the window, so a program that loses moves still fails.
#include "Backends.h"
#include "Sway.h"

#include "Compositor.h"
#include "Files.h"
#include "PointerWatch.h"
#include "VirtualKeyboard.h"
#include "VirtualPointer.h"
#include "Waiting.h"

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>

namespace session {

namespace {

using namespace std::chrono_literals;
using sway::VirtualPointer;

// By place, as Linux input codes, which the virtual keyboard's keymap reads as a keyboard's.
std::uint32_t linuxCodeOf(Key key)
{
    switch (key) {
    case Key::Alt:
        return 56;
    case Key::E:
        return 18;
    case Key::D:
        return 32;
    case Key::R:
        return 19;
    case Key::Return:
        return 28;
    case Key::Space:
        return 57;
    case Key::F4:
        return 62;
    }
    return 0;
}

class SwayDesktop final : public Desktop {
public:
    SwayDesktop(Kind kind, const Options& options)
        : kind_(kind), sway_(options.width, options.height, kind == Kind::SwayXwayland),
          scale_(options.scale)
    {
        std::vector<std::vector<std::string>> commands;
        if (options.scale != 1) {
            commands.push_back({"output", "HEADLESS-1", "scale", scaleText(options.scale)});
        }
        commands.insert(commands.end(), options.swayCommands.begin(), options.swayCommands.end());
        for (const auto& command : commands) {
            if (const auto done = sway_.swaymsg(command); done.status != 0) {
                std::string line;
                for (const std::string& word : command) {
                    line += (line.empty() ? "" : " ") + word;
                }
                throw std::runtime_error("sway refused `" + line + "`: " + done.output);
            }
        }
        // Moves count in logical pixels, as the compositor places windows, over however many
        // outputs of whatever scales the commands left.
        const screen::Rect layout = sway_.layout();
        if (layout.width <= 0 || layout.height <= 0) {
            throw std::runtime_error("sway reported no active output");
        }
        if (layout.x != 0 || layout.y != 0) {
            throw std::runtime_error("sway's outputs do not start at the screen's corner");
        }
        // Made before any program starts, so that the seat already has a pointer to bind.
        pointer_ = std::make_unique<VirtualPointer>(sway_, layout.width, layout.height);
        keyboard_ = std::make_unique<sway::VirtualKeyboard>(sway_);
        if (kind_ == Kind::SwayXwayland) {
            // Without the watch the session would lose strokes to Xwayland, and say nothing of it.
            watch_ = std::make_unique<sway::PointerWatch>(sway_.xDisplay());
            if (!watch_->connected()) {
                throw std::runtime_error("could not watch the pointer over XI2 on Xwayland's "
                                         "display "
                                         + sway_.xDisplay());
            }
            entering_ = true;
        }
    }

    harness::CommandResult command(const std::vector<std::string>& args)
    {
        return sway_.swaymsg(args);
    }

    Kind kind() const override { return kind_; }
    pid_t serverPid() const override { return sway_.pid(); }
    Environment programEnvironment() const override
    {
        return kind_ == Kind::SwayXwayland ? sway_.xwaylandProgramEnvironment()
                                           : sway_.programEnvironment();
    }

    std::optional<Window> window(pid_t pid, std::chrono::milliseconds timeout) override
    {
        const auto found = sway_.waitForToplevel(pid, timeout);
        if (!found) {
            return std::nullopt;
        }
        if (watch_ && !watch_->following(pid)) {
            watch_->follow(pid);
        }
        return Window{
            found->title,
            found->appId,
            {found->client.x, found->client.y, found->client.width, found->client.height}};
    }

    bool activate(pid_t pid, std::chrono::milliseconds timeout) override
    {
        if (sway_.swaymsg({"[pid=" + std::to_string(pid) + "]", "focus"}).status != 0) {
            return false;
        }
        return screen::poll(
            [&] {
                const auto all = sway_.toplevels();
                return std::any_of(all.begin(), all.end(), [&](const sway::Toplevel& t) {
                    return t.pid == pid && t.focused;
                });
            },
            timeout);
    }

    void moveTo(int x, int y) override
    {
        entered_.reset();
        if (entering_ && held_ == 0 && watch_ && watch_->connected()) {
            enter(x, y);
        } else {
            pointer_->moveTo(x, y);
        }
        entering_ = false;
    }
    void button(Button button, bool down) override
    {
        const unsigned bit = button == Button::Left ? 1U : 2U;
        const std::uint32_t code =
            button == Button::Left ? VirtualPointer::left : VirtualPointer::right;
        if (down && held_ == 0 && entered_ && watch_->connected()) {
            press(code);
        } else {
            pointer_->button(code, down);
        }
        held_ = down ? held_ | bit : held_ & ~bit;
        entered_.reset();
    }
    void chord(const std::vector<Key>& keys) override
    {
        for (const Key key : keys) {
            keyboard_->key(linuxCodeOf(key), true);
        }
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            keyboard_->key(linuxCodeOf(*it), false);
        }
        keyboard_->sync();
    }
    bool keyboardLayout(const std::string& layout, const std::string& variant) override
    {
        keyboard_->setLayout(layout, variant);
        return true;
    }
    void flush() override { pointer_->flush(); }
    void sync() override { pointer_->sync(); }
    void park() override
    {
        goOut();
        entering_ = watch_ != nullptr;
    }

    Snapshot snapshot(const Rect& area) override
    {
        return sway_.snapshot({area.x, area.y, area.width, area.height});
    }

    bool close(pid_t pid) override
    {
        return sway_.swaymsg({"[pid=" + std::to_string(pid) + "]", "kill"}).status == 0;
    }

    // sway keeps a floating window's centre where it was, so a size larger than the output
    // and back can leave it partly off the screen; centred again, all of it that fits shows.
    bool resize(pid_t pid, int width, int height) override
    {
        const std::string which = "[pid=" + std::to_string(pid) + "]";
        return sway_.swaymsg(
                        {which, "resize", "set", std::to_string(width), std::to_string(height)})
                       .status
                   == 0
               && sway_.swaymsg({which, "move", "position", "center"}).status == 0;
    }

    bool cover(const Rect&) override { return false; }
    bool uncover() override { return false; }
    bool minimise(pid_t, bool) override { return false; }

    std::string trouble() override { return sway_.ended() ? "sway ended:\n" + sway_.log() : ""; }

    void killServer() override { sway_.kill(); }

private:
    // Xwayland keeps the relative motion that took the pointer off its surfaces and plays it at
    // the next entry: until the pointer moves inside, X has it as far from the entry as that
    // motion went, and a press goes there, often to the root window (XwaylandEntryTest.cpp).
    // So before a press the pointer comes in a pixel beside its place and then onto it, a hand's
    // pause after each, until X has told the window of that last move. X's place is only
    // compared at scale 1, where Xwayland's root and sway's layout agree. A leave told to the
    // window during the last pause fails the entry too.
    void enter(int x, int y)
    {
        constexpr auto pause = 30ms;
        for (int attempt = 1;; ++attempt) {
            watch_->drop();
            pointer_->moveTo(x + 1, y);
            pointer_->sync();
            arrived(x + 1, y);
            std::this_thread::sleep_for(pause);
            pointer_->moveTo(x, y);
            pointer_->sync();
            const auto told = arrived(x, y);
            const bool left = told && told->onWindow && watch_->waitFor(leftWindow, pause);
            if (told && told->onWindow && !left) {
                entered_ = {x, y};
                return;
            }
            if (attempt == attempts || !watch_->connected()) {
                return;
            }
            std::cerr << "SwayXwayland: Xwayland "
                      << (left   ? "told the window that the pointer left after"
                          : told ? "told its root window of"
                                 : "told no one of")
                      << " the move to " << x << "," << y
                      << " into the program's window; the pointer goes out and in again ("
                      << attempt << " of " << attempts - 1 << ")\n";
            goOut();
            watch_->waitFor(leftWindow, 1s);
        }
    }

    // The first press after an entry may find Xwayland taking the pointer for gone all the same:
    // the window is told that the pointer left, and the press and the moves after it go to the
    // root window. While the program's implicit grab holds, the watch sees nothing of the
    // pointer, so a leave told to the window or a move told to the root shows that the press
    // reached no window; then the button goes up and the pointer out and in again, at most twice.
    void press(std::uint32_t code)
    {
        const Point at = *entered_;
        for (int attempt = 1;; ++attempt) {
            watch_->drop();
            pointer_->button(code, true);
            pointer_->sync();
            const bool missed = watch_
                                    ->waitFor(
                                        [](const sway::PointerWatch::Event& e) {
                                            return leftWindow(e)
                                                   || (e.type == sway::PointerWatch::Event::Motion
                                                       && !e.onWindow);
                                        },
                                        100ms)
                                    .has_value();
            if (!missed || attempt == attempts || !watch_->connected()) {
                return;
            }
            std::cerr
                << "SwayXwayland: the press at " << at.x << "," << at.y
                << " reached no window, as X still told the watch of the pointer; the button goes "
                   "up and the pointer out and in again ("
                << attempt << " of " << attempts - 1 << ")\n";
            pointer_->button(code, false);
            goOut();
            enter(at.x, at.y);
        }
    }

    static constexpr int attempts = 3;

    static bool leftWindow(const sway::PointerWatch::Event& e)
    {
        return e.type == sway::PointerWatch::Event::Leave && e.onWindow;
    }

    void goOut()
    {
        pointer_->moveTo(0, 0);
        pointer_->sync();
    }

    // The move to (x, y), or a crossing there, as X tells it to the window or its root.
    std::optional<sway::PointerWatch::Event> arrived(int x, int y)
    {
        return watch_->waitFor(
            [&](const sway::PointerWatch::Event& e) {
                return e.type != sway::PointerWatch::Event::Leave
                       && (scale_ != 1 || (e.x == x && e.y == y));
            },
            1s);
    }

    Kind kind_;
    sway::Compositor sway_;
    std::unique_ptr<VirtualPointer> pointer_;
    std::unique_ptr<sway::VirtualKeyboard> keyboard_;
    double scale_;
    std::unique_ptr<sway::PointerWatch> watch_; // under Xwayland
    bool entering_ = false;
    unsigned held_ = 0; // the buttons down, one bit each
    struct Point {
        int x;
        int y;
    };
    std::optional<Point> entered_; // where the pointer came in, while it has not moved on
};

} // namespace

std::unique_ptr<Desktop> startSway(const Options& options)
{
    return std::make_unique<SwayDesktop>(Kind::Sway, options);
}

std::unique_ptr<Desktop> startSwayXwayland(const Options& options)
{
    // sway starts without Xwayland where it is missing, and says so only in its log.
    if (files::installed("Xwayland").empty()) {
        notInstalled("Xwayland is not installed (Debian's xwayland)");
    }
    return std::make_unique<SwayDesktop>(Kind::SwayXwayland, options);
}

harness::CommandResult swaymsg(Desktop& sway, const std::vector<std::string>& args)
{
    auto* own = dynamic_cast<SwayDesktop*>(&sway);
    if (own == nullptr) {
        throw std::invalid_argument(std::string("sway's commands for a session of ")
                                    + nameOf(sway.kind()));
    }
    return own->command(args);
}

} // namespace session

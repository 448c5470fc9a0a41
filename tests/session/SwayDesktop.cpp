// A private headless sway, driven through a virtual pointer and wtype's virtual keyboard, with
// the screen read back through wlr-screencopy. The same sway with Xwayland on runs the program
// on X11 there, driven and read back alike: what a user without qt6-wayland gets.
//
// At a fractional scale sway places windows and takes the pointer in logical pixels, and the
// screen comes back in device pixels. grim 1.4 takes the largest whole output scale unless told,
// which at 1.5 is a picture scaled up to 2, so it is passed -s with the scale of the output under
// the middle of the area.
#include "Backends.h"
#include "Sway.h"

#include "Compositor.h"
#include "Files.h"
#include "PointerWatch.h"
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

// wtype's names for the keys.
const char* wtypeName(Key key)
{
    switch (key) {
    case Key::Alt:
        return "alt";
    case Key::E:
        return "e";
    case Key::Return:
        return "Return";
    case Key::Space:
        return "space";
    case Key::F4:
        return "F4";
    }
    return "";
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
        // wtype's -M and -m press and release a modifier; the others it types.
        std::vector<std::string> args;
        std::vector<std::string> release;
        for (const Key key : keys) {
            if (key == Key::Alt) {
                args.insert(args.end(), {"-M", "alt"});
                release.insert(release.begin(), {"-m", "alt"});
            } else {
                args.insert(args.end(), {"-k", wtypeName(key)});
            }
        }
        args.insert(args.end(), release.begin(), release.end());
        sway_.type(args);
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

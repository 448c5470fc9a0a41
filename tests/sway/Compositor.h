#pragma once

#include "Command.h"
#include "Process.h"
#include "Snapshot.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sway {

using screen::Rect;

// A window as the compositor reports it.
struct Toplevel {
    std::string title;
    std::string appId;
    int pid = 0;
    bool focused = false;
    Rect client;   // the surface's area on the screen
    Rect geometry; // the size the client itself asked for
};

// A private headless sway with one output and no input devices, in a runtime directory of
// its own, so that tests running side by side never meet. Windows float at the size they ask
// for, without borders, so a window's rectangle is its client area.
class Compositor final {
public:
    // With `xwayland`, sway starts its X server at once, before any program needs it.
    explicit Compositor(int width = 1280, int height = 1024, bool xwayland = false);
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    pid_t pid() const { return sway_->pid(); }
    const std::string& runtimeDir() const { return runtime_; }
    const std::string& socketName() const { return socket_; }
    std::string socketPath() const { return runtime_ + "/" + socket_; }
    // Xwayland's display name; empty where sway runs without it.
    const std::string& xDisplay() const { return xDisplay_; }

    // What a client of this compositor needs, and no X display to fall back on.
    harness::Environment clientEnvironment() const;
    // The same for a Qt program, which is to run natively on Wayland at its own scale.
    harness::Environment programEnvironment() const;
    // A Qt program on X11 through sway's Xwayland, as where qt6-wayland is missing: no Wayland
    // socket to go to. Throws std::logic_error where sway runs without Xwayland.
    harness::Environment xwaylandProgramEnvironment() const;

    harness::CommandResult swaymsg(const std::vector<std::string>& args);
    // The box around every active output, in logical pixels. Outputs are taken to stay as they
    // are from then on, so that snapshots know each one's scale.
    Rect layout();
    // As sway's tree has them: the size sway has asked of a window, which the screen shows
    // only once the window has drawn it.
    std::vector<Toplevel> toplevels();
    // The mapped window of process `pid`, once the screen shows it at a size.
    std::optional<Toplevel> waitForToplevel(int pid, std::chrono::milliseconds timeout);
    // The window of `pid` once the screen shows it at this client size; 0 x 0: at any size.
    std::optional<Toplevel> waitForSize(int pid, int width, int height,
                                        std::chrono::milliseconds timeout);
    // Whether the screen shows a window over exactly `area`, as far as its corners tell.
    bool shows(const Rect& area);
    // Whether shows() can tell a size the window has drawn from one it has only been given.
    bool screenTellsSizes() const { return screenTellsSizes_; }

    // The screen's pixels in `area`, through wlr-screencopy, at the scale of the output under its
    // centre. Empty when the capture failed.
    screen::Snapshot snapshot(const Rect& area);
    // Whether sway has ended, and what it printed.
    bool ended();
    std::string log() const;

    // Ends the compositor abruptly, as a crash would.
    void kill();

private:
    // Starts sway in a new runtime directory; false, with nothing left, where its Xwayland
    // answered no X client in xStart.
    bool start(int width, int height, bool xwayland);
    static constexpr std::chrono::seconds xStart{30};

    int width_;
    int height_;
    std::string runtime_;
    std::string socket_;
    std::string ipc_;
    std::string xDisplay_; // Xwayland's, where it runs
    std::unique_ptr<harness::Process> sway_;
    struct Output {
        Rect rect;
        double scale = 1;
    };
    // The scale of the output under the middle of `area`.
    double scaleAt(const Rect& area) const;
    // As layout() last found them.
    std::vector<Output> outputs_;
    // What the output shows where no window is.
    std::uint32_t desktop_ = 0;
    // sway 1.10 clips a window's old picture to a size it has not drawn yet, so its corners
    // cannot tell; there the tree's size is taken as it is. Seen on Debian 13; whether 1.10
    // still drops a queued size as 1.7 does is not known.
    bool screenTellsSizes_ = true;
};

} // namespace sway

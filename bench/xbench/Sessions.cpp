// The same user on either display server: XTest and XGetImage on a private Xvfb, or a virtual
// pointer and wlr-screencopy on a private headless sway.
#include "Sessions.h"

#include "Compositor.h"
#include "Process.h"
#include "VirtualPointer.h"
#include "Waiting.h"
#include "XServer.h"
#include "XSession.h"

#include <X11/Xutil.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace xbench {

namespace {

using namespace std::chrono_literals;
const std::string title = "Программа Кварнел";

class X11Session final : public Session {
public:
    explicit X11Session(const std::vector<std::string>& argv)
        : program_(argv, {{"DISPLAY", server_.display()},
                          {"XDG_RUNTIME_DIR", server_.runtimeDir()},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"QT_QPA_PLATFORM", std::nullopt},
                          {"QT_SCALE_FACTOR", std::nullopt}})
    {
        const auto found = x_.waitForWindow(title, 20s);
        if (!found) {
            throw std::runtime_error(argv[0] + ": no window on X11");
        }
        window_ = *found;
        client_ = x_.geometry(window_);
    }

    pid_t pid() const override { return program_.pid(); }
    pid_t serverPid() const override { return server_.pid(); }
    void moveTo(Point p) override { x_.moveTo(client_.x + p.x, client_.y + p.y); }
    void leftButton(bool down) override { x_.button(1, down); }
    void flush() override { x_.flush(); }
    void sync() override { x_.sync(); }
    Snapshot snapshot() override { return x_.snapshot(window_); }

    std::vector<std::uint32_t> strip(int x, int y, int width) override
    {
        std::vector<std::uint32_t> out;
        XImage* image = XGetImage(x_.display(), window_, x, y, static_cast<unsigned>(width), 1,
                                  AllPlanes, ZPixmap);
        if (image != nullptr) {
            for (int i = 0; i < width; ++i) {
                out.push_back(static_cast<std::uint32_t>(XGetPixel(image, i, 0) & 0xFFFFFF));
            }
            XDestroyImage(image);
        }
        return out;
    }

private:
    xharness::XServer server_;
    xharness::XSession x_{server_.display()};
    xharness::Process program_;
    Window window_ = 0;
    xharness::Geometry client_;
};

class WaylandSession final : public Session {
public:
    explicit WaylandSession(const std::vector<std::string>& argv)
        : program_(argv, sway_.programEnvironment())
    {
        const auto found = sway_.waitForToplevel(program_.pid(), 20s);
        if (!found) {
            throw std::runtime_error(argv[0] + ": no window on Wayland");
        }
        client_ = found->client;
    }

    pid_t pid() const override { return program_.pid(); }
    pid_t serverPid() const override { return sway_.pid(); }
    void moveTo(Point p) override { pointer_.moveTo(client_.x + p.x, client_.y + p.y); }
    void leftButton(bool down) override { pointer_.button(wlharness::VirtualPointer::left, down); }
    void flush() override { pointer_.flush(); }
    void sync() override { pointer_.sync(); }

    Snapshot snapshot() override
    {
        // The compositor draws the pointer into its screenshots.
        pointer_.moveTo(0, 0);
        pointer_.sync();
        return sway_.snapshot(client_);
    }

    std::vector<std::uint32_t> strip(int x, int y, int width) override
    {
        return sway_.snapshot({client_.x + x, client_.y + y, width, 1}).pixels;
    }

private:
    wlharness::Compositor sway_;
    // Before the program, so that its seat has a pointer when it starts.
    wlharness::VirtualPointer pointer_{sway_};
    xharness::Process program_;
    wlharness::Rect client_;
};

} // namespace

const char* nameOf(Server server)
{
    return server == Server::X11 ? "X11" : "Wayland";
}

Snapshot Session::settledSnapshot()
{
    sync();
    return screen::settled([this] { return snapshot(); }, 5s);
}

std::unique_ptr<Session> startSession(Server server, const std::vector<std::string>& argv)
{
    if (server == Server::X11) {
        return std::make_unique<X11Session>(argv);
    }
    return std::make_unique<WaylandSession>(argv);
}

} // namespace xbench

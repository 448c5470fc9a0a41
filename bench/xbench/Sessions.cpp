// The same user on either display server, through the sessions the end-to-end tests use: XTest
// and XGetImage on a private Xvfb, or a virtual pointer and wlr-screencopy on a private
// headless sway.
#include "Sessions.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace xbench {

namespace {

using namespace std::chrono_literals;

// A bare Xvfb: under a window manager, a compositing one above all, each repaint is work for a
// third process, which the figures would leave out.
session::Kind kindOf(Server server)
{
    return server == Server::X11 ? session::Kind::X11 : session::Kind::Sway;
}

} // namespace

const char* nameOf(Server server)
{
    return server == Server::X11 ? "X11" : "Wayland";
}

Session::Session(Server server, const std::vector<std::string>& argv, const Setup& setup)
    : desktop_(session::start(kindOf(server), setup.display))
{
    if (const std::string missing =
            onDesktop_.start(*desktop_, argv, setup.environment, setup.windowTimeout);
        !missing.empty()) {
        // A display server that ended on the way says so, with what it printed.
        throw std::runtime_error(missing + " on " + nameOf(server) + "\n" + desktop_->trouble());
    }
}

void Session::moveTo(Point p)
{
    onDesktop_.moveTo(p);
}

void Session::leftButton(bool down)
{
    desktop_->button(session::Button::Left, down);
}

void Session::flush()
{
    desktop_->flush();
}

void Session::sync()
{
    desktop_->sync();
}

Snapshot Session::snapshot()
{
    return onDesktop_.snapshot();
}

std::vector<std::uint32_t> Session::strip(int x, int y, int width)
{
    return onDesktop_.strip(x, y, width);
}

bool Session::resize(int width, int height)
{
    if (!desktop_->resize(pid(), width, height)) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto found = desktop_->window(pid(), 1s);
            found && found->client.width == width && found->client.height == height) {
            onDesktop_.window = *found;
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

Snapshot Session::settledSnapshot()
{
    sync();
    return onDesktop_.settled(5s);
}

} // namespace xbench

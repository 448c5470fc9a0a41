#include "WindowManagerRelease.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace kvarnel {

namespace {

using namespace std::chrono_literals;

// Long enough for a busy manager, short enough that the user never waits on a hung one.
constexpr auto patience = 500ms;

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name)
{
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// ICCCM: a manager that manages a window sets its WM_STATE, and on letting go removes it or
// sets it to Withdrawn (0).
bool managed(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t wmState)
{
    const auto cookie = xcb_get_property(connection, 0, window, wmState, wmState, 0, 1);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) < 4) {
        return false;
    }
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())) != 0;
}

} // namespace

void releaseFromWindowManager()
{
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t wmState = atomNamed(connection, "WM_STATE");
    std::vector<xcb_window_t> held;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->handle() == nullptr) {
            continue;
        }
        const auto id = static_cast<xcb_window_t>(window->winId());
        if (managed(connection, id, wmState)) {
            // Qt unmaps it and tells the manager, as ICCCM asks of a client withdrawing a window.
            window->hide();
            held.push_back(id);
        }
    }
    QGuiApplication::sync();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!held.empty() && std::chrono::steady_clock::now() < deadline) {
        std::erase_if(held, [&](xcb_window_t id) { return !managed(connection, id, wmState); });
        if (!held.empty()) {
            std::this_thread::sleep_for(2ms);
        }
    }
}

} // namespace kvarnel

#include "WindowManagerRelease.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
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
    // A connection of its own, whose events no one else reads: Qt's is read on a thread of its
    // own, which would take the property changes waited for here.
    xcb_connection_t* own = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(own) != 0) {
        xcb_disconnect(own);
        return;
    }
    const xcb_atom_t wmState = atomNamed(own, "WM_STATE");
    std::vector<xcb_window_t> held;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->handle() == nullptr) {
            continue;
        }
        const auto id = static_cast<xcb_window_t>(window->winId());
        // Told of each change from before the look, so that none falls between the two.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(own, id, XCB_CW_EVENT_MASK, &mask);
        if (managed(own, id, wmState)) {
            // Qt unmaps it and tells the manager, as ICCCM asks of a client withdrawing a window.
            window->hide();
            held.push_back(id);
        }
    }
    QGuiApplication::sync();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!held.empty() && xcb_connection_has_error(own) == 0) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(own)) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (change->atom == wmState && !managed(own, change->window, wmState)) {
                    std::erase(held, change->window);
                }
            }
            std::free(event);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (held.empty() || left.count() <= 0) {
            break;
        }
        pollfd readable{xcb_get_file_descriptor(own), POLLIN, 0};
        poll(&readable, 1, static_cast<int>(left.count()));
    }
    xcb_disconnect(own);
}

} // namespace kvarnel

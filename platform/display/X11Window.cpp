/*
 * Two adjustments to a Qt window that only an X11 session needs: its title in UTF-8 and its
 * keyboard focus. Both go through Qt's own xcb connection and return early where there is none.
 * The focus is requested only after the server has been asked whether a window manager is at work.
 * Each question to the server waits for its reply, so these calls block for a round trip.
 */
#include "X11Window.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kvarnel {

namespace {

// xcb allocates replies with malloc and leaves them to the caller to free. A failed request gives
// null, on which unique_ptr runs no deleter.
template <typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

// Qt's own connection, so that what is set here lands after what Qt set.
xcb_connection_t* qtConnection()
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name)
{
    // The 0 has the server create an atom it does not know yet, so XCB_ATOM_NONE comes back only
    // when the request fails.
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                               &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A window manager is the one client that redirects the root window's map requests.
bool windowManagerRuns(xcb_connection_t* connection, xcb_window_t window)
{
    // Asked only for the root of the screen that the window is on.
    const Owned<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
    // No answer counts as a manager running, so that focus is never taken on a guess.
    if (!tree) {
        return true;
    }
    const Owned<xcb_get_window_attributes_reply_t> root(
        xcb_get_window_attributes_reply(connection,
                                        xcb_get_window_attributes(connection, tree->root), nullptr),
        &std::free);
    // all_event_masks joins what every client has selected, so another client's redirect shows up
    // here too.
    return !root || (root->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
}

} // namespace

void nameForIcccmReaders(QWindow& window)
{
    xcb_connection_t* connection = qtConnection();
    if (connection == nullptr) {
        return;
    }
    const xcb_atom_t utf8 = atomNamed(connection, "UTF8_STRING");
    if (utf8 == XCB_ATOM_NONE) {
        return;
    }
    const QByteArray title = window.title().toUtf8();
    // Format 8 makes the length a count of bytes; no terminating zero is sent.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window.winId()), XCB_ATOM_WM_NAME, utf8, 8,
                        static_cast<std::uint32_t>(title.size()), title.constData());
    // xcb only queues the change; the flush sends it on.
    xcb_flush(connection);
}

void takeFocusWithoutWindowManager(QWindow& window)
{
    xcb_connection_t* connection = qtConnection();
    if (connection == nullptr
        || windowManagerRuns(connection, static_cast<xcb_window_t>(window.winId()))) {
        return;
    }
    // Qt sets the focus itself where no manager takes _NET_ACTIVE_WINDOW, once the window maps.
    window.requestActivate();
}

} // namespace kvarnel

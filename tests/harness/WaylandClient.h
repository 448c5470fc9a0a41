#pragma once

// What every Wayland client of the harness does with its connection. Header-only, for the
// harness's own library links no Wayland.

#include <wayland-client.h>

#include <poll.h>

#include <cerrno>
#include <stdexcept>

namespace harness {

// Sends everything buffered. A full socket is no error: it waits until the compositor has read
// some of it, for half a minute at most.
inline void flushAll(wl_display* display)
{
    int waited = 0;
    while (wl_display_flush(display) < 0) {
        if (errno != EAGAIN) {
            throw std::runtime_error("lost the connection to the compositor");
        }
        if (waited++ == 30) {
            throw std::runtime_error("the compositor read nothing of its input for 30 s");
        }
        pollfd writable{wl_display_get_fd(display), POLLOUT, 0};
        poll(&writable, 1, 1000);
    }
}

// Returns once the compositor has handled everything sent.
inline void roundtrip(wl_display* display)
{
    flushAll(display);
    if (wl_display_roundtrip(display) < 0) {
        throw std::runtime_error("lost the connection to the compositor");
    }
}

} // namespace harness

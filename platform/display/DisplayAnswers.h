#pragma once

#include <string>

namespace kvarnel {

// What an X server said to a connection of the program's own.
struct X11Answer {
    enum class Kind {
        notAsked,    // no connection was tried
        answered,    // it took the connection
        refused,     // it listens, but turned the connection away
        unreachable, // nothing listens at the address
    };
    Kind kind = Kind::notAsked;
    // The server's own words for a refusal, such as "Invalid MIT-MAGIC-COOKIE-1 key"; may be
    // empty.
    std::string reason;
    // The bits per pixel of the screen it gave, once it answered.
    int depth = 0;
};

// What came of looking for a Wayland compositor as libwayland looks for one.
struct WaylandAnswer {
    enum class Kind {
        notAsked,
        answered,           // its socket took a connection, or the handed socket is open
        unreachable,        // nothing listens at its socket
        noRuntimeDir,       // a socket named relative to XDG_RUNTIME_DIR, which is not set
        handedSocketClosed, // WAYLAND_SOCKET names no open socket
    };
    Kind kind = Kind::notAsked;
    // Where the socket was looked for.
    std::string socketPath;
};

} // namespace kvarnel

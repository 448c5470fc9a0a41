#include "DisplayProbes.h"

#include "StderrCapture.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace kvarnel {

namespace {

bool takesConnection(int family, const sockaddr* address, socklen_t size)
{
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool taken = connect(fd, address, size) == 0;
    close(fd);
    return taken;
}

// An abstract name has no file and no terminating null, as libxcb gives the X server's.
bool unixSocketListens(const std::string& path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t lead = abstract ? 1 : 0;
    if (lead + path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path + lead, path.data(), path.size());
    // One more byte: the leading null of an abstract name, or the terminating one of a path.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return takesConnection(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), size);
}

bool tcpListens(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return false;
    }
    bool listening = false;
    for (const addrinfo* a = found; a != nullptr && !listening; a = a->ai_next) {
        listening = takesConnection(a->ai_family, a->ai_addr, a->ai_addrlen);
    }
    freeaddrinfo(found);
    return listening;
}

// Whether anything listens where libxcb would connect for `display`: told apart from a server
// that turned the connection away, which libxcb reports alike.
bool xServerListens(const std::string& display)
{
    char* hostName = nullptr;
    int number = 0;
    int screen = 0;
    if (xcb_parse_display(display.c_str(), &hostName, &number, &screen) == 0) {
        return false;
    }
    const std::string host = hostName;
    std::free(hostName);
    if (!host.empty() && host.front() == '/') {
        return unixSocketListens(host, false);
    }
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        return unixSocketListens(path, true) || unixSocketListens(path, false);
    }
    return tcpListens(host, 6000 + number);
}

// libxcb writes the server's words for a refusal, and nothing else, to standard error; a
// line of them does.
std::string firstLine(const std::string& text)
{
    const std::size_t start = text.find_first_not_of(" \r\n\t");
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t end = text.find_first_of("\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int depthOf(xcb_connection_t* connection, int screen)
{
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; roots.rem > 0; ++i, xcb_screen_next(&roots)) {
        if (i == screen) {
            return roots.data->root_depth;
        }
    }
    return 0;
}

} // namespace

X11Answer askX11(const std::string& display)
{
    X11Answer answer;
    StderrCapture said;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
    const std::string words = said.finish();
    if (xcb_connection_has_error(connection) == 0) {
        answer.kind = X11Answer::Kind::answered;
        answer.depth = depthOf(connection, screen);
    } else if (xServerListens(display)) {
        answer.kind = X11Answer::Kind::refused;
        answer.reason = firstLine(words);
    } else {
        answer.kind = X11Answer::Kind::unreachable;
    }
    xcb_disconnect(connection);
    return answer;
}

WaylandAnswer askWayland(const std::string& waylandDisplay, const std::string& waylandSocket,
                         const std::string& runtimeDir)
{
    WaylandAnswer answer;
    // A socket handed down by whoever started the program; whether a compositor is at its other
    // end only a handshake would tell.
    if (!waylandSocket.empty()) {
        int fd = -1;
        const char* end = waylandSocket.data() + waylandSocket.size();
        const auto [last, error] = std::from_chars(waylandSocket.data(), end, fd);
        int type = 0;
        socklen_t size = sizeof type;
        const bool open = error == std::errc{} && last == end && fd >= 0
                          && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0;
        answer.kind =
            open ? WaylandAnswer::Kind::answered : WaylandAnswer::Kind::handedSocketClosed;
        return answer;
    }
    const std::string name = waylandDisplay.empty() ? "wayland-0" : waylandDisplay;
    if (name.front() == '/') {
        answer.socketPath = name;
    } else if (runtimeDir.empty()) {
        answer.kind = WaylandAnswer::Kind::noRuntimeDir;
        return answer;
    } else {
        answer.socketPath = runtimeDir + "/" + name;
    }
    answer.kind = unixSocketListens(answer.socketPath, false) ? WaylandAnswer::Kind::answered
                                                              : WaylandAnswer::Kind::unreachable;
    return answer;
}

} // namespace kvarnel

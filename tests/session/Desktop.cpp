/*
 * Starts a desktop session of a given kind and tells callers what that kind cannot do. Control
 * enters at start(), passes through startKind(), which refuses options that do not suit the kind,
 * and ends in the backend declared in Backends.h. A backend that cannot run reports it by throwing
 * Unavailable, which start() either passes on or, when the environment demands every desktop,
 * turns into a hard error. The ability table is separate from starting: it depends on the kind
 * alone and needs no running session.
 */
#include "Desktop.h"

#include "Backends.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace session {

// Returns string literals, so the pointer stays valid for the whole run and the caller frees
// nothing.
const char* nameOf(Kind kind)
{
    switch (kind) {
    case Kind::X11:
        return "X11";
    case Kind::Openbox:
        return "Openbox";
    case Kind::MutterX11:
        return "MutterX11";
    case Kind::KWinX11:
        return "KWinX11";
    case Kind::Sway:
        return "Sway";
    case Kind::MutterWayland:
        return "MutterWayland";
    case Kind::KWinWayland:
        return "KWinWayland";
    case Kind::SwayXwayland:
        return "SwayXwayland";
    }
    // Reached only by a value that no case names, such as an integer cast to Kind.
    return "?";
}

// Gives the shortest text that reads back as the same double, with a point whatever the locale:
// 1.0 becomes "1" and 1.25 becomes "1.25".
std::string scaleText(double scale)
{
    // The shortest form of a double takes at most 24 characters, so 32 suffice. to_chars writes no
    // terminating null, hence the string built from both ends.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, scale).ptr;
    return std::string(text, end);
}

// Asks which protocol the program speaks, not who owns the screen, so SwayXwayland gives false.
bool isWayland(Kind kind)
{
    return kind == Kind::Sway || kind == Kind::MutterWayland || kind == Kind::KWinWayland;
}

// An empty result means the kind has the ability; any other text is the reason it does not.
std::string lacks(Kind kind, Ability ability)
{
    // Under Xwayland the program is an X11 client, but the compositor still owns the screen.
    const bool wayland = isWayland(kind);
    const bool compositor = wayland || kind == Kind::SwayXwayland;
    const bool sway = kind == Kind::Sway || kind == Kind::SwayXwayland;
    switch (ability) {
    case Ability::Placement:
        // Tested before the Wayland answer because isWayland() is false here, and the kind would
        // otherwise count as able to place windows.
        if (kind == Kind::SwayXwayland) {
            return "sway places an Xwayland window itself, as it does a Wayland one";
        }
        return wayland ? "a Wayland client does not choose where its window goes" : "";
    case Ability::Caption:
        return kind == Kind::MutterWayland
                   ? "mutter on its own tells no other client a window's caption or app id"
                   : "";
    case Ability::Close:
        return "";
    case Ability::AltF4:
        if (kind == Kind::X11) {
            return "a bare X server has no window manager to take Alt+F4";
        }
        return sway ? "sway binds no key to closing a window unless its user does" : "";
    case Ability::Resize:
        return kind == Kind::MutterWayland
                   ? "on mutter alone a window is resized only by a drag of its edge, which "
                     "stops at the screen's edge, short of 8000x8000"
                   : "";
    case Ability::Cover:
        if (kind == Kind::MutterX11 || kind == Kind::KWinX11) {
            return "a compositing manager keeps the window's pixmap, so covering asks nothing of "
                   "it";
        }
        // What falls through to the empty answer is X11 and Openbox.
        return compositor ? "a compositor keeps the window's buffer, so covering asks nothing of it"
                          : "";
    case Ability::Minimise:
        if (kind == Kind::X11) {
            return "a bare X server has no window manager to minimise to";
        }
        if (sway) {
            return "sway has no minimised windows";
        }
        return "";
    case Ability::FastInput:
        // mutter 48 loses moves of such a flood on a loaded machine before they reach the
        // window, so there the floods check the moves the program was told.
        return "";
    case Ability::Storm:
        if (kind == Kind::MutterWayland) {
            // The harness waits for mutter every 64 calls, so the program is never sent more
            // than that ahead of its reading: the storm comes slower, but whole.
            return "";
        }
        // Past these two special cases, the Wayland answer below applies to Sway and KWinWayland.
        if (kind == Kind::SwayXwayland) {
            return "sway, passing a storm on to Xwayland, stops reading the pointer that "
                   "sends it";
        }
        return wayland ? "a compositor drops a client whose unread events fill its socket, as it "
                         "drops any window sent so many at once"
                       : "";
    case Ability::NoOpenGl:
        // The macro stands in an ordinary expression, so it must be defined with a value, 0 or 1,
        // in every build.
        return kind == Kind::MutterWayland && !KVARNEL_QT_AT_LEAST_6_8
                   ? "Qt 6.4 draws the decorations that mutter leaves to the client only once "
                     "it has loaded its EGL integration"
                   : "";
    case Ability::Layouts:
        return kind == Kind::MutterWayland || kind == Kind::KWinWayland
                   ? "the compositor takes its keyboard layout from its desktop's settings, which "
                     "the harness leaves as they are"
                   : "";
    case Ability::Touch:
        if (!compositor) {
            return "XTest sends no touch events";
        }
        // With the X11 kinds and sway's two ruled out, MutterWayland and KWinWayland are left as
        // able to send touches.
        return sway ? "sway offers no client a way to make a touch device (wlroots has virtual "
                      "pointers and keyboards, no virtual touchscreens)"
                    : "";
    }
    return "";
}

void notInstalled(const std::string& what)
{
    throw Unavailable(what);
}

namespace {

// Any non-empty value counts as a yes, even "0".
bool required()
{
    const char* required = std::getenv("KVARNEL_REQUIRE_DESKTOPS");
    return required != nullptr && *required != '\0';
}

std::unique_ptr<Desktop> startKind(Kind kind, const Options& options)
{
    if (kind != Kind::Sway && kind != Kind::SwayXwayland && !options.swayCommands.empty()) {
        throw std::invalid_argument(std::string("sway's commands for a session of ")
                                    + nameOf(kind));
    }
    const bool x11 = kind == Kind::X11 || kind == Kind::Openbox || kind == Kind::MutterX11
                     || kind == Kind::KWinX11;
    // Compares with a default-constructed Options, so asking explicitly for the default depth is
    // accepted for every kind.
    if (!x11 && options.depth != Options{}.depth) {
        throw std::invalid_argument(std::string("a screen depth for a session of ") + nameOf(kind));
    }
    switch (kind) {
    case Kind::X11:
    case Kind::Openbox:
    case Kind::MutterX11:
    case Kind::KWinX11:
        return startX11(kind, options);
    case Kind::Sway:
        return startSway(options);
    case Kind::SwayXwayland:
        return startSwayXwayland(options);
    case Kind::MutterWayland:
        return startMutterWayland(options);
    case Kind::KWinWayland:
        return startKWinWayland(options);
    }
    throw std::logic_error("no such session");
}

} // namespace

std::unique_ptr<Desktop> start(Kind kind, const Options& options)
{
    // Stands outside the try, so a misuse of the options surfaces as invalid_argument whatever the
    // environment says about installed desktops.
    if (kind != Kind::Sway && kind != Kind::SwayXwayland && !options.swayCommands.empty()) {
        throw std::invalid_argument(std::string("sway's commands for a session of ")
                                    + nameOf(kind));
    }
    try {
        return startKind(kind, options);
    } catch (const Unavailable& e) {
        if (required()) {
            throw std::runtime_error(std::string(e.what())
                                     + ", though KVARNEL_REQUIRE_DESKTOPS says that every "
                                       "session's packages are installed");
        }
        // Rethrows the same exception object, so a caller can still catch Unavailable and tell a
        // missing desktop from a failure.
        throw;
    }
}

} // namespace session

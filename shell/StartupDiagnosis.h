#pragma once

#include "DisplayAnswers.h"

#include <optional>
#include <string>
#include <vector>

namespace kvarnel {

// The variables that choose and reach a display, as the program found them; empty where unset.
struct DisplayEnvironment {
    std::string qtQpaPlatform{};
    std::string waylandDisplay{};
    std::string waylandSocket{};
    std::string display{};
    std::string xdgRuntimeDir{};
};

// How far Qt got with a platform.
struct QtStart {
    enum class Outcome { notTried, failed, started };
    Outcome outcome = Outcome::notTried;
    // Once started: the plugin that did, and its primary screen, if it found one.
    std::string platform;
    bool hasScreen = true;
    int depth = 0;
    // On failure: Qt's own account.
    std::string fatalText;
};

// Everything a start can be judged by.
struct StartFacts {
    DisplayEnvironment environment;
    // The platforms that the installed plugins offer, by their keys, in lower case.
    std::vector<std::string> installedPlatforms{};
    X11Answer x11{};
    WaylandAnswer wayland{};
    QtStart qt{};
};

// Each thing that keeps the window from opening, as one line of the message names it.
enum class Cause {
    noDisplay,          // no variable names a display
    pluginMissing,      // a platform plugin that Qt would try is not installed
    xUnset,             // X11 would do, but DISPLAY is not set
    xUnreachable,       // no X server listens at DISPLAY
    xRefused,           // the X server turned the connection away
    waylandUnreachable, // no compositor listens at the Wayland socket
    noRuntimeDir,       // the Wayland socket lies under XDG_RUNTIME_DIR, which is not set
    handedSocketClosed, // WAYLAND_SOCKET names no open socket
    pluginFailed,       // a plugin whose display answers, or that needs none, did not start
    noScreen,           // the plugin started but found no screen
    depthUnsupported,   // an X screen of a depth that Qt cannot paint on
    qtFailed,           // Qt gave up, and none of the above says why
};

struct Verdict {
    // Empty where the start may go on.
    std::vector<Cause> causes;
    // What to tell the user, every line ending in a newline.
    std::string message;
    // The status to end with, where the start may not go on.
    std::optional<int> status;

    // Qt's own messages may hold the reason for a plugin's failure, and go before the message.
    bool passesOnQtMessages() const;
};

// Names every cause that keeps the window from opening, in the order Qt tries the platforms.
Verdict diagnose(const StartFacts& facts);

} // namespace kvarnel

#pragma once

#include "DisplayAnswers.h"

#include <string>

namespace kvarnel {

// Connects to the X server that `display` (DISPLAY's value) names, and closes again.
X11Answer askX11(const std::string& display);

// Looks for the compositor that `waylandSocket` (WAYLAND_SOCKET's value, a descriptor) or else
// `waylandDisplay` names, under `runtimeDir`; empty strings stand for unset variables. Opens no
// Wayland connection: a handed socket serves one only, and that is Qt's.
WaylandAnswer askWayland(const std::string& waylandDisplay, const std::string& waylandSocket,
                         const std::string& runtimeDir);

} // namespace kvarnel

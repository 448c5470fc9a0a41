#pragma once

// Each kind of session, started by start() in Desktop.cpp.

#include "Desktop.h"

namespace session {

std::unique_ptr<Desktop> startX11(Kind kind, const Options& options);
std::unique_ptr<Desktop> startSway(const Options& options);
// The same sway with Xwayland on, the program on X11 there.
std::unique_ptr<Desktop> startSwayXwayland(const Options& options);
std::unique_ptr<Desktop> startMutterWayland(const Options& options);
std::unique_ptr<Desktop> startKWinWayland(const Options& options);

} // namespace session

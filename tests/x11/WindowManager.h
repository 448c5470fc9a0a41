#pragma once

#include "Process.h"
#include "RuntimeDir.h"
#include "SessionBus.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace x11 {

// A desktop's window manager on a private X server, with a session bus and a runtime directory
// of its own, as it would have in a user's session.
class WindowManager final {
public:
    enum class Kind { Openbox, Mutter, KWin };

    // Empty when the manager is not installed. Throws when it is but cannot start.
    static std::unique_ptr<WindowManager> start(Kind kind, const std::string& display);
    // Its name, which is also its executable's.
    static const char* nameOf(Kind kind);
    // The Debian package that installs it.
    static const char* packageOf(Kind kind);

    WindowManager(Kind kind, const std::string& executable, const std::string& display);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    Kind kind() const { return kind_; }
    // How it ended, if it has: a manager that ends by itself has crashed.
    std::optional<harness::Ended> ended();
    // What it printed, for a message when it has ended.
    std::string log() const;

private:
    Kind kind_;
    harness::RuntimeDir runtime_{"kvarnel-wm"};
    std::unique_ptr<harness::SessionBus> bus_;
    // KDE's shortcut service, where the bus does not start it on demand.
    std::unique_ptr<harness::Process> shortcuts_;
    std::unique_ptr<harness::Process> manager_;
};

} // namespace x11

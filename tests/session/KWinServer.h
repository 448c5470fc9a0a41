#pragma once

#include "KWinBus.h"
#include "KWinScripts.h"
#include "Process.h"
#include "RuntimeDir.h"
#include "SessionBus.h"
#include "ShmProxy.h"

#include <sys/types.h>

#include <memory>
#include <string>

namespace session {

// A private kwin_wayland on a virtual output of its own, with its session bus, its scripts and,
// where it shows no screenshots, the proxy that reads the program's pictures on the way.
class KWinServer final {
public:
    // An output of `width` x `height` logical pixels at `scale`. Throws Unavailable where KWin's
    // packages are missing, and std::runtime_error where it does not start.
    KWinServer(int width, int height, double scale);
    KWinServer(const KWinServer&) = delete;
    KWinServer& operator=(const KWinServer&) = delete;

    pid_t pid() const { return kwin_->pid(); }
    const std::string& runtimeDir() const { return runtime_.path(); }
    std::string socketPath() const { return runtime_.path() + "/" + socket_; }
    // Where programs connect: the proxy's socket where there is one.
    const std::string& programSocket() const { return proxy_ ? proxySocket_ : socket_; }
    const std::string& busAddress() const { return busAddress_; }

    KWinBus& bus() { return *connection_; }
    KWinScripts& scripts() { return *scripts_; }
    // Null where KWin's screenshots read the screen.
    const kwin::ShmProxy* proxy() const { return proxy_.get(); }

    // Empty while KWin, its bus and the proxy run; else which ended, and what it printed.
    std::string trouble();
    void kill();

private:
    std::string logPath() const { return runtime_.path() + "/kwin.log"; }
    std::string log() const;
    void takeScale(const harness::Environment& session);

    double scale_;
    const std::string socket_ = "kwin-wayland";
    const std::string proxySocket_ = "kwin-wayland-proxy";
    std::string busAddress_;
    // Before the processes, so that it goes after them.
    harness::RuntimeDir runtime_{"kvarnel-kwin"};
    std::unique_ptr<harness::SessionBus> bus_;
    std::unique_ptr<harness::Process> kwin_;
    std::unique_ptr<KWinBus> connection_;
    std::unique_ptr<kwin::ShmProxy> proxy_;
    std::unique_ptr<KWinScripts> scripts_;
};

} // namespace session

#pragma once

#include "Desktop.h"

#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kwin {
class ShmProxy;
}

namespace session {

class KWinBus;

// What the KWin session asks of KWin's windows, each through a script of its own, loaded over
// org.kde.kwin.Scripting.
class KWinScripts final {
public:
    // Scripts are written into `dir`, and KWin prints their answers into its log at `logPath`;
    // `ended` tells whether KWin has gone, after which none comes. Through `proxy`, where there
    // is one, every program is this process to KWin. The output is `width` x `height` logical
    // pixels at `scale`.
    KWinScripts(KWinBus& bus, std::string dir, std::string logPath, std::function<bool()> ended,
                const kwin::ShmProxy* proxy, int width, int height, double scale);

    // Runs `body`, the body of a function, as a KWin script, and gives back what it returned;
    // null where KWin gave no answer.
    QJsonValue ask(const std::string& body);

    // The shown window of process `pid`, not minimised, once at a fraction it is on the grid.
    std::optional<Window> windowOf(pid_t pid);
    bool activate(pid_t pid);
    bool isActive(pid_t pid);
    bool close(pid_t pid);
    // Sets the client area's size, keeping as much of the window on the screen as fits.
    bool resize(pid_t pid, int width, int height);
    bool minimise(pid_t pid, bool minimised);

    // The name and the scale of KWin's first output; no scale where its scripts tell none
    // (KWin 5).
    QString outputName();
    std::optional<double> outputRatio();

    // The client areas of the shown windows of this process, bottom to top: through the
    // proxy, every program's.
    struct Shown {
        double x = 0;
        double y = 0;
    };
    std::vector<Shown> ownWindows();

private:
    std::string kwinPid(pid_t pid) const;
    std::string ontoTheGrid() const;

    KWinBus& bus_;
    std::string dir_;
    std::string logPath_;
    std::function<bool()> ended_;
    const kwin::ShmProxy* proxy_;
    int width_;
    int height_;
    double scale_;
    int queries_ = 0;
    std::size_t logRead_ = 0;
    std::optional<QString> scriptPathPrefix_;
};

} // namespace session

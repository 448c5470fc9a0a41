// KWin's scripting, through which the KWin session finds, activates, closes, resizes and
// minimises windows. KWin runs a script loaded over org.kde.kwin.Scripting and prints what it
// prints into its log, the only way back it offers without a service of the harness's own on
// the bus; so each script prints its answer behind a marker, and the log is read for it.
// KWin 5 and 6 name the window list, the active window and the client's geometry differently,
// and the prelude takes either. Through ShmProxy every program is this process to KWin, which
// the pids the scripts look for follow.
#include "KWinScripts.h"

#include "KWinBus.h"
#include "ShmProxy.h"
#include "Waiting.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace session {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What every query script starts with: the windows under both names KWin has given their list,
// and the program's window among them.
constexpr const char* scriptPrelude = R"(
const kvarnelWindows = typeof workspace.windowList === "function" ? workspace.windowList()
                                                                  : workspace.clientList();
function kvarnelWindowOf(pid) {
    let other = null;
    for (let i = 0; i < kvarnelWindows.length; ++i) {
        const w = kvarnelWindows[i];
        if (w.pid === pid && !w.deleted) {
            if (w.normalWindow) {
                return w;
            }
            other = other || w;
        }
    }
    return other;
}
// KWin 5 has no client geometry to show scripts; its buffer is the client area of a window that
// KWin decorates.
function kvarnelClient(w) {
    return w.clientGeometry || w.bufferGeometry;
}
function kvarnelActivate(w) {
    if ("activeWindow" in workspace) {
        workspace.activeWindow = w;
    } else {
        workspace.activeClient = w;
    }
}
)";

} // namespace

KWinScripts::KWinScripts(KWinBus& bus, std::string dir, std::string logPath,
                         std::function<bool()> ended, const kwin::ShmProxy* proxy, int width,
                         int height, double scale)
    : bus_(bus), dir_(std::move(dir)), logPath_(std::move(logPath)), ended_(std::move(ended)),
      proxy_(proxy), width_(width), height_(height), scale_(scale)
{
}

QJsonValue KWinScripts::ask(const std::string& body)
{
    const int query = ++queries_;
    const std::string name = "kvarnel-query-" + std::to_string(query);
    const std::string marker = "kvarnel-answer-" + std::to_string(query) + " ";
    const std::string path = dir_ + "/" + name + ".js";
    // Percent-encoded, the answer has no character that a log could quote or escape, as KWin
    // 5 leaves a message as it is and Qt's debug stream would not.
    std::ofstream(path) << scriptPrelude << "print(\"" << marker
                        << "\" + encodeURIComponent(JSON.stringify({answer: (function () {" << body
                        << "})()})));\n";

    const QDBusMessage loaded =
        bus_.callKWin("/Scripting", "org.kde.kwin.Scripting", "loadScript",
                      {QString::fromStdString(path), QString::fromStdString(name)});
    // KWin reads the file only once the script runs.
    const struct Removal {
        std::string path;
        ~Removal() { fs::remove(path); }
    } removal{path};
    if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().isEmpty()
        || loaded.arguments().constFirst().toInt() < 0) {
        return {};
    }
    const QString id = QString::number(loaded.arguments().constFirst().toInt());
    // KWin 6 puts a loaded script under /Scripting, KWin 5 at the root.
    bool ran = false;
    for (const QString& prefix : scriptPathPrefix_ ? QStringList{*scriptPathPrefix_}
                                                   : QStringList{"/Scripting/Script", "/"}) {
        if (bus_.callKWin(prefix + id, "org.kde.kwin.Script", "run", {}).type()
            == QDBusMessage::ReplyMessage) {
            scriptPathPrefix_ = prefix;
            ran = true;
            break;
        }
    }
    // The answer comes in KWin's log, which tells no one when it grows.
    QJsonValue answer;
    const auto found = [&] {
        std::ifstream in(logPath_);
        in.seekg(static_cast<std::streamoff>(logRead_));
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        const auto at = text.find(marker);
        const auto start = at == std::string::npos ? at : at + marker.size();
        const auto end = start == std::string::npos ? start : text.find_first_of("\"\n", start);
        if (end != std::string::npos) {
            logRead_ += end;
            answer =
                QJsonDocument::fromJson(QByteArray::fromPercentEncoding(QByteArray::fromStdString(
                                            text.substr(start, end - start))))
                    .object()
                    .value(QLatin1String("answer"));
            return true;
        }
        return ended_();
    };
    if (ran) {
        screen::poll(found, 10s, 2ms);
    }
    bus_.callKWin("/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                  {QString::fromStdString(name)});
    return answer;
}

std::optional<Window> KWinScripts::windowOf(pid_t pid)
{
    // A minimised window is on no screen, as an unmapped one is not.
    const QJsonValue found =
        ask("const w = kvarnelWindowOf(" + kwinPid(pid) + "); if (!w || w.minimized) return null; "
            + ontoTheGrid()
            + " const c = kvarnelClient(w);"
              " return {title: w.caption, appId: String(w.desktopFileName), x: c.x, y: c.y,"
              " width: c.width, height: c.height};");
    if (!found.isObject()) {
        return std::nullopt;
    }
    const QJsonObject o = found.toObject();
    const auto whole = [&](const char* name) {
        return static_cast<int>(std::lround(o[QLatin1String(name)].toDouble()));
    };
    return Window{o[QLatin1String("title")].toString().toStdString(),
                  o[QLatin1String("appId")].toString().toStdString(),
                  {whole("x"), whole("y"), whole("width"), whole("height")}};
}

bool KWinScripts::activate(pid_t pid)
{
    return ask("const w = kvarnelWindowOf(" + kwinPid(pid)
               + "); if (!w) return false; kvarnelActivate(w); return true;")
        .toBool();
}

bool KWinScripts::isActive(pid_t pid)
{
    return ask("const w = kvarnelWindowOf(" + kwinPid(pid) + "); return w !== null && w.active;")
        .toBool();
}

bool KWinScripts::close(pid_t pid)
{
    return ask("const w = kvarnelWindowOf(" + kwinPid(pid)
               + "); if (!w) return false; w.closeWindow(); return true;")
        .toBool();
}

bool KWinScripts::resize(pid_t pid, int width, int height)
{
    // The frame is what KWin moves and sizes; the client area keeps its border around it.
    // A window that grows past the screen's edge moves back onto it as far as it fits, as
    // a user would move it to see it whole.
    const std::string fit = "function fit(at, size, screen) {"
                            " return Math.max(0, Math.min(at, screen - size)); }";
    return ask(fit + " const w = kvarnelWindowOf(" + kwinPid(pid)
               + "); if (!w) return false;"
                 " const f = w.frameGeometry, c = kvarnelClient(w);"
                 " const width = "
               + std::to_string(width) + " + f.width - c.width, height = " + std::to_string(height)
               + " + f.height - c.height;"
                 " w.frameGeometry = {x: fit(f.x, width, "
               + std::to_string(width_) + "), y: fit(f.y, height, " + std::to_string(height_)
               + "), width: width, height: height}; return true;")
        .toBool();
}

bool KWinScripts::minimise(pid_t pid, bool minimised)
{
    // A restored window is active again, as it is when its task bar entry restores it.
    return ask("const w = kvarnelWindowOf(" + kwinPid(pid)
               + "); if (!w) return false; w.minimized = " + (minimised ? "true" : "false")
               + "; if (!w.minimized) kvarnelActivate(w); return true;")
        .toBool();
}

QString KWinScripts::outputName()
{
    return ask("return workspace.screens[0].name;").toString();
}

std::optional<double> KWinScripts::outputRatio()
{
    const QJsonValue ratio = ask("return workspace.screens && workspace.screens.length"
                                 " ? workspace.screens[0].devicePixelRatio : null;");
    return ratio.isDouble() ? std::optional<double>(ratio.toDouble()) : std::nullopt;
}

std::vector<KWinScripts::Shown> KWinScripts::ownWindows()
{
    // KWin's list has the last on top.
    const QJsonValue windows =
        ask("const out = []; for (let i = 0; i < kvarnelWindows.length; ++i) {"
            " const w = kvarnelWindows[i]; if (w.deleted || w.minimized || !w.normalWindow)"
            " continue; const c = kvarnelClient(w);"
            " out.push({pid: w.pid, x: c.x, y: c.y}); }"
            " return out;");
    std::vector<Shown> own;
    for (const QJsonValue entry : windows.toArray()) {
        const QJsonObject w = entry.toObject();
        if (w[QLatin1String("pid")].toInt() == getpid()) {
            own.push_back({w[QLatin1String("x")].toDouble(), w[QLatin1String("y")].toDouble()});
        }
    }
    return own;
}

// Who KWin takes process `pid` for. Through the proxy every program is the proxy's, this
// process; it is the program's while the program has a connection there, and no one's else.
std::string KWinScripts::kwinPid(pid_t pid) const
{
    if (proxy_ == nullptr) {
        return std::to_string(pid);
    }
    return proxy_->connected(pid) ? std::to_string(getpid()) : "-1";
}

// At a fraction, a client area whose corner is off the device pixel grid is resampled, and
// one off whole logical pixels takes the pointer a fraction off where it was sent: so, as
// sway's for_window rule does, KWin's window is moved to the next multiple of 4 logical
// pixels, which 1.25, 1.5 and 2 all make whole device pixels.
std::string KWinScripts::ontoTheGrid() const
{
    if (scale_ == std::floor(scale_)) {
        return "";
    }
    return "{ const c = kvarnelClient(w), f = w.frameGeometry;"
           " const x = Math.ceil(c.x / 4) * 4, y = Math.ceil(c.y / 4) * 4;"
           " if (x !== c.x || y !== c.y) w.frameGeometry = {x: f.x + x - c.x,"
           " y: f.y + y - c.y, width: f.width, height: f.height}; }";
}

} // namespace session

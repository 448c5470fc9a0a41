// A private KWin on a virtual output (`kwin_wayland --virtual`), run from a copy of the binary
// without its file capability and with a session bus of its own, driven through KWin's fake input
// (`org_kde_kwin_fake_input`, defined by plasma-wayland-protocols; without that definition at
// configure time the build leaves KWin out). Touch goes through the same device's touch_down,
// touch_motion and touch_up, each in a touch_frame of its own. Windows are found, activated,
// closed, resized and minimised by KWin scripts loaded over org.kde.kwin.Scripting, which answer
// through KWin's log; they get KWin's own Breeze title bar (kwin-style-breeze).
//
// The screen comes back through org.kde.KWin.ScreenShot2 where KWin offers it. KWin 5.27
// renders on the CPU through EGL (llvmpipe), so it needs no GPU. KWin 6 composites with OpenGL
// only on a DRM device (/dev/dri/renderD*, or a vgem node, which a kernel without DRM lacks);
// without one it composites with QPainter, under which neither its screenshot effect nor its
// screencast runs. What was tried with kwin_wayland 6.3 and no render node:
// - its screencast (zkde_screencast_unstable_v1), which the mutter session's PipeWire reader
//   could read: KWin offers it only with kwin-common's plugins, and with them, and the
//   permission check lifted (KWIN_WAYLAND_NO_PERMISSION_CHECKS=1), it authorises the client
//   and then fails stream_output and stream_region alike with "OpenGL compositing is required
//   for screencasting";
// - Mesa's software EGL (KWIN_COMPOSE=O2, LIBGL_ALWAYS_SOFTWARE=1, EGL_PLATFORM=surfaceless,
//   GALLIUM_DRIVER=llvmpipe): "Configured compositor not supported by Platform", and QPainter
//   again, since its virtual output offers OpenGL only with a DRM device it found itself;
// - nested on Xvfb (--x11-display) or on a headless sway (--wayland-display): QPainter again, as
//   KWin takes its DRM device from the server (DRI3), and neither has one to give.
// So under QPainter the program reaches KWin through kwin::ShmProxy, which passes every byte on
// and keeps a copy of each shm buffer the program commits to its top-level surface; a snapshot
// puts that picture, one buffer pixel to a device pixel, where KWin's scripts say the client
// area is, on black. That shows what the program asked KWin to show, at the place and size KWin
// gave its window; it cannot see KWin's own composition: its title bar, its scaling of a buffer
// drawn at another scale, its stacking, or whether it put the buffer on the screen at all. To
// KWin every program through the proxy is this process, which the scripts' pids follow.
#include "Backends.h"
#include "Files.h"

#if KVARNEL_KWIN_WAYLAND

#include "Command.h"
#include "FakeInput.h"
#include "ShmProxy.h"
#include "RuntimeDir.h"
#include "SessionBus.h"
#include "Waiting.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <QtGui/QImage>

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

namespace session {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// KWin without Breeze has no decoration to give a window, and its windows would have no title
// bar, as on no KDE desktop. KWin 5 loads it through KDecoration2, KWin 6.3 through KDecoration3.
bool hasBreezeDecoration()
{
    glob_t found{};
    bool any = false;
    for (const char* pattern : {"/usr/lib/*/qt[56]/plugins/org.kde.kdecoration[23]/*breeze*.so",
                                "/usr/lib/qt[56]/plugins/org.kde.kdecoration[23]/*breeze*.so"}) {
        if (glob(pattern, 0, nullptr, &found) == 0) {
            any = any || found.gl_pathc > 0;
        }
        globfree(&found);
    }
    return any;
}

using files::installed;
using files::readAll;

std::uint32_t keyCode(Key key)
{
    // Linux input event codes, which KWin maps through its keymap as a keyboard's own.
    switch (key) {
    case Key::Alt:
        return 56;
    case Key::E:
        return 18;
    case Key::D:
        return 32;
    case Key::R:
        return 19;
    case Key::Return:
        return 28;
    case Key::Space:
        return 57;
    case Key::F4:
        return 62;
    }
    return 0;
}

// Settings of a desktop that stay out of a test's way: no animation to catch half-way, no
// corner that opens an overview when the pointer is parked there, and no focus stealing
// prevention to refuse an activation the test asks for. An edge of 9 is none.
constexpr const char* kwinrc = R"([ElectricBorders]
Bottom=None
BottomLeft=None
BottomRight=None
Left=None
Right=None
Top=None
TopLeft=None
TopRight=None

[Effect-overview]
BorderActivate=9

[Effect-windowview]
BorderActivate=9
BorderActivateAll=9
BorderActivateClass=9

[TabBox]
BorderActivate=9
BorderAlternativeActivate=9

[Windows]
FocusStealingPreventionLevel=0
)";

constexpr const char* kdeglobals = R"([KDE]
AnimationDurationFactor=0
)";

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

// A connection of this process's own to KWin's bus, named so that each session has its own.
class BusConnection final {
public:
    explicit BusConnection(const std::string& address)
        : name_(QStringLiteral("kvarnel-kwin-%1").arg(reinterpret_cast<quintptr>(this))),
          bus_(QDBusConnection::connectToBus(QString::fromStdString(address), name_))
    {
    }
    ~BusConnection() { QDBusConnection::disconnectFromBus(name_); }
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    QDBusConnection& get() { return bus_; }

private:
    QString name_;
    QDBusConnection bus_;
};

class KWinDesktop final : public Desktop {
public:
    // As on sway, the output has the options' size in pixels, and so a logical size of that
    // divided by its scale.
    explicit KWinDesktop(const Options& options)
        : width_(static_cast<int>(options.width / options.scale)),
          height_(static_cast<int>(options.height / options.scale)),
          scale_(options.scale)
    {
        const std::string kwin = installed("kwin_wayland");
        if (kwin.empty()) {
            notInstalled("kwin_wayland is not installed (Debian's kwin-wayland)");
        }
        if (!hasBreezeDecoration()) {
            notInstalled("KWin's Breeze decoration is not installed (Debian's "
                         "kwin-style-breeze): windows would have no title bar");
        }
        if (installed("dbus-daemon").empty()) {
            notInstalled("dbus-daemon is not installed (Debian's dbus-daemon)");
        }

        const fs::path dir = runtime_.path();
        fs::create_directories(dir / "config");
        std::ofstream(dir / "config/kwinrc") << kwinrc;
        std::ofstream(dir / "config/kdeglobals") << kdeglobals;
        // The installed binary carries a file capability: where this process may not gain it,
        // as in a container, exec fails outright, and where it may, exec drops the parent-death
        // signal that ends KWin with a killed test. A copy carries none, and KWin needs none on
        // a virtual output.
        fs::copy_file(kwin, dir / "kwin_wayland");

        Environment session = harness::overlaid(
            harness::isolatedEnvironment(dir.string()),
            {{"HOME", dir.string()},
             {"XDG_CONFIG_HOME", (dir / "config").string()},
             {"XDG_DATA_HOME", (dir / "data").string()},
             {"XDG_CACHE_HOME", (dir / "cache").string()},
             {"XDG_STATE_HOME", (dir / "state").string()},
             // The scripts' answers are read from the log, which print() must reach.
             {"QT_LOGGING_RULES", "js.debug=true;kwin_scripting.debug=true"},
             // Screenshots need KWin's OpenGL compositing, which it chooses unless told otherwise.
             {"KWIN_COMPOSE", std::nullopt},
             {"KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1"},
             {"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1"}});

        // Its complaints, such as the open file limit it cannot raise without privileges, go
        // to its own log rather than into the test's output.
        bus_ = std::make_unique<harness::SessionBus>(dir.string(), session,
                                                     (dir / "bus.log").string());
        busAddress_ = bus_->address();
        session["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;

        kwin_ = std::make_unique<harness::Process>(
            std::vector<std::string>{(dir / "kwin_wayland").string(), "--virtual",
                                     "--no-lockscreen", "--width", std::to_string(width_),
                                     "--height", std::to_string(height_), "--scale",
                                     scaleText(scale_), "--socket", socket_},
            session, harness::Process::Options{}.loggingTo(logPath()));

        connection_ = std::make_unique<BusConnection>(busAddress_);
        if (!connection_->get().isConnected()) {
            throw std::runtime_error("cannot reach KWin's session bus: "
                                     + connection_->get().lastError().message().toStdString());
        }
        // KWin takes its names on the bus once its scripting and screenshots are ready, some
        // time after its Wayland socket appears.
        bool refused = false;
        const bool ready = screen::poll(
            [&] {
                if (const auto ended = kwin_->waitFor(0ms)) {
                    throw std::runtime_error("kwin_wayland ended at start, with status "
                                             + std::to_string(ended->status) + ", signal "
                                             + std::to_string(ended->signal) + ":\n" + log());
                }
                if (const auto why = refused ? std::nullopt : screenshotsRefused()) {
                    // With a render node there, KWin should have had OpenGL: that is a fault of
                    // the machine's set-up, and must not pass as a screen read another way.
                    if (why->second) {
                        throw std::runtime_error(why->first);
                    }
                    refused = true;
                }
                return fs::exists(dir / socket_) && hasOwner("org.kde.KWin")
                       && (refused || hasOwner("org.kde.KWin.ScreenShot2"));
            },
            30s, 10ms);
        if (!ready) {
            throw std::runtime_error("kwin_wayland did not start:\n" + log());
        }
        if (refused) {
            proxy_ = std::make_unique<kwin::ShmProxy>((dir / proxySocket_).string(),
                                                      (dir / socket_).string());
        }
        // KWin 6.3's virtual output takes --scale as a mode that many times larger, at scale 1,
        // and tells its clients 1 (wl_output.scale, wp_fractional_scale_v1's preferred 120); the
        // output takes its scale as a user's display settings give it, over KWin's output
        // management, which kscreen-doctor speaks.
        if (scale_ != 1 && outputRatio() && *outputRatio() != scale_) {
            const std::string doctor = installed("kscreen-doctor");
            if (doctor.empty()) {
                notInstalled("kscreen-doctor is not installed (Debian's libkscreen-bin), without "
                             "which KWin's virtual output stays at scale 1");
            }
            const QString output = ask("return workspace.screens[0].name;").toString();
            const auto set = harness::runCommand(
                {doctor, "output." + output.toStdString() + ".scale." + scaleText(scale_)},
                harness::overlaid(session, {{"XDG_RUNTIME_DIR", runtime_.path()},
                                            {"WAYLAND_DISPLAY", socket_},
                                            {"XDG_SESSION_TYPE", "wayland"}}),
                20s);
            const bool took = screen::poll(
                [&] { return outputRatio() == std::optional<double>(scale_); }, 5s, 20ms);
            if (!took) {
                throw std::runtime_error("KWin's output did not take scale " + scaleText(scale_)
                                         + "; kscreen-doctor said:\n" + set.output);
            }
        }
        // Before any program, so that the seat already has a pointer and a keyboard for it.
        input_ = std::make_unique<kwin::FakeInput>((dir / socket_).string());
    }

    Kind kind() const override { return Kind::KWinWayland; }
    pid_t serverPid() const override { return kwin_->pid(); }

    Environment programEnvironment() const override
    {
        return {{"XDG_RUNTIME_DIR", runtime_.path()},
                {"WAYLAND_DISPLAY", proxy_ ? proxySocket_ : socket_},
                {"XDG_SESSION_TYPE", "wayland"},
                {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
                {"DISPLAY", std::nullopt},
                {"QT_QPA_PLATFORM", "wayland"},
                {"QT_SCALE_FACTOR", std::nullopt}};
    }

    std::optional<Window> window(pid_t pid, std::chrono::milliseconds timeout) override
    {
        // KWin lists a window once it is placed; a second look that agrees shows it has
        // settled. A look at the deadline stands on its own.
        std::optional<Window> last;
        const auto agreed = screen::poll(
            [&]() -> std::optional<Window> {
                const auto found = windowOf(pid);
                if (!found || found->client.width <= 0 || found->client.height <= 0) {
                    last.reset();
                    return std::nullopt;
                }
                if (last && last->client == found->client && last->title == found->title) {
                    return found;
                }
                last = found;
                return std::nullopt;
            },
            timeout);
        return agreed ? agreed : last;
    }

    bool activate(pid_t pid, std::chrono::milliseconds timeout) override
    {
        if (!ask("const w = kvarnelWindowOf(" + kwinPid(pid)
                 + "); if (!w) return false; kvarnelActivate(w); return true;")
                 .toBool()) {
            return false;
        }
        return screen::poll(
            [&] {
                return ask("const w = kvarnelWindowOf(" + kwinPid(pid)
                           + "); return w !== null && w.active;")
                    .toBool();
            },
            timeout, 10ms);
    }

    void moveTo(int x, int y) override { input_->moveTo(x, y); }
    void button(Button button, bool down) override
    {
        input_->button(button == Button::Left ? kwin::FakeInput::left : kwin::FakeInput::right,
                       down);
    }
    bool touch(Touch phase, int id, int x, int y) override
    {
        const auto finger = static_cast<std::uint32_t>(id);
        switch (phase) {
        case Touch::Down:
            input_->touchDown(finger, x, y);
            break;
        case Touch::Move:
            input_->touchMove(finger, x, y);
            break;
        case Touch::Up:
            input_->touchUp(finger);
            break;
        }
        return true;
    }
    void chord(const std::vector<Key>& keys) override
    {
        for (const Key key : keys) {
            input_->key(keyCode(key), true);
        }
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            input_->key(keyCode(*it), false);
        }
    }
    void flush() override { input_->flush(); }
    void sync() override { input_->sync(); }

    void park() override
    {
        // Screenshots are asked to leave the pointer out, which KWin 5.27 does; the screen's
        // last pixel keeps it out of them also where it would draw it in, as that lies off any
        // window that opens at its own size, and no corner action is configured to fire there.
        input_->moveTo(width_ - 1, height_ - 1);
        input_->sync();
    }

    Snapshot snapshot(const Rect& area) override;
    // The screen as the programs' committed pictures make it, each at its window's place in
    // KWin, on black.
    Snapshot committedPictures(const Rect& area);

    bool close(pid_t pid) override
    {
        return ask("const w = kvarnelWindowOf(" + kwinPid(pid)
                   + "); if (!w) return false; w.closeWindow(); return true;")
            .toBool();
    }

    bool resize(pid_t pid, int width, int height) override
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
                   + std::to_string(width)
                   + " + f.width - c.width, height = " + std::to_string(height)
                   + " + f.height - c.height;"
                     " w.frameGeometry = {x: fit(f.x, width, "
                   + std::to_string(width_) + "), y: fit(f.y, height, " + std::to_string(height_)
                   + "), width: width, height: height}; return true;")
            .toBool();
    }

    bool cover(const Rect&) override { return false; }
    bool uncover() override { return false; }

    bool minimise(pid_t pid, bool minimised) override
    {
        // A restored window is active again, as it is when its task bar entry restores it.
        return ask("const w = kvarnelWindowOf(" + kwinPid(pid)
                   + "); if (!w) return false; w.minimized = " + (minimised ? "true" : "false")
                   + "; if (!w.minimized) kvarnelActivate(w); return true;")
            .toBool();
    }

    std::string trouble() override
    {
        if (const auto ended = kwin_->waitFor(0ms)) {
            return "kwin_wayland ended with status " + std::to_string(ended->status) + ", signal "
                   + std::to_string(ended->signal) + ":\n" + log();
        }
        if (const std::string proxy = proxy_ ? proxy_->trouble() : ""; !proxy.empty()) {
            return proxy;
        }
        if (const auto ended = bus_->process().waitFor(0ms)) {
            return "KWin's session bus ended with status " + std::to_string(ended->status)
                   + ", signal " + std::to_string(ended->signal) + ":\n"
                   + readAll(runtime_.path() + "/bus.log");
        }
        return {};
    }

    void killServer() override
    {
        kwin_->signal(SIGKILL);
        kwin_->waitFor(5s);
    }

private:
    std::string logPath() const { return runtime_.path() + "/kwin.log"; }
    std::string log() const { return readAll(logPath()); }

    bool hasOwner(const char* name)
    {
        const QDBusMessage reply = connection_->get().call(
            QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "NameHasOwner")
                << QString::fromLatin1(name),
            QDBus::Block, 2000);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
               && reply.arguments().constFirst().toBool();
    }

    // Why KWin, once running, will give no screenshots, or empty while it may yet, and whether
    // the machine has a render node it could have used. KWin 6 composites with OpenGL only on a
    // DRM device, nested on X11 or Wayland as well, and under QPainter it runs neither its
    // screenshot effect nor its screencast; KWin 5 renders on the CPU through EGL.
    std::optional<std::pair<std::string, bool>> screenshotsRefused()
    {
        if (!hasOwner("org.kde.KWin")) {
            return std::nullopt;
        }
        // Short, as this is asked every pass of the start-up wait, which has its own deadline.
        constexpr int askMs = 500;
        const QDBusMessage supported =
            callKWin("/Effects", "org.kde.kwin.Effects", "isEffectSupported",
                     {QStringLiteral("screenshot")}, askMs);
        if (supported.type() != QDBusMessage::ReplyMessage || supported.arguments().isEmpty()
            || supported.arguments().constFirst().toBool()) {
            return std::nullopt;
        }
        const QDBusMessage type = callKWin(
            "/Compositor", "org.freedesktop.DBus.Properties", "Get",
            {QStringLiteral("org.kde.kwin.Compositing"), QStringLiteral("compositingType")}, askMs);
        const QString compositing =
            type.type() == QDBusMessage::ReplyMessage && !type.arguments().isEmpty()
                ? qdbus_cast<QDBusVariant>(type.arguments().constFirst()).variant().toString()
                : QStringLiteral("unknown");
        glob_t nodes{};
        const bool anyNode = glob("/dev/dri/renderD*", 0, nullptr, &nodes) == 0;
        globfree(&nodes);
        return std::pair{"KWin composites here with " + compositing.toStdString()
                             + ", under which neither its screenshot effect nor its screencast "
                               "runs, so nothing can read its screen back: KWin 6 composites with "
                               "OpenGL only on a GPU's DRM device (/dev/dri/renderD*), on a "
                               "virtual output and nested on X11 or Wayland alike, "
                             + (anyNode ? "and it could use none of this machine's"
                                        : "and this machine has none"),
                         anyNode};
    }

    QDBusMessage callKWin(const QString& path, const QString& interface, const QString& method,
                          const QList<QVariant>& args, int timeoutMs = 10000)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall("org.kde.KWin", path, interface, method);
        message.setArguments(args);
        return connection_->get().call(message, QDBus::Block, timeoutMs);
    }

    std::optional<Window> windowOf(pid_t pid)
    {
        // A minimised window is on no screen, as an unmapped one is not.
        const QJsonValue found =
            ask("const w = kvarnelWindowOf(" + kwinPid(pid)
                + "); if (!w || w.minimized) return null; " + ontoTheGrid()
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

    // The scale of KWin's first output, where its scripts tell it (KWin 6).
    std::optional<double> outputRatio()
    {
        const QJsonValue ratio = ask("return workspace.screens && workspace.screens.length"
                                     " ? workspace.screens[0].devicePixelRatio : null;");
        return ratio.isDouble() ? std::optional<double>(ratio.toDouble()) : std::nullopt;
    }

    // At a fraction, a client area whose corner is off the device pixel grid is resampled, and
    // one off whole logical pixels takes the pointer a fraction off where it was sent: so, as
    // sway's for_window rule does, KWin's window is moved to the next multiple of 4 logical
    // pixels, which 1.25, 1.5 and 2 all make whole device pixels.
    std::string ontoTheGrid() const
    {
        if (scale_ == std::floor(scale_)) {
            return "";
        }
        return "{ const c = kvarnelClient(w), f = w.frameGeometry;"
               " const x = Math.ceil(c.x / 4) * 4, y = Math.ceil(c.y / 4) * 4;"
               " if (x !== c.x || y !== c.y) w.frameGeometry = {x: f.x + x - c.x,"
               " y: f.y + y - c.y, width: f.width, height: f.height}; }";
    }

    // Who KWin takes process `pid` for. Through the proxy every program is the proxy's, this
    // process; it is the program's while the program has a connection there, and no one's else.
    std::string kwinPid(pid_t pid) const
    {
        if (!proxy_) {
            return std::to_string(pid);
        }
        return proxy_->connected(pid) ? std::to_string(getpid()) : "-1";
    }

    // Runs `body`, the body of a function, as a KWin script, and gives back what it returned.
    // KWin prints what a script prints into its log, which is the only way back it offers
    // without a service of the harness's own on the bus.
    QJsonValue ask(const std::string& body);

    // The output in logical pixels.
    int width_;
    int height_;
    double scale_;
    const std::string socket_ = "kwin-wayland";
    const std::string proxySocket_ = "kwin-wayland-proxy";
    std::string busAddress_;
    int queries_ = 0;
    std::size_t logRead_ = 0;
    std::optional<QString> scriptPathPrefix_;
    // Before the processes, so that it goes after them.
    harness::RuntimeDir runtime_{"kvarnel-kwin"};
    std::unique_ptr<harness::SessionBus> bus_;
    std::unique_ptr<harness::Process> kwin_;
    std::unique_ptr<BusConnection> connection_;
    std::unique_ptr<kwin::FakeInput> input_;
    // Where KWin shows no screenshots, what the programs committed is read on the way.
    std::unique_ptr<kwin::ShmProxy> proxy_;
};

QJsonValue KWinDesktop::ask(const std::string& body)
{
    const int query = ++queries_;
    const std::string name = "kvarnel-query-" + std::to_string(query);
    const std::string marker = "kvarnel-answer-" + std::to_string(query) + " ";
    const std::string path = runtime_.path() + "/" + name + ".js";
    // Percent-encoded, the answer has no character that a log could quote or escape, as KWin
    // 5 leaves a message as it is and Qt's debug stream would not.
    std::ofstream(path) << scriptPrelude << "print(\"" << marker
                        << "\" + encodeURIComponent(JSON.stringify({answer: (function () {" << body
                        << "})()})));\n";

    const QDBusMessage loaded =
        callKWin("/Scripting", "org.kde.kwin.Scripting", "loadScript",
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
        if (callKWin(prefix + id, "org.kde.kwin.Script", "run", {}).type()
            == QDBusMessage::ReplyMessage) {
            scriptPathPrefix_ = prefix;
            ran = true;
            break;
        }
    }
    // The answer comes in KWin's log, which tells no one when it grows.
    QJsonValue answer;
    const auto found = [&] {
        std::ifstream in(logPath());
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
        return kwin_->waitFor(0ms).has_value();
    };
    if (ran) {
        screen::poll(found, 10s, 2ms);
    }
    callKWin("/Scripting", "org.kde.kwin.Scripting", "unloadScript",
             {QString::fromStdString(name)});
    return answer;
}

Snapshot KWinDesktop::snapshot(const Rect& area)
{
    if (proxy_) {
        return committedPictures(area);
    }
    int fds[2] = {-1, -1};
    if (area.width <= 0 || area.height <= 0 || pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    // KWin writes the image after its reply, but read from the start all the same, so that a
    // KWin that wrote first could never fill the pipe and stall both sides.
    std::string data;
    std::thread reader([&data, in = fds[0]] {
        char buffer[65536];
        pollfd readable{in, POLLIN, 0};
        while (poll(&readable, 1, 10000) > 0) {
            const ssize_t got = read(in, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            data.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(in);
    });
    QDBusMessage reply;
    {
        // The message holds a copy of the pipe's end; once it is gone, KWin holds the only one,
        // and the reader sees the end of the image as the pipe's end.
        QDBusUnixFileDescriptor out(fds[1]);
        ::close(fds[1]);
        QVariantMap options;
        options.insert("native-resolution", true);
        options.insert("include-cursor", false);
        QDBusMessage message =
            QDBusMessage::createMethodCall("org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2",
                                           "org.kde.KWin.ScreenShot2", "CaptureArea");
        message << area.x << area.y << static_cast<uint>(area.width)
                << static_cast<uint>(area.height) << options << QVariant::fromValue(out);
        reply = connection_->get().call(message, QDBus::Block, 10000);
    }
    reader.join();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    const QVariantMap meta = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    const int w = meta.value("width").toInt();
    const int h = meta.value("height").toInt();
    const qsizetype stride = meta.value("stride").toInt();
    const auto format = static_cast<QImage::Format>(meta.value("format").toInt());
    if (w <= 0 || h <= 0 || stride <= 0 || static_cast<qsizetype>(data.size()) < stride * h) {
        return {};
    }
    const QImage image = QImage(reinterpret_cast<const uchar*>(data.data()), w, h, stride, format)
                             .convertToFormat(QImage::Format_RGB32);
    Snapshot result{w, h, {}};
    result.pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            result.pixels.push_back(line[x] & 0xffffffu);
        }
    }
    return result;
}

Snapshot KWinDesktop::committedPictures(const Rect& area)
{
    // One program at a time has a window, and KWin takes it for this process's.
    const pid_t pid = proxy_->newest();
    const auto device = [&](double logical) { return static_cast<int>(std::lround(logical * scale_)); };
    const int left = device(area.x);
    const int top = device(area.y);
    const int width = device(area.x + area.width) - left;
    const int height = device(area.y + area.height) - top;
    if (width <= 0 || height <= 0) {
        return {};
    }
    Snapshot shot{width, height,
                  std::vector<std::uint32_t>(static_cast<std::size_t>(width)
                                             * static_cast<std::size_t>(height))};
    // The shown windows of KWin's list, where the last is on top.
    const QJsonValue windows =
        ask("const out = []; for (let i = 0; i < kvarnelWindows.length; ++i) {"
            " const w = kvarnelWindows[i]; if (w.deleted || w.minimized || !w.normalWindow)"
            " continue; const c = kvarnelClient(w);"
            " out.push({pid: w.pid, x: c.x, y: c.y, width: c.width, height: c.height}); }"
            " return out;");
    for (const QJsonValue entry : windows.toArray()) {
        const QJsonObject w = entry.toObject();
        if (w[QLatin1String("pid")].toInt() != getpid()) {
            continue;
        }
        const auto picture = proxy_->shown(pid);
        if (!picture) {
            continue;
        }
        const int x0 = device(w[QLatin1String("x")].toDouble());
        const int y0 = device(w[QLatin1String("y")].toDouble());
        const int x1 = device(w[QLatin1String("x")].toDouble() + picture->logicalWidth);
        const int y1 = device(w[QLatin1String("y")].toDouble() + picture->logicalHeight);
        // One buffer pixel to a device pixel where the program drew at the output's scale; else
        // the nearest, as a compositor's plainest scaling would.
        for (int y = std::max(y0, top); y < std::min(y1, top + height); ++y) {
            const int sy = static_cast<int>(static_cast<long long>(y - y0) * picture->height
                                            / (y1 - y0));
            for (int x = std::max(x0, left); x < std::min(x1, left + width); ++x) {
                const int sx = static_cast<int>(static_cast<long long>(x - x0) * picture->width
                                                / (x1 - x0));
                shot.pixels[static_cast<std::size_t>(y - top) * static_cast<std::size_t>(width)
                            + static_cast<std::size_t>(x - left)] =
                    picture->pixels[static_cast<std::size_t>(sy)
                                        * static_cast<std::size_t>(picture->width)
                                    + static_cast<std::size_t>(sx)];
            }
        }
    }
    return shot;
}

} // namespace

std::unique_ptr<Desktop> startKWinWayland(const Options& options)
{
    return std::make_unique<KWinDesktop>(options);
}

} // namespace session

#else

namespace session {

std::unique_ptr<Desktop> startKWinWayland(const Options&)
{
    notInstalled("built without KWin: plasma-wayland-protocols' fake-input.xml was missing "
                 "when the build was configured");
}

} // namespace session

#endif

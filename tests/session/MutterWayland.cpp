// A private headless mutter on Wayland, in a session bus and a PipeWire of its own. Input goes
// in through mutter's remote-desktop interface, and the screen comes back through a screencast
// of the same remote-desktop session, read as a PipeWire stream.
#include "Backends.h"
#include "Files.h"

#include "Command.h"
#include "RuntimeDir.h"
#include "ScreenCastReader.h"
#include "SessionBus.h"
#include "Waiting.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

// What org.gnome.Mutter.DisplayConfig's ApplyMonitorsConfig takes: a monitor by its connector
// in one of its modes, and the logical monitors that lay them out.
struct MonitorChoice {
    QString connector;
    QString mode;
    QVariantMap properties;
};

struct LogicalMonitorChoice {
    int x = 0;
    int y = 0;
    double scale = 1;
    unsigned transform = 0;
    bool primary = true;
    QList<MonitorChoice> monitors;
};

} // namespace

Q_DECLARE_METATYPE(MonitorChoice)
Q_DECLARE_METATYPE(LogicalMonitorChoice)

namespace {

QDBusArgument& operator<<(QDBusArgument& out, const MonitorChoice& monitor)
{
    out.beginStructure();
    out << monitor.connector << monitor.mode << monitor.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, MonitorChoice& monitor)
{
    in.beginStructure();
    in >> monitor.connector >> monitor.mode >> monitor.properties;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const LogicalMonitorChoice& logical)
{
    out.beginStructure();
    out << logical.x << logical.y << logical.scale << logical.transform << logical.primary
        << logical.monitors;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, LogicalMonitorChoice& logical)
{
    in.beginStructure();
    in >> logical.x >> logical.y >> logical.scale >> logical.transform >> logical.primary
        >> logical.monitors;
    in.endStructure();
    return in;
}

} // namespace

namespace session {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const QString remoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString remoteSession = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
const QString screenCast = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString castSession = QStringLiteral("org.gnome.Mutter.ScreenCast.Session");
const QString displayConfig = QStringLiteral("org.gnome.Mutter.DisplayConfig");

// Linux's codes for the buttons, which the remote-desktop interface takes.
constexpr int leftButton = 0x110;
constexpr int rightButton = 0x111;
constexpr std::uint32_t shiftKeysym = 0xffe1;
constexpr std::uint32_t tabKeysym = 0xff09;

// Qt draws its own title bar on a compositor that offers none, 30 px tall, and a 3 px edge
// round the rest, in the window's own colour. Only the client area is the program's.
constexpr int frameSide = 3;
constexpr int frameTop = 30;

std::uint32_t keysymOf(Key key)
{
    switch (key) {
    case Key::Alt:
        return 0xffe9; // Alt_L
    case Key::E:
        return 0x65;
    case Key::D:
        return 0x64;
    case Key::R:
        return 0x72;
    case Key::Return:
        return 0xff0d;
    case Key::Space:
        return 0x20;
    case Key::F4:
        return 0xffc1;
    }
    return 0;
}

using files::installed;
using files::readAll;

// A child whose output goes to a log of its own, so that a failure can show it.
std::unique_ptr<harness::Process> startLogged(const std::vector<std::string>& argv,
                                              const Environment& env, const std::string& log)
{
    return std::make_unique<harness::Process>(argv, env,
                                              harness::Process::Options{}.loggingTo(log));
}

class MutterWaylandDesktop final : public Desktop {
public:
    explicit MutterWaylandDesktop(const Options& options)
        : width_(options.width), height_(options.height), scale_(options.scale)
    {
        const std::vector<std::string> tools{"dbus-daemon", "pipewire",       "wireplumber",
                                             "mutter",      "gst-launch-1.0", "gst-inspect-1.0",
                                             "pw-dump"};
        for (const std::string& tool : tools) {
            paths_[tool] = installed(tool);
            if (paths_[tool].empty()) {
                notInstalled(tool + " is not installed");
            }
        }
        for (const char* element : {"pipewiresrc", "videoconvert", "fdsink"}) {
            // Not --exists, which also asks for the version of GStreamer itself, and PipeWire's
            // plugin has its own.
            if (harness::runCommand({paths_["gst-inspect-1.0"], element}, session(), 10s).status
                != 0) {
                notInstalled(std::string("GStreamer's ") + element + " is not installed");
            }
        }

        try {
            startServices();
            if (scale_ != 1) {
                applyScale();
            }
            startRemoteDesktop();
        } catch (...) {
            reader_.reset();
            QDBusConnection::disconnectFromBus(busName_);
            throw;
        }
    }

    ~MutterWaylandDesktop() override
    {
        reader_.reset();
        // The bus's end ends mutter's sessions with it; the connection goes first, so that
        // nothing waits on a bus that is gone.
        QDBusConnection::disconnectFromBus(busName_);
        mutter_.reset();
        wireplumber_.reset();
        pipewire_.reset();
        bus_.reset();
    }

    Kind kind() const override { return Kind::MutterWayland; }
    pid_t serverPid() const override { return mutter_->pid(); }

    Environment programEnvironment() const override
    {
        return harness::overlaid(harness::isolatedEnvironment(runtime_.path()),
                                 {{"WAYLAND_DISPLAY", display_},
                                  {"DBUS_SESSION_BUS_ADDRESS", busAddress()},
                                  {"XDG_SESSION_TYPE", "wayland"},
                                  {"QT_QPA_PLATFORM", "wayland"}});
    }

    // mutter on its own tells no one of its windows, so the window is found on the screen, as
    // what differs from the empty desktop once it holds still. Qt's own title bar frames it.
    // The title and the application id are left empty, for nothing tells them but the
    // caption's pixels. A new program's window is told from its forerunner's only in that a
    // program's window goes with its process, and the screen is waited on to settle.
    std::optional<Window> window(pid_t pid, std::chrono::milliseconds timeout) override
    {
        const auto deadline = Clock::now() + timeout;
        if (::kill(pid, 0) != 0) {
            return std::nullopt;
        }
        // One already found, and still there, needs no waiting for.
        if (const auto known = windows_.find(pid); known != windows_.end()) {
            if (const auto outer = changedArea(reader_->latest());
                outer && clientOf(toLogical(*outer)) == known->second) {
                return Window{"", "", known->second};
            }
        }
        // A forerunner's window can linger on the screen a moment after its process has gone,
        // where the new one will open; on a loaded machine, long enough to be taken for it. So
        // once one has gone, the screen must have been empty before a window counts, for a few
        // seconds at most, in case the new window came before the old one went.
        std::erase_if(drags_, [](const auto& entry) { return ::kill(entry.first, 0) != 0; });
        const bool forerunner =
            std::erase_if(windows_, [](const auto& entry) { return ::kill(entry.first, 0) != 0; })
            > 0;
        const auto emptyBy = forerunner ? std::min(deadline, Clock::now() + 5s) : Clock::now();
        bool emptied = !forerunner;
        std::optional<Rect> held;
        Clock::time_point since;
        std::uint64_t seen = 0;
        do {
            const auto frame =
                reader_->waitForNewer(seen, std::min(deadline, Clock::now() + settleTime / 4));
            seen = frame.number;
            const std::optional<Rect> outer = changedArea(frame);
            emptied = emptied || !outer || Clock::now() >= emptyBy;
            if (!emptied) {
                continue;
            }
            if (outer != held) {
                held = outer;
                since = Clock::now();
            } else if (held && Clock::now() - since >= settleTime) {
                const Rect found = toLogical(*held);
                if (!onTheGrid(found) && ++drags_[pid] <= mostDrags) {
                    dragOntoTheGrid(found);
                    held.reset();
                    continue;
                }
                if (!onTheGrid(found) && drags_[pid] == mostDrags + 1) {
                    // What the ring checks then find is mutter's resampling, not the program's.
                    std::cerr << "MutterWayland: the window stayed off the device pixel grid, at "
                              << found.x << "," << found.y << ", after " << mostDrags
                              << " drags\n";
                }
                const Rect client = clientOf(found);
                if (client.width > 0 && client.height > 0) {
                    windows_[pid] = client;
                    return Window{"", "", client};
                }
            }
        } while (Clock::now() < deadline && ::kill(pid, 0) == 0);
        return std::nullopt;
    }

    // A press and release with no move between, in the corner away from the button: Qt takes
    // it as activation, and it paints nothing. mutter tells nothing of its focus, so this can
    // only trust it.
    bool activate(pid_t pid, std::chrono::milliseconds) override
    {
        const auto it = windows_.find(pid);
        if (it == windows_.end()) {
            return false;
        }
        click(it->second.x + 2, it->second.y + 2);
        return true;
    }

    void moveTo(int x, int y) override
    {
        queue(remoteSession, QStringLiteral("NotifyPointerMotionAbsolute"),
              {QString::fromStdString(stream_), toStream(x), toStream(y)});
    }
    void button(Button which, bool down) override
    {
        queue(remoteSession, QStringLiteral("NotifyPointerButton"),
              {which == Button::Left ? leftButton : rightButton, down});
    }
    bool touch(Touch phase, int id, int x, int y) override
    {
        const auto slot = static_cast<unsigned>(id);
        const QString stream = QString::fromStdString(stream_);
        // mutter keeps only the last of the moves of one finger that reach it within a frame,
        // and a tap whose touch-down and lift reach it within one was lost in 2 of 3: at most
        // one change a frame, as a touchscreen's own rate gives it. A frame that shows the last
        // change tells; one that shows nothing new, such as a touch-down, waits a while.
        sync();
        if (reader_) {
            reader_->waitForNewer(touchSeen_, lastTouch_ + touchFrameWait);
        }
        std::this_thread::sleep_until(lastTouch_ + touchFrame);
        lastTouch_ = Clock::now();
        touchSeen_ = reader_ ? reader_->latest().number : 0;
        switch (phase) {
        case Touch::Down:
            queue(remoteSession, QStringLiteral("NotifyTouchDown"),
                  {stream, slot, toStream(x), toStream(y)});
            break;
        case Touch::Move:
            queue(remoteSession, QStringLiteral("NotifyTouchMotion"),
                  {stream, slot, toStream(x), toStream(y)});
            break;
        case Touch::Up:
            queue(remoteSession, QStringLiteral("NotifyTouchUp"), {slot});
            break;
        }
        return true;
    }
    void chord(const std::vector<Key>& keys) override
    {
        std::vector<std::uint32_t> keysyms;
        for (const Key key : keys) {
            keysyms.push_back(keysymOf(key));
        }
        press(keysyms);
    }

    // Sent without waiting for replies, so that a burst goes out in one go, but for a round
    // trip now and then: with hundreds of calls waiting on its bus, mutter tells the window
    // the pointer has left it, button held and all, and the moves until it comes back go
    // nowhere. A call mutter refuses goes unseen.
    void flush() override
    {
        QDBusConnection bus(busName_);
        for (const QDBusMessage& message : pending_) {
            bus.send(message);
            if (++unanswered_ >= mostUnanswered) {
                roundTrip();
            }
        }
        pending_.clear();
    }

    // mutter answers its bus's calls in order, so a call's reply comes once the input before
    // it has been taken.
    void sync() override
    {
        flush();
        roundTrip();
    }

    // The screencast leaves the pointer out; away from the window it shows no hover either.
    void park() override
    {
        moveTo(0, 0);
        sync();
    }

    Snapshot snapshot(const Rect& logical) override
    {
        const Rect area = toStream(logical);
        const auto frame = reader_->waitForQuiet(quietTime, Clock::now() + 2s);
        if (!frame.pixels || area.width <= 0 || area.height <= 0 || area.x < 0 || area.y < 0
            || area.x + area.width > reader_->width() || area.y + area.height > reader_->height()) {
            return {};
        }
        Snapshot shot{area.width, area.height, {}};
        shot.pixels.reserve(static_cast<std::size_t>(area.width)
                            * static_cast<std::size_t>(area.height));
        for (int y = area.y; y < area.y + area.height; ++y) {
            const auto row =
                frame.pixels->begin() + static_cast<std::ptrdiff_t>(y) * reader_->width();
            for (int x = area.x; x < area.x + area.width; ++x) {
                shot.pixels.push_back(row[x] & 0xffffffu);
            }
        }
        return shot;
    }

    // A click on the close button of Qt's own title bar, which is what a user of mutter on its
    // own has: its Alt+F4 is a binding of the desktop's, which the scenarios try apart.
    bool close(pid_t pid) override
    {
        const auto it = windows_.find(pid);
        if (it == windows_.end()) {
            return false;
        }
        const Rect& c = it->second;
        click(c.x + c.width + frameSide - closeButtonFromRight, c.y - frameTop / 2);
        return true;
    }

    bool resize(pid_t, int, int) override { return false; }
    bool cover(const Rect&) override { return false; }
    bool uncover() override { return false; }
    // Minimised through Qt's own title bar, and restored through mutter's Alt+Tab, which on
    // its own, with no shell to show a switcher, activates the next window: the only one.
    bool minimise(pid_t pid, bool minimised) override
    {
        const auto it = windows_.find(pid);
        if (it == windows_.end()) {
            return false;
        }
        const Rect& c = it->second;
        if (minimised) {
            click(c.x + c.width + frameSide - minimiseButtonFromRight, c.y - frameTop / 2);
        } else {
            press({keysymOf(Key::Alt), tabKeysym});
            sync();
        }
        return true;
    }

    std::string trouble() override
    {
        std::string ended;
        const std::pair<const char*, harness::Process*> parts[] = {
            {"the session bus", &bus_->process()},
            {"pipewire", pipewire_.get()},
            {"wireplumber", wireplumber_.get()},
            {"mutter", mutter_.get()}};
        for (const auto& [name, process] : parts) {
            if (process->waitFor(0ms)) {
                ended += std::string(ended.empty() ? "" : ", ") + name;
            }
        }
        if (ended.empty() && reader_->ended()) {
            ended = "the screencast's reader";
        }
        return ended.empty() ? "" : ended + " ended; mutter printed:\n" + log("mutter");
    }

    void killServer() override
    {
        mutter_->signal(SIGKILL);
        mutter_->waitFor(5s);
    }

private:
    // mutter grows a new window from its middle, a frame at a time, for a tenth of a second
    // or so; the animation is over once its frames stop.
    static constexpr auto settleTime = 200ms;
    // One frame of a 60 Hz monitor, and a little more.
    static constexpr auto touchFrame = std::chrono::milliseconds(20);
    static constexpr auto touchFrameWait = std::chrono::milliseconds(100);
    // Three frames of a 60 Hz monitor: what mutter showed when asked is in the stream by then.
    // A repaint the program makes for input just sent can take longer, 40 ms as a rule and at
    // times 90, as Qt paints on mutter's frame callbacks: waiting for painting to settle is
    // the scenarios' own.
    static constexpr auto quietTime = 50ms;
    // Drags onto the device pixel grid tried for one window, at most.
    static constexpr int mostDrags = 3;
    // Calls sent since the last round trip, at most.
    static constexpr int mostUnanswered = 64;
    // The close button's middle, from the frame's right edge.
    static constexpr int closeButtonFromRight = 17;
    static constexpr int minimiseButtonFromRight = 63;

    std::string busAddress() const { return bus_->address(); }
    std::string logPath(const std::string& name) const
    {
        return runtime_.path() + "/" + name + ".log";
    }
    std::string log(const std::string& name) const { return readAll(logPath(name)); }

    // mutter lays windows out and takes input in logical pixels, as this harness counts; the
    // screencast, and the positions the remote-desktop calls take on it, are in the monitor's
    // device pixels. Every crossing between the two is here.
    double toStream(int logical) const { return logical * scale_; }
    Rect toStream(const Rect& logical) const
    {
        const auto device = [&](int length) {
            return static_cast<int>(std::lround(length * scale_));
        };
        return {device(logical.x), device(logical.y),
                device(logical.x + logical.width) - device(logical.x),
                device(logical.y + logical.height) - device(logical.y)};
    }
    Rect toLogical(const Rect& device) const
    {
        const auto logical = [&](int length) {
            return static_cast<int>(std::lround(length / scale_));
        };
        return {logical(device.x), logical(device.y),
                logical(device.x + device.width) - logical(device.x),
                logical(device.y + device.height) - logical(device.y)};
    }

    // What mutter and its services run in: nothing of the machine's own session, and no
    // settings but the defaults; but for a scale, the one setting that makes mutter's layout
    // logical, in a settings file of the session's own, which mutter reads as it starts.
    Environment session() const
    {
        Environment env = harness::overlaid(
            harness::isolatedEnvironment(runtime_.path()),
            {{"HOME", runtime_.path()},
             {"XDG_CONFIG_HOME", runtime_.path() + "/config"},
             {"GSETTINGS_BACKEND", scale_ == 1 ? "memory" : "keyfile"}});
        if (bus_) {
            env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
        }
        return env;
    }

    [[noreturn]] void fail(const std::string& what, const std::string& name)
    {
        throw std::runtime_error(what + "; " + name + " printed:\n" + log(name));
    }

    template <typename Ready>
    void waitUntil(Ready ready, harness::Process& process, const std::string& name,
                   std::chrono::milliseconds timeout)
    {
        const bool started = screen::poll(
            [&] {
                if (process.waitFor(0ms)) {
                    fail(name + " ended at start", name);
                }
                return ready();
            },
            timeout, 10ms);
        if (!started) {
            fail(name + " did not start", name);
        }
    }

    void startServices()
    {
        if (scale_ != 1) {
            // Without it, mutter counts windows and the pointer in device pixels at any scale.
            const fs::path settings = runtime_.path() + "/config/glib-2.0/settings";
            fs::create_directories(settings);
            std::ofstream(settings / "keyfile")
                << "[org/gnome/mutter]\n"
                   "experimental-features=['scale-monitor-framebuffer']\n";
        }
        const Environment env = session();
        bus_ = std::make_unique<harness::SessionBus>(runtime_.path(), env, logPath("bus"));
        const Environment withBus = session();
        busName_ = QStringLiteral("kvarnel-mutter-%1-%2").arg(getpid()).arg(++connections);
        QDBusConnection bus =
            QDBusConnection::connectToBus(QString::fromStdString(busAddress()), busName_);
        if (!bus.isConnected()) {
            fail("the session bus refused a connection", "bus");
        }

        pipewire_ = startLogged({paths_["pipewire"]}, withBus, logPath("pipewire"));
        waitUntil([&] { return fs::exists(runtime_.path() + "/pipewire-0"); }, *pipewire_,
                  "pipewire", 10s);
        // It links the screencast's stream to its reader.
        wireplumber_ = startLogged({paths_["wireplumber"]}, withBus, logPath("wireplumber"));

        display_ = "wayland-kvarnel";
        mutter_ = startLogged(
            {paths_["mutter"], "--headless", "--wayland", "--no-x11", "--virtual-monitor",
             std::to_string(width_) + "x" + std::to_string(height_), "--wayland-display", display_},
            withBus, logPath("mutter"));
        waitUntil(
            [&] {
                return fs::exists(runtime_.path() + "/" + display_)
                       && bus.interface()->isServiceRegistered(remoteDesktop).value()
                       && bus.interface()->isServiceRegistered(screenCast).value()
                       && bus.interface()->isServiceRegistered(displayConfig).value();
            },
            *mutter_, "mutter", 30s);
    }

    // The headless monitor starts at scale 1, and takes another, for as long as mutter runs,
    // through its display configuration: one of the scales mutter offers for the monitor's
    // mode, which depend on its size.
    void applyScale()
    {
        const QString path = QStringLiteral("/org/gnome/Mutter/DisplayConfig");
        const QDBusMessage state = call(displayConfig, path, displayConfig,
                                        QStringLiteral("GetCurrentState"));
        const unsigned serial = state.arguments().value(0).toUInt();
        MonitorChoice monitor;
        QList<double> offered;
        const QDBusArgument monitors = state.arguments().value(1).value<QDBusArgument>();
        monitors.beginArray();
        while (!monitors.atEnd()) {
            QString connector;
            QString vendor;
            QString product;
            QString serialNumber;
            monitors.beginStructure();
            monitors.beginStructure();
            monitors >> connector >> vendor >> product >> serialNumber;
            monitors.endStructure();
            monitors.beginArray();
            while (!monitors.atEnd()) {
                QString mode;
                int width = 0;
                int height = 0;
                double refresh = 0;
                double preferred = 0;
                QList<double> scales;
                QVariantMap properties;
                monitors.beginStructure();
                monitors >> mode >> width >> height >> refresh >> preferred >> scales
                    >> properties;
                monitors.endStructure();
                if (properties.value(QStringLiteral("is-current")).toBool()) {
                    monitor = {connector, mode, {}};
                    offered = scales;
                }
            }
            monitors.endArray();
            QVariantMap properties;
            monitors >> properties;
            monitors.endStructure();
        }
        monitors.endArray();
        if (monitor.mode.isEmpty()) {
            throw std::runtime_error("mutter reported no monitor in a mode\nmutter printed:\n"
                                     + log("mutter"));
        }
        const auto match = std::find_if(offered.begin(), offered.end(),
                                        [&](double s) { return std::abs(s - scale_) < 1e-6; });
        if (match == offered.end()) {
            std::string list;
            for (const double s : offered) {
                list += (list.empty() ? "" : ", ") + scaleText(s);
            }
            throw Unavailable("mutter offers no scale " + scaleText(scale_) + " for a "
                              + std::to_string(width_) + "x" + std::to_string(height_)
                              + " monitor, only " + list);
        }

        qDBusRegisterMetaType<MonitorChoice>();
        qDBusRegisterMetaType<QList<MonitorChoice>>();
        qDBusRegisterMetaType<LogicalMonitorChoice>();
        qDBusRegisterMetaType<QList<LogicalMonitorChoice>>();
        LogicalMonitorChoice logical;
        logical.scale = *match;
        logical.monitors = {monitor};
        // Method 1 is temporary: nothing is written to the session's monitors.xml.
        call(displayConfig, path, displayConfig, QStringLiteral("ApplyMonitorsConfig"),
             {serial, 1u, QVariant::fromValue(QList<LogicalMonitorChoice>{logical}),
              QVariantMap{}});

        // The layout must have come out logical at the scale, or windows would be found and
        // the pointer moved in the wrong pixels.
        const QDBusMessage now = call(displayConfig, path, displayConfig,
                                      QStringLiteral("GetCurrentState"));
        std::vector<double> scales;
        const QDBusArgument applied = now.arguments().value(2).value<QDBusArgument>();
        applied.beginArray();
        while (!applied.atEnd()) {
            int x = 0;
            int y = 0;
            double scale = 0;
            // The rest of each entry, its monitors and properties, is left unread.
            applied.beginStructure();
            applied >> x >> y >> scale;
            applied.endStructure();
            scales.push_back(scale);
        }
        applied.endArray();
        const QVariantMap properties = qdbus_cast<QVariantMap>(now.arguments().value(3));
        if (scales.size() != 1 || std::abs(scales.front() - scale_) > 1e-6
            || properties.value(QStringLiteral("layout-mode")).toUInt() != 1) {
            throw std::runtime_error("mutter did not take scale " + scaleText(scale_)
                                     + " in a logical layout\nmutter printed:\n"
                                     + log("mutter"));
        }
    }

    // A remote-desktop session for input, and a screencast of the monitor within it, whose
    // stream both places the pointer and shows the screen.
    void startRemoteDesktop()
    {
        rdPath_ = call(remoteDesktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                       remoteDesktop, QStringLiteral("CreateSession"))
                      .arguments()
                      .value(0)
                      .value<QDBusObjectPath>()
                      .path();
        const QDBusMessage id =
            call(remoteDesktop, rdPath_, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {remoteSession, QStringLiteral("SessionId")});
        const QString sessionId =
            id.arguments().value(0).value<QDBusVariant>().variant().toString();
        const QString castPath =
            call(screenCast, QStringLiteral("/org/gnome/Mutter/ScreenCast"), screenCast,
                 QStringLiteral("CreateSession"),
                 {QVariantMap{{QStringLiteral("remote-desktop-session-id"), sessionId}}})
                .arguments()
                .value(0)
                .value<QDBusObjectPath>()
                .path();
        // Cursor mode 0 leaves the pointer out of the picture.
        stream_ = call(screenCast, castPath, castSession, QStringLiteral("RecordMonitor"),
                       {QString(), QVariantMap{{QStringLiteral("cursor-mode"), 0u}}})
                      .arguments()
                      .value(0)
                      .value<QDBusObjectPath>()
                      .path()
                      .toStdString();
        call(remoteDesktop, rdPath_, remoteSession, QStringLiteral("Start"));
        // mutter makes the session's pointer and keyboard at their first use, and a program
        // that started before then sees a seat without them, and binds a keyboard too late for
        // the first keys. Shift alone does nothing; so does a tap on the empty desktop, which
        // makes the touchscreen, far from where any window opens.
        moveTo(0, 0);
        queue(remoteSession, QStringLiteral("NotifyKeyboardKeysym"), {shiftKeysym, true});
        queue(remoteSession, QStringLiteral("NotifyKeyboardKeysym"), {shiftKeysym, false});
        touch(Touch::Down, 0, static_cast<int>(width_ / scale_) - 1,
              static_cast<int>(height_ / scale_) - 1);
        touch(Touch::Up, 0, 0, 0);
        sync();

        // The stream's node is told in a signal, which QtDBus delivers only to a program with
        // an event loop; in a PipeWire of its own, the one video stream is it.
        const unsigned serial = waitForStream();
        reader_ = std::make_unique<ScreenCastReader>(paths_["gst-launch-1.0"], serial, width_,
                                                     height_, session(), logPath("screencast"));
        if (!reader_->waitForNewer(0, Clock::now() + 10s).pixels) {
            fail("the screencast sent no picture", "screencast");
        }
        // The empty desktop, against which a window shows, once mutter has drawn it all.
        desktop_ = reader_->waitForQuiet(settleTime, Clock::now() + 5s).pixels;
    }

    // The serial of the screencast's PipeWire node.
    unsigned waitForStream()
    {
        const auto serial = screen::poll(
            [&]() -> std::optional<unsigned> {
                const auto dump = harness::runCommand({paths_["pw-dump"]}, session(), 10s);
                const QJsonArray objects =
                    QJsonDocument::fromJson(QByteArray::fromStdString(dump.output)).array();
                for (const QJsonValue object : objects) {
                    const QJsonObject props =
                        object[QLatin1String("info")][QLatin1String("props")].toObject();
                    if (props[QLatin1String("media.class")].toString()
                        == QLatin1String("Stream/Output/Video")) {
                        // Newer PipeWire finds a node by its serial, and not by its id.
                        const QJsonValue value = props[QLatin1String("object.serial")];
                        return value.isDouble() ? static_cast<unsigned>(value.toInteger())
                                                : value.toString().toUInt();
                    }
                }
                return std::nullopt;
            },
            10s);
        if (serial) {
            return *serial;
        }
        fail("mutter's screencast has no PipeWire stream", "mutter");
    }

    // mutter centres a new window, and at a fractional scale that can put its corner inside a
    // device pixel, where mutter resamples the whole window and moves its rows by a device
    // pixel here and there: that hides whether the program drew at the scale. A drag by its
    // title bar, a few logical pixels, puts it on the device pixel grid.
    bool onTheGrid(int logical) const
    {
        const double device = logical * scale_;
        return std::abs(device - std::round(device)) < 1e-6;
    }
    bool onTheGrid(const Rect& outer) const { return onTheGrid(outer.x) && onTheGrid(outer.y); }
    void dragOntoTheGrid(const Rect& outer)
    {
        // Every scale of a quarter or a half meets the grid within 4 logical pixels.
        Rect target = outer;
        for (int step = 0; step < 8 && !onTheGrid(target.x); ++step) {
            ++target.x;
        }
        for (int step = 0; step < 8 && !onTheGrid(target.y); ++step) {
            ++target.y;
        }
        // Clear of the title bar's buttons, on the right.
        const int x = outer.x + outer.width / 3;
        const int y = outer.y + frameTop / 2;
        moveTo(x, y);
        button(Button::Left, true);
        sync();
        moveTo(x + target.x - outer.x, y + target.y - outer.y);
        sync();
        button(Button::Left, false);
        sync();
    }

    static Rect clientOf(const Rect& outer)
    {
        return {outer.x + frameSide, outer.y + frameTop, outer.width - 2 * frameSide,
                outer.height - frameTop - frameSide};
    }

    // mutter dithers its desktop's shading anew wherever it repaints, by a step or two.
    static bool unlike(std::uint32_t a, std::uint32_t b)
    {
        for (int shift = 0; shift < 24; shift += 8) {
            const int step =
                static_cast<int>((a >> shift) & 0xffu) - static_cast<int>((b >> shift) & 0xffu);
            if (step > 8 || step < -8) {
                return true;
            }
        }
        return false;
    }

    // Where the frame differs from the empty desktop.
    std::optional<Rect> changedArea(const ScreenCastReader::Frame& frame) const
    {
        if (!frame.pixels) {
            return std::nullopt;
        }
        const int w = reader_->width();
        const int h = reader_->height();
        int left = w;
        int right = -1;
        int top = h;
        int bottom = -1;
        const auto& now = *frame.pixels;
        const auto& empty = *desktop_;
        for (int y = 0; y < h; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
            for (int x = 0; x < w; ++x) {
                const std::size_t i = row + static_cast<std::size_t>(x);
                if (unlike(now[i], empty[i])) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        if (right < 0) {
            return std::nullopt;
        }
        return Rect{left, top, right - left + 1, bottom - top + 1};
    }

    void roundTrip()
    {
        unanswered_ = 0;
        call(remoteDesktop, rdPath_, QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"), {remoteSession, QStringLiteral("SessionId")});
    }

    // Presses the keys in order, then releases them in the reverse order.
    void press(const std::vector<std::uint32_t>& keysyms)
    {
        for (const std::uint32_t keysym : keysyms) {
            queue(remoteSession, QStringLiteral("NotifyKeyboardKeysym"), {keysym, true});
        }
        for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it) {
            queue(remoteSession, QStringLiteral("NotifyKeyboardKeysym"), {*it, false});
        }
    }

    void click(int x, int y)
    {
        moveTo(x, y);
        button(Button::Left, true);
        button(Button::Left, false);
        sync();
    }

    void queue(const QString& interface, const QString& method, const QVariantList& args)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(remoteDesktop, rdPath_, interface, method);
        message.setArguments(args);
        pending_.push_back(std::move(message));
    }

    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& args = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(args);
        const QDBusMessage reply = QDBusConnection(busName_).call(message, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            throw std::runtime_error("mutter refused " + method.toStdString() + ": "
                                     + reply.errorMessage().toStdString() + "\nmutter printed:\n"
                                     + log("mutter"));
        }
        return reply;
    }

    static inline std::atomic<int> connections{0};

    int width_;
    int height_;
    double scale_;
    std::map<std::string, std::string> paths_;
    harness::RuntimeDir runtime_{"kvarnel-mutter"};
    std::string display_;
    QString busName_;
    std::unique_ptr<harness::SessionBus> bus_;
    std::unique_ptr<harness::Process> pipewire_;
    std::unique_ptr<harness::Process> wireplumber_;
    std::unique_ptr<harness::Process> mutter_;
    QString rdPath_;
    std::string stream_;
    std::unique_ptr<ScreenCastReader> reader_;
    std::shared_ptr<const std::vector<std::uint32_t>> desktop_;
    std::vector<QDBusMessage> pending_;
    int unanswered_ = 0;
    Clock::time_point lastTouch_;
    std::uint64_t touchSeen_ = 0;
    std::map<pid_t, Rect> windows_;
    std::map<pid_t, int> drags_;
};

} // namespace

std::unique_ptr<Desktop> startMutterWayland(const Options& options)
{
    return std::make_unique<MutterWaylandDesktop>(options);
}

} // namespace session

// A private headless mutter on Wayland (`mutter --headless --wayland --no-x11
// --virtual-monitor`), with PipeWire, WirePlumber and a session bus of its own, the program run
// as in a GNOME session. Input goes in through mutter's org.gnome.Mutter.RemoteDesktop interface
// (MutterInput.cpp), and the screen comes back through a screencast of the monitor in the same
// remote-desktop session, one long-lived GStreamer pipeline on the PipeWire stream, in which the
// windows are found (MutterWindows.cpp).
//
// What mutter does that the session must allow for:
// - The program runs with what a GNOME session sets that Qt reads (XDG_CURRENT_DESKTOP and the
//   session's names), so that Qt draws the frame a GNOME user sees. It is the only frame there:
//   close and minimise go through its buttons, where it has them, or else through mutter's own
//   bindings, Alt+F4 and Super+H, and a restore through mutter's Alt+Tab.
// - Its edges stop at the screen's, so resizing skips.
// - Touch goes through NotifyTouchDown, NotifyTouchMotion and NotifyTouchUp on the screencast's
//   stream.
// - At a scale other than 1 the layout is logical only with experimental-features=
//   ['scale-monitor-framebuffer'] for org/gnome/mutter, written into a GSettings keyfile in the
//   runtime directory (GSETTINGS_BACKEND=keyfile, read as mutter starts); without it mutter
//   counts windows and the pointer in device pixels. The monitor starts at 1 and takes the scale
//   through org.gnome.Mutter.DisplayConfig (MutterDisplayConfig.cpp). mutter 43 and 48 offer 1,
//   1.25 and 1.5 for a 1200 x 960 monitor and 2 only from 1500 x 1200, so the scaled rows ask for
//   a monitor of 1200 x 960 logical pixels. The screencast is then in device pixels, and so are
//   the positions that the remote-desktop calls take on its stream; the harness counts in
//   logical pixels and converts in MutterScaling.h alone.
#include "Backends.h"
#include "Files.h"

#include "Command.h"
#include "MutterDisplayConfig.h"
#include "MutterInput.h"
#include "MutterWindows.h"
#include "RuntimeDir.h"
#include "ScreenCastReader.h"
#include "SessionBus.h"
#include "Waiting.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace session {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const QString remoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString screenCast = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString castSession = QStringLiteral("org.gnome.Mutter.ScreenCast.Session");
const QString displayConfig = QStringLiteral("org.gnome.Mutter.DisplayConfig");

constexpr std::uint32_t tabKeysym = 0xff09;
constexpr std::uint32_t hKeysym = 0x68;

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
        const std::vector<std::pair<std::string, std::string>> tools{
            {"dbus-daemon", "dbus-daemon"},           {"pipewire", "pipewire-bin"},
            {"wireplumber", "wireplumber"},           {"mutter", "mutter"},
            {"gst-launch-1.0", "gstreamer1.0-tools"}, {"gst-inspect-1.0", "gstreamer1.0-tools"},
            {"pw-dump", "pipewire-bin"}};
        for (const auto& [tool, package] : tools) {
            paths_[tool] = installed(tool);
            if (paths_[tool].empty()) {
                notInstalled(tool + " is not installed (Debian's " + package + ")");
            }
        }
        for (const auto& [element, package] :
             {std::pair{"pipewiresrc", "gstreamer1.0-pipewire"},
              std::pair{"videoconvert", "gstreamer1.0-plugins-base"},
              std::pair{"fdsink", "libgstreamer1.0-0"}}) {
            // Not --exists, which also asks for the version of GStreamer itself, and PipeWire's
            // plugin has its own.
            if (harness::runCommand({paths_["gst-inspect-1.0"], element}, session(), 10s).status
                != 0) {
                notInstalled(std::string("GStreamer's ") + element + " is not installed (Debian's "
                             + package + ")");
            }
        }

        try {
            startServices();
            if (scale_ != 1) {
                applyScale(busName_, scale_, width_, height_, [this] { return log("mutter"); });
            }
            startScreenCast();
        } catch (...) {
            windows_.reset();
            reader_.reset();
            input_.reset();
            QDBusConnection::disconnectFromBus(busName_);
            throw;
        }
    }

    ~MutterWaylandDesktop() override
    {
        windows_.reset();
        reader_.reset();
        input_.reset();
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

    // As GNOME's session manager sets them for its programs.
    Environment programEnvironment() const override
    {
        return harness::overlaid(harness::isolatedEnvironment(runtime_.path()),
                                 {{"WAYLAND_DISPLAY", display_},
                                  {"DBUS_SESSION_BUS_ADDRESS", busAddress()},
                                  {"XDG_SESSION_TYPE", "wayland"},
                                  {"XDG_CURRENT_DESKTOP", "GNOME"},
                                  {"XDG_SESSION_DESKTOP", "gnome"},
                                  {"DESKTOP_SESSION", "gnome"},
                                  {"QT_QPA_PLATFORM", "wayland"}});
    }

    // The title and the application id are left empty, for nothing tells them but the
    // caption's pixels.
    std::optional<Window> window(pid_t pid, std::chrono::milliseconds timeout) override
    {
        const auto client = windows_->window(pid, timeout);
        return client ? std::optional(Window{"", "", *client}) : std::nullopt;
    }

    // A press and release with no move between, in the corner away from the button: Qt takes
    // it as activation, and it paints nothing. mutter tells nothing of its focus, so this can
    // only trust it.
    bool activate(pid_t pid, std::chrono::milliseconds) override
    {
        const MutterWindows::Found* found = windows_->known(pid);
        if (found == nullptr) {
            return false;
        }
        input_->click(found->client.x + 2, found->client.y + 2);
        return true;
    }

    void moveTo(int x, int y) override { input_->moveTo(x, y); }
    void button(Button which, bool down) override { input_->button(which, down); }
    bool touch(Touch phase, int id, int x, int y) override
    {
        input_->touch(phase, id, x, y);
        return true;
    }
    void chord(const std::vector<Key>& keys) override
    {
        std::vector<std::uint32_t> keysyms;
        for (const Key key : keys) {
            keysyms.push_back(keysymOf(key));
        }
        input_->press(keysyms);
    }
    void flush() override { input_->flush(); }
    void sync() override { input_->sync(); }

    // The screencast leaves the pointer out; away from the window it shows no hover either.
    void park() override
    {
        moveTo(0, 0);
        sync();
    }

    Snapshot snapshot(const Rect& logical) override
    {
        const Rect area = scaling_.toStream(logical);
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
    // own has; where the frame draws none, mutter's own binding for closing a window, its
    // Alt+F4, which the scenarios also try apart as a binding of the desktop's.
    bool close(pid_t pid) override
    {
        const MutterWindows::Found* found = windows_->known(pid);
        if (found == nullptr) {
            return false;
        }
        if (!clickButton(*found, windows_->frame().closeFromRight)) {
            input_->press({keysymOf(Key::Alt), keysymOf(Key::F4)});
            sync();
        }
        return true;
    }

    bool resize(pid_t, int, int) override { return false; }
    bool cover(const Rect&) override { return false; }
    bool uncover() override { return false; }
    // Minimised through Qt's own title bar, or mutter's Super+H where it has no button, and
    // restored through mutter's Alt+Tab, which on its own, with no shell to show a switcher,
    // activates the next window: the only one.
    bool minimise(pid_t pid, bool minimised) override
    {
        const MutterWindows::Found* found = windows_->known(pid);
        if (found == nullptr) {
            return false;
        }
        if (!minimised) {
            input_->press({keysymOf(Key::Alt), tabKeysym});
        } else if (!clickButton(*found, windows_->frame().minimiseFromRight)) {
            input_->press({superKeysym, hKeysym});
        }
        sync();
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
    // Three frames of a 60 Hz monitor: what mutter showed when asked is in the stream by then.
    // A repaint the program makes for input just sent can take longer, 40 ms as a rule and at
    // times 90, as Qt paints on mutter's frame callbacks: waiting for painting to settle is
    // the scenarios' own.
    static constexpr auto quietTime = 50ms;

    std::string busAddress() const { return bus_->address(); }
    std::string logPath(const std::string& name) const
    {
        return runtime_.path() + "/" + name + ".log";
    }
    std::string log(const std::string& name) const { return readAll(logPath(name)); }

    // A click on the button `fromRight` logical pixels from the window's right edge, in the
    // title bar; false where the frame has no such button.
    bool clickButton(const MutterWindows::Found& found, int fromRight)
    {
        if (fromRight == 0) {
            return false;
        }
        const Rect geometry = scaling_.toLogical(found.outer);
        input_->click(geometry.x + geometry.width - fromRight,
                      geometry.y + windows_->frame().buttonsDown);
        return true;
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


    // A screencast of the monitor within the input's remote-desktop session, whose stream
    // both places the pointer and shows the screen.
    void startScreenCast()
    {
        input_ =
            std::make_unique<MutterInput>(busName_, scaling_, [this] { return log("mutter"); });
        const QString castPath =
            call(screenCast, QStringLiteral("/org/gnome/Mutter/ScreenCast"), screenCast,
                 QStringLiteral("CreateSession"),
                 {QVariantMap{{QStringLiteral("remote-desktop-session-id"), input_->sessionId()}}})
                .arguments()
                .value(0)
                .value<QDBusObjectPath>()
                .path();
        // Cursor mode 0 leaves the pointer out of the picture.
        const std::string stream =
            call(screenCast, castPath, castSession, QStringLiteral("RecordMonitor"),
                 {QString(), QVariantMap{{QStringLiteral("cursor-mode"), 0u}}})
                .arguments()
                .value(0)
                .value<QDBusObjectPath>()
                .path()
                .toStdString();
        input_->start(stream, {0, 0, static_cast<int>(width_ / scale_),
                               static_cast<int>(height_ / scale_)});

        // The stream's node is told in a signal, which QtDBus delivers only to a program with
        // an event loop; in a PipeWire of its own, the one video stream is it.
        const unsigned serial = waitForStream();
        reader_ = std::make_unique<ScreenCastReader>(paths_["gst-launch-1.0"], serial, width_,
                                                     height_, session(), logPath("screencast"));
        if (!reader_->waitForNewer(0, Clock::now() + 10s).pixels) {
            fail("the screencast sent no picture", "screencast");
        }
        input_->pacedBy(reader_.get());
        // The empty desktop, against which a window shows, once mutter has drawn it all.
        windows_ = std::make_unique<MutterWindows>(
            *reader_, *input_, scaling_,
            reader_->waitForQuiet(MutterWindows::settleTime, Clock::now() + 5s).pixels,
            gnomeFrameOfQt());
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
    MutterScaling scaling_{scale_};
    std::map<std::string, std::string> paths_;
    harness::RuntimeDir runtime_{"kvarnel-mutter"};
    std::string display_;
    QString busName_;
    std::unique_ptr<harness::SessionBus> bus_;
    std::unique_ptr<harness::Process> pipewire_;
    std::unique_ptr<harness::Process> wireplumber_;
    std::unique_ptr<harness::Process> mutter_;
    std::unique_ptr<MutterInput> input_;
    std::unique_ptr<ScreenCastReader> reader_;
    std::unique_ptr<MutterWindows> windows_;
};

} // namespace

std::unique_ptr<Desktop> startMutterWayland(const Options& options)
{
    return std::make_unique<MutterWaylandDesktop>(options);
}

} // namespace session

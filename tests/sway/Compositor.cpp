#include "Compositor.h"

#include "Files.h"
#include "Waiting.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#if !defined(SWAY_PATH) || !defined(SWAYMSG_PATH) || !defined(GRIM_PATH) || !defined(UNSHARE_PATH)
#error "the paths of sway, swaymsg, grim and unshare must be given"
#endif

namespace sway {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using files::readAll;
using harness::CommandResult;
using harness::runCommand;

// The first entry of `dir` whose name starts with `prefix` and is a socket.
std::string socketIn(const fs::path& dir, const std::string& prefix)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && entry.is_socket(error)) {
            return name;
        }
    }
    return {};
}

Rect rectOf(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    return {o[QLatin1String("x")].toInt(), o[QLatin1String("y")].toInt(),
            o[QLatin1String("width")].toInt(), o[QLatin1String("height")].toInt()};
}

void collect(const QJsonObject& node, std::vector<Toplevel>& out)
{
    if (node.contains(QLatin1String("pid"))) {
        const Rect outer = rectOf(node[QLatin1String("rect")]);
        const Rect inner = rectOf(node[QLatin1String("window_rect")]);
        Toplevel t;
        t.title = node[QLatin1String("name")].toString().toStdString();
        t.appId = node[QLatin1String("app_id")].toString().toStdString();
        t.pid = node[QLatin1String("pid")].toInt();
        t.focused = node[QLatin1String("focused")].toBool();
        t.client = {outer.x + inner.x, outer.y + inner.y, inner.width, inner.height};
        t.geometry = rectOf(node[QLatin1String("geometry")]);
        out.push_back(t);
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node[QLatin1String(children)].toArray()) {
            collect(child.toObject(), out);
        }
    }
}

// Whether the X server at `display` answers a client's first request within `timeout`. A
// connection waits as long as the server does, and Xlib's without end. The socket is tried in
// the file system and, as Xlib does too, in the abstract namespace.
bool answersX(const std::string& display, std::chrono::milliseconds timeout)
{
    const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
    for (const bool abstract : {false, true}) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path + (abstract ? 1 : 0), sizeof address.sun_path - 2);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path)
                                                   + (abstract ? 1 : 0) + path.size() + 1);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            close(fd);
            continue;
        }
        // The setup request, little-endian, of protocol 11.0 with no authorisation.
        const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        pollfd readable{fd, POLLIN, 0};
        const bool answered = write(fd, setup, sizeof setup) == static_cast<ssize_t>(sizeof setup)
                              && poll(&readable, 1, static_cast<int>(timeout.count())) == 1;
        close(fd);
        return answered;
    }
    return false;
}

} // namespace

// Now and then, on a loaded machine, Xwayland never finishes starting under sway: it makes
// round trips to sway without end and answers no X client. Such a sway goes, and one more
// starts.
Compositor::Compositor(int width, int height, bool xwayland) : width_(width), height_(height)
{
    if (!start(width, height, xwayland)) {
        std::cerr << "sway: its Xwayland answered no X client within " << xStart.count()
                  << " s of starting; sway starts once more\n";
        if (!start(width, height, xwayland)) {
            throw std::runtime_error("sway's Xwayland answered no X client, twice");
        }
    }
}

bool Compositor::start(int width, int height, bool xwayland)
{
    std::string dir = (fs::temp_directory_path() / "kvarnel-sway-XXXXXX").string();
    // mkdtemp makes it 0700, as Wayland asks of a runtime directory.
    if (mkdtemp(dir.data()) == nullptr) {
        throw std::runtime_error("cannot make a runtime directory");
    }
    runtime_ = dir;
    const std::string config = runtime_ + "/config";
    // "force", not "enable", which starts Xwayland only when a client first connects.
    std::ofstream(config) << (xwayland ? "xwayland force\n" : "xwayland disable\n")
                          << "output HEADLESS-1 resolution " << width << "x" << height
                          << " position 0 0 scale 1\n"
                          << "default_border none\n"
                          << "default_floating_border none\n"
                          << "focus_follows_mouse no\n"
                          << "for_window [app_id=\".*\"] floating enable\n"
                          << "for_window [shell=\"xwayland\"] floating enable\n";

    // sway will not run as root; in a user namespace it runs as an ordinary uid, and the
    // sockets it makes stay usable from outside.
    std::vector<std::string> argv;
    if (geteuid() == 0) {
        argv = {UNSHARE_PATH, "--user", "--map-user=1000", "--map-group=1000"};
    }
    argv.insert(argv.end(), {SWAY_PATH, "-c", config});
    harness::Environment env{{"WLR_BACKENDS", "headless"},
                             {"WLR_LIBINPUT_NO_DEVICES", "1"},
                             {"WLR_RENDERER", "pixman"},
                             {"SWAYSOCK", std::nullopt}};
    const std::string xwaylandPath = xwayland ? files::installed("Xwayland") : "";
    if (geteuid() == 0 && !xwaylandPath.empty()) {
        // Xwayland 24 (Debian 13), started in the user namespace, refuses every client that
        // connects by name, sway's own included ("Authorization required"); no desktop starts
        // it so. sway takes its X server from WLR_XWAYLAND, here one that checks no access.
        const std::string wrapper = runtime_ + "/Xwayland";
        std::ofstream(wrapper) << "#!/bin/sh\nexec " << xwaylandPath << " \"$@\" -ac\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        env["WLR_XWAYLAND"] = wrapper;
    }
    sway_ = std::make_unique<harness::Process>(
        argv, harness::overlaid(harness::isolatedEnvironment(runtime_), env),
        harness::Process::Options{}.loggingTo(runtime_ + "/sway.log"));

    // No destructor runs for a constructor that throws, so the directory goes here.
    const auto fail = [this](const std::string& what) {
        const std::string log = readAll(runtime_ + "/sway.log");
        sway_.reset();
        std::error_code error;
        fs::remove_all(runtime_, error);
        throw std::runtime_error(what + ":\n" + log);
    };
    // sway tells no one that it is ready; its IPC answers once it is.
    const bool answered = screen::poll(
        [&] {
            if (sway_->waitFor(0ms)) {
                fail("sway ended at start");
            }
            socket_ = socketIn(runtime_, "wayland-");
            ipc_ = socketIn(runtime_, "sway-ipc.");
            return !socket_.empty() && !ipc_.empty()
                   && swaymsg({"-r", "-t", "get_version"}).status == 0;
        },
        20s);
    if (!answered) {
        fail("sway did not start");
    }
    const CommandResult version = swaymsg({"-r", "-t", "get_version"});
    const QJsonObject v =
        QJsonDocument::fromJson(QByteArray::fromStdString(version.output)).object();
    const int major = v[QLatin1String("major")].toInt();
    const int minor = v[QLatin1String("minor")].toInt();
    screenTellsSizes_ = major == 1 && minor < 10;
    if (xwayland) {
        // sway tells its X display only to what it starts, through DISPLAY.
        const std::string file = runtime_ + "/display";
        swaymsg(
            {"exec", "printf %s \"$DISPLAY\" > " + file + ".new && mv " + file + ".new " + file});
        const bool told = screen::poll(
            [&] {
                xDisplay_ = readAll(file);
                return !xDisplay_.empty();
            },
            10s);
        if (!told || xDisplay_.front() != ':') {
            fail("sway started no Xwayland (is Debian's xwayland installed?)");
        }
        if (!answersX(xDisplay_, xStart)) {
            sway_.reset();
            std::error_code error;
            fs::remove_all(runtime_, error);
            xDisplay_.clear();
            return false;
        }
    }
    const screen::Snapshot empty = snapshot({0, 0, 1, 1});
    if (empty.pixels.empty()) {
        fail("the screen of sway could not be read");
    }
    desktop_ = empty.pixels.front();
    return true;
}

Compositor::~Compositor()
{
    sway_.reset();
    std::error_code error;
    fs::remove_all(runtime_, error);
}

harness::Environment Compositor::clientEnvironment() const
{
    return harness::overlaid(harness::isolatedEnvironment(runtime_),
                             {{"WAYLAND_DISPLAY", socket_},
                              {"SWAYSOCK", runtime_ + "/" + ipc_},
                              {"XDG_SESSION_TYPE", "wayland"}});
}

harness::Environment Compositor::programEnvironment() const
{
    return harness::overlaid(clientEnvironment(), {{"QT_QPA_PLATFORM", "wayland"}});
}

harness::Environment Compositor::xwaylandProgramEnvironment() const
{
    if (xDisplay_.empty()) {
        throw std::logic_error("sway runs without Xwayland");
    }
    return harness::overlaid(
        harness::isolatedEnvironment(runtime_),
        {{"DISPLAY", xDisplay_}, {"XDG_SESSION_TYPE", "wayland"}, {"QT_QPA_PLATFORM", "xcb"}});
}

CommandResult Compositor::swaymsg(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{SWAYMSG_PATH, "-s", runtime_ + "/" + ipc_};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, clientEnvironment(), 10s);
}

Rect Compositor::layout()
{
    const CommandResult outputs = swaymsg({"-r", "-t", "get_outputs"});
    if (outputs.status != 0) {
        throw std::runtime_error("sway would not list its outputs: " + outputs.output);
    }
    int right = 0;
    int bottom = 0;
    int left = 0;
    int top = 0;
    bool any = false;
    outputs_.clear();
    for (const QJsonValue output :
         QJsonDocument::fromJson(QByteArray::fromStdString(outputs.output)).array()) {
        const QJsonObject o = output.toObject();
        if (!o[QLatin1String("active")].toBool()) {
            continue;
        }
        const Rect r = rectOf(o[QLatin1String("rect")]);
        outputs_.push_back({r, o[QLatin1String("scale")].toDouble(1)});
        left = any ? std::min(left, r.x) : r.x;
        top = any ? std::min(top, r.y) : r.y;
        right = any ? std::max(right, r.x + r.width) : r.x + r.width;
        bottom = any ? std::max(bottom, r.y + r.height) : r.y + r.height;
        any = true;
    }
    return {left, top, right - left, bottom - top};
}

std::vector<Toplevel> Compositor::toplevels()
{
    const CommandResult tree = swaymsg({"-r", "-t", "get_tree"});
    std::vector<Toplevel> out;
    if (tree.status == 0) {
        collect(QJsonDocument::fromJson(QByteArray::fromStdString(tree.output)).object(), out);
    }
    return out;
}

std::optional<Toplevel> Compositor::waitForToplevel(int pid, std::chrono::milliseconds timeout)
{
    return waitForSize(pid, 0, 0, timeout);
}

std::optional<Toplevel> Compositor::waitForSize(int pid, int width, int height,
                                                std::chrono::milliseconds timeout)
{
    return screen::poll(
        [&]() -> std::optional<Toplevel> {
            for (const Toplevel& t : toplevels()) {
                const bool sized = width == 0
                                       ? t.client.width > 0 && t.client.height > 0
                                       : t.client.width == width && t.client.height == height;
                if (t.pid == pid && sized && (!screenTellsSizes_ || shows(t.client))) {
                    return t;
                }
            }
            return std::nullopt;
        },
        timeout);
}

// The tree is not enough: it holds the size sway has asked for, not the one shown. Nor can a
// wait on it be followed at once by the next resize: sway 1.7 takes a window's commit of the
// size asked for before as the window's own choice, and puts that back over a resize that was
// waiting behind it, which then never reaches the window at all.
bool Compositor::shows(const Rect& area)
{
    constexpr int margin = 4;
    const Rect around{area.x - margin, area.y - margin, area.width + 2 * margin,
                      area.height + 2 * margin};
    const screen::Snapshot shot = snapshot(around);
    if (shot.pixels.empty()) {
        return false;
    }
    // At a fractional scale the window's edge may cut a device pixel, which then blends the
    // window with what is beside it: each corner is read at the nearest whole pixels either side.
    const double scale = scaleAt(around);
    const int left = static_cast<int>(std::ceil(margin * scale));
    const int top = left;
    const int right = static_cast<int>(std::floor((margin + area.width) * scale)) - 1;
    const int bottom = static_cast<int>(std::floor((margin + area.height) * scale)) - 1;
    const int pastRight = static_cast<int>(std::ceil((margin + area.width) * scale));
    const int pastBottom = static_cast<int>(std::ceil((margin + area.height) * scale));
    const int beforeLeft = static_cast<int>(std::floor(margin * scale)) - 1;
    const int beforeTop = beforeLeft;
    if (beforeLeft < 0 || right <= left || bottom <= top || !shot.contains(pastRight, pastBottom)) {
        return false;
    }
    // Each corner as the pixel just inside it and the one diagonally outside. Where no output
    // is, the screen reads black.
    const int corners[4][4] = {{left, top, beforeLeft, beforeTop},
                               {right, top, pastRight, beforeTop},
                               {left, bottom, beforeLeft, pastBottom},
                               {right, bottom, pastRight, pastBottom}};
    for (const auto& c : corners) {
        const std::uint32_t outside = shot.at(c[2], c[3]);
        if (shot.at(c[0], c[1]) == desktop_ || (outside != desktop_ && outside != 0)) {
            return false;
        }
    }
    return true;
}

double Compositor::scaleAt(const Rect& area) const
{
    const int middleX = area.x + area.width / 2;
    const int middleY = area.y + area.height / 2;
    for (const Output& output : outputs_) {
        const Rect& r = output.rect;
        if (middleX >= r.x && middleX < r.x + r.width && middleY >= r.y
            && middleY < r.y + r.height) {
            return output.scale;
        }
    }
    return 1;
}

screen::Snapshot Compositor::snapshot(const Rect& area)
{
    const std::string geometry = std::to_string(area.x) + "," + std::to_string(area.y) + " "
                                 + std::to_string(area.width) + "x" + std::to_string(area.height);
    // grim's own choice is the largest whole scale, which at 1.5 would be a picture scaled up.
    const double scale = scaleAt(area);
    std::ostringstream scaleText;
    scaleText << scale;
    const CommandResult shot =
        runCommand({GRIM_PATH, "-t", "ppm", "-s", scaleText.str(), "-g", geometry, "-"},
                   clientEnvironment(), 10s);
    // A binary PPM: "P6", width, height and 255, each followed by one whitespace, then RGB.
    std::istringstream in(shot.output);
    std::string magic;
    int w = 0;
    int h = 0;
    int maximum = 0;
    if (shot.status != 0 || !(in >> magic >> w >> h >> maximum) || magic != "P6" || maximum != 255
        || w <= 0 || h <= 0) {
        return {};
    }
    const std::size_t start = static_cast<std::size_t>(in.tellg()) + 1;
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (shot.output.size() < start + 3 * count) {
        return {};
    }
    screen::Snapshot result{w, h, {}};
    result.pixels.reserve(count);
    const auto* rgb = reinterpret_cast<const unsigned char*>(shot.output.data() + start);
    for (std::size_t i = 0; i < count; ++i) {
        result.pixels.push_back(std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8
                                | rgb[3 * i + 2]);
    }
    return result;
}

bool Compositor::ended()
{
    return sway_->waitFor(0ms).has_value();
}

std::string Compositor::log() const
{
    return readAll(runtime_ + "/sway.log");
}

void Compositor::kill()
{
    sway_->signal(SIGKILL);
    sway_->waitFor(5s);
}

} // namespace sway

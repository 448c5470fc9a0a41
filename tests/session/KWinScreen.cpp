// How the KWin session reads the screen back. Where KWin offers it, through
// org.kde.KWin.ScreenShot2. KWin 5.27 renders on the CPU through EGL (llvmpipe), so it needs no
// GPU. KWin 6 composites with OpenGL only on a DRM device (/dev/dri/renderD*, or a vgem node,
// which a kernel without DRM lacks); without one it composites with QPainter, under which
// neither its screenshot effect nor its screencast runs. What was tried with kwin_wayland 6.3
// and no render node:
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
// drawn at another scale, its stacking, or whether it put the buffer on the screen at all.
#include "KWinScreen.h"

#include "KWinBus.h"
#include "KWinScripts.h"
#include "ShmProxy.h"

#include <QtCore/QVariantMap>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <QtDBus/QDBusVariant>
#include <QtGui/QImage>

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace session {

std::optional<std::pair<std::string, bool>> screenshotsRefused(KWinBus& bus)
{
    if (!bus.hasOwner("org.kde.KWin")) {
        return std::nullopt;
    }
    // Short, as this is asked every pass of the start-up wait, which has its own deadline.
    constexpr int askMs = 500;
    const QDBusMessage supported =
        bus.callKWin("/Effects", "org.kde.kwin.Effects", "isEffectSupported",
                     {QStringLiteral("screenshot")}, askMs);
    if (supported.type() != QDBusMessage::ReplyMessage || supported.arguments().isEmpty()
        || supported.arguments().constFirst().toBool()) {
        return std::nullopt;
    }
    const QDBusMessage type = bus.callKWin(
        "/Compositor", "org.freedesktop.DBus.Properties", "Get",
        {QStringLiteral("org.kde.kwin.Compositing"), QStringLiteral("compositingType")}, askMs);
    const QString compositing =
        type.type() == QDBusMessage::ReplyMessage && !type.arguments().isEmpty()
            ? qdbus_cast<QDBusVariant>(type.arguments().constFirst()).variant().toString()
            : QStringLiteral("unknown");
    glob_t nodes{};
    const bool anyNode = glob("/dev/dri/renderD*", 0, nullptr, &nodes) == 0;
    globfree(&nodes);
    return std::pair{
        "KWin composites here with " + compositing.toStdString()
            + ", under which neither its screenshot effect nor its screencast "
              "runs, so nothing can read its screen back: KWin 6 composites with "
              "OpenGL only on a GPU's DRM device (/dev/dri/renderD*), on a "
              "virtual output and nested on X11 or Wayland alike, "
            + (anyNode ? "and it could use none of this machine's" : "and this machine has none"),
        anyNode};
}

screen::Snapshot screenshot(KWinBus& bus, const screen::Rect& area)
{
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
        reply = bus.get().call(message, QDBus::Block, 10000);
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
    screen::Snapshot result{w, h, {}};
    result.pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            result.pixels.push_back(line[x] & 0xffffffu);
        }
    }
    return result;
}

screen::Snapshot committedPictures(const kwin::ShmProxy& proxy, KWinScripts& scripts,
                                   const screen::Rect& area, double scale)
{
    // One program at a time has a window, and KWin takes it for this process's.
    const pid_t pid = proxy.newest();
    const auto device = [&](double logical) {
        return static_cast<int>(std::lround(logical * scale));
    };
    const int left = device(area.x);
    const int top = device(area.y);
    const int width = device(area.x + area.width) - left;
    const int height = device(area.y + area.height) - top;
    if (width <= 0 || height <= 0) {
        return {};
    }
    screen::Snapshot shot{width, height,
                          std::vector<std::uint32_t>(static_cast<std::size_t>(width)
                                                     * static_cast<std::size_t>(height))};
    for (const KWinScripts::Shown& w : scripts.ownWindows()) {
        const auto picture = proxy.shown(pid);
        if (!picture) {
            continue;
        }
        const int x0 = device(w.x);
        const int y0 = device(w.y);
        const int x1 = device(w.x + picture->logicalWidth);
        const int y1 = device(w.y + picture->logicalHeight);
        // One buffer pixel to a device pixel where the program drew at the output's scale; else
        // the nearest, as a compositor's plainest scaling would.
        for (int y = std::max(y0, top); y < std::min(y1, top + height); ++y) {
            const int sy =
                static_cast<int>(static_cast<long long>(y - y0) * picture->height / (y1 - y0));
            for (int x = std::max(x0, left); x < std::min(x1, left + width); ++x) {
                const int sx =
                    static_cast<int>(static_cast<long long>(x - x0) * picture->width / (x1 - x0));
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

} // namespace session

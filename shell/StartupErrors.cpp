#include "StartupErrors.h"

#include "ExitStatus.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QPluginLoader>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kvarnel {
namespace {

// A message with copies of its context, which Qt only lends for the call.
struct HeldMessage {
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

QtMessageHandler qtHandler = nullptr;
std::vector<HeldMessage> held;

const char* orNull(const QByteArray& copy)
{
    return copy.isNull() ? nullptr : copy.constData();
}

void replay(const HeldMessage& message)
{
    const QMessageLogContext context(orNull(message.file), message.line, orNull(message.function),
                                     orNull(message.category));
    qtHandler(message.type, context, message.text);
}

QString displayVariables()
{
    QString tried;
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) {
            tried += QStringLiteral(" %1=%2").arg(QLatin1String(name), value);
        }
    }
    return tried.trimmed();
}

QString quotedList(const QStringList& names)
{
    return QStringLiteral("\"%1\"").arg(names.join(QStringLiteral("\", \"")));
}

// The platforms that the installed plugins offer, by the keys in their metadata, which is what
// Qt chooses a plugin by; its messages about them change wording between versions.
QStringList installedPlatforms()
{
    QStringList keys;
    for (const QString& path : QCoreApplication::libraryPaths()) {
        const QDir platforms(path + QStringLiteral("/platforms"));
        for (const QString& file : platforms.entryList(QDir::Files)) {
            const QJsonObject meta = QPluginLoader(platforms.filePath(file)).metaData();
            for (const QJsonValue key : meta.value(QLatin1String("MetaData"))
                                            .toObject()
                                            .value(QLatin1String("Keys"))
                                            .toArray()) {
                if (!keys.contains(key.toString().toLower())) {
                    keys += key.toString().toLower();
                }
            }
        }
    }
    return keys;
}

// The platforms asked for by name, without their options.
QStringList askedPlatforms()
{
    QStringList names;
    for (const QString& entry :
         qEnvironmentVariable("QT_QPA_PLATFORM").split(QChar(';'), Qt::SkipEmptyParts)) {
        names += entry.section(QChar(':'), 0, 0).trimmed().toLower();
    }
    return names;
}

bool canReachX11()
{
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

bool canReachWayland()
{
    // A socket handed down by whoever started the program; whether a compositor is at its other
    // end only a handshake would tell.
    if (const QByteArray handed = qgetenv("WAYLAND_SOCKET"); !handed.isEmpty()) {
        bool number = false;
        const int fd = handed.toInt(&number);
        int type = 0;
        socklen_t size = sizeof type;
        return number && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0;
    }
    QString path = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    if (!path.startsWith(QChar('/'))) {
        path = qEnvironmentVariable("XDG_RUNTIME_DIR") + QChar('/') + path;
    }
    const QByteArray where = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (where.size() >= static_cast<qsizetype>(sizeof address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, where.constData(), static_cast<std::size_t>(where.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool reached =
        fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return reached;
}

bool set(const char* name)
{
    return !qEnvironmentVariableIsEmpty(name);
}

// Debian's package for a platform plugin that is not installed, where it has one of its own.
QString packageFor(const QString& platform)
{
    return platform.startsWith(QLatin1String("wayland")) ? QStringLiteral(" (install qt6-wayland)")
                                                         : QString();
}

// Qt gives up with its own account of the cause, in words that move between versions; so the
// cause is found here from what does not: which plugins are installed, which were asked for,
// and whether the display they would reach answers.
void diagnose(const QString& fatalText)
{
    const QStringList installed = installedPlatforms();
    const QString tried = displayVariables();
    const QString where = tried.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(tried);
    const auto available = [&] {
        std::fprintf(stderr, "Available platform plugins are: %s.\n",
                     qPrintable(installed.join(QStringLiteral(", "))));
    };

    const QStringList asked = askedPlatforms();
    if (!asked.isEmpty()) {
        QStringList missing;
        for (const QString& name : asked) {
            if (!installed.contains(name)) {
                missing += name;
            }
        }
        if (!missing.isEmpty()) {
            std::fprintf(stderr, "kvarnel: the Qt platform plugin %s is not installed%s%s\n",
                         qPrintable(quotedList(missing)), qPrintable(packageFor(missing.front())),
                         qPrintable(where));
            available();
            std::_Exit(1);
        }
        const bool unreachable = std::all_of(asked.begin(), asked.end(), [](const QString& name) {
            return (name == QLatin1String("xcb") && !canReachX11())
                   || (name.startsWith(QLatin1String("wayland")) && !canReachWayland());
        });
        if (unreachable) {
            std::fprintf(stderr,
                         "kvarnel: cannot connect to the display (%s); is the desktop running?\n",
                         qPrintable(tried));
            std::_Exit(exitStatus::cannotStart);
        }
    } else {
        // Qt's own choice, among the displays the session names.
        const bool wayland = set("WAYLAND_DISPLAY") || set("WAYLAND_SOCKET");
        const bool x11 = set("DISPLAY");
        const bool noWaylandPlugin = wayland && !installed.contains(QLatin1String("wayland"));
        const bool xFails = !x11 || !canReachX11();
        if (noWaylandPlugin && xFails) {
            // As on a Wayland desktop without Qt's Wayland plugin, and without the X server
            // (Xwayland) that Qt would fall back on.
            std::fprintf(stderr,
                         "kvarnel: cannot connect to the display (%s): the Qt platform plugin "
                         "\"wayland\" is not installed (install qt6-wayland)%s\n",
                         qPrintable(tried),
                         x11 ? "" : ", and there is no X server to fall back on");
            available();
            std::_Exit(1);
        }
        if ((!wayland || !canReachWayland()) && xFails) {
            std::fprintf(stderr,
                         "kvarnel: cannot connect to the display (%s); is the desktop running?\n",
                         qPrintable(tried));
            std::_Exit(1);
        }
    }
    // Whatever Qt said may hold the reason, such as a library that a plugin lacks.
    for (const HeldMessage& message : held) {
        replay(message);
    }
    if (!asked.isEmpty()) {
        std::fprintf(stderr,
                     "kvarnel: the Qt platform plugin %s was found but cannot be loaded%s\n",
                     qPrintable(quotedList(asked)), qPrintable(where));
        available();
    } else {
        std::fprintf(stderr, "kvarnel: %s%s\n", qPrintable(fatalText.section(QChar('\n'), 0, 0)),
                     qPrintable(where));
    }
    std::_Exit(exitStatus::cannotStart);
}

void holdingHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        diagnose(text);
    }
    held.push_back({type, context.file, context.line, context.function, context.category, text});
}

} // namespace

void holdStartupMessages()
{
    qtHandler = qInstallMessageHandler(holdingHandler);
}

void releaseStartupMessages()
{
    qInstallMessageHandler(qtHandler);
    for (const HeldMessage& message : held) {
        replay(message);
    }
    held.clear();
}

} // namespace kvarnel

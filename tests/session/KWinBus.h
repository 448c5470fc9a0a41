#pragma once

// KWin's session bus, as the KWin session's parts call it: starting, scripting and screenshots.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <string>

namespace session {

// A connection of this process's own to KWin's bus, named so that each session has its own.
class KWinBus final {
public:
    explicit KWinBus(const std::string& address)
        : name_(QStringLiteral("kvarnel-kwin-%1").arg(reinterpret_cast<quintptr>(this))),
          bus_(QDBusConnection::connectToBus(QString::fromStdString(address), name_))
    {
    }
    ~KWinBus() { QDBusConnection::disconnectFromBus(name_); }
    KWinBus(const KWinBus&) = delete;
    KWinBus& operator=(const KWinBus&) = delete;

    QDBusConnection& get() { return bus_; }

    QDBusMessage callKWin(const QString& path, const QString& interface, const QString& method,
                          const QList<QVariant>& args, int timeoutMs = 10000)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall("org.kde.KWin", path, interface, method);
        message.setArguments(args);
        return bus_.call(message, QDBus::Block, timeoutMs);
    }

    bool hasOwner(const char* name)
    {
        const QDBusMessage reply = bus_.call(
            QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "NameHasOwner")
                << QString::fromLatin1(name),
            QDBus::Block, 2000);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
               && reply.arguments().constFirst().toBool();
    }

private:
    QString name_;
    QDBusConnection bus_;
};

} // namespace session

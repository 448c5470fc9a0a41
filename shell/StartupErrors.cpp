#include "StartupErrors.h"

#include "ExitStatus.h"

#include <QtCore/QByteArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdio>
#include <cstdlib>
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
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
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

QStringList pluginNames(const QString& opening)
{
    static const QRegularExpression quoted(QStringLiteral("^\"([^\"]*)\""));
    QStringList names;
    for (const HeldMessage& message : held) {
        if (message.text.startsWith(opening)) {
            const auto match = quoted.match(message.text.mid(opening.size()));
            if (match.hasMatch() && !names.contains(match.captured(1))) {
                names += match.captured(1);
            }
        }
    }
    return names;
}

void diagnose(const QString& fatalText)
{
    const QString notFound = QStringLiteral("Could not find the Qt platform plugin ");
    const QString notLoaded = QStringLiteral("Could not load the Qt platform plugin ");
    const QStringList missing = pluginNames(notFound);
    const QStringList failed = pluginNames(notLoaded);

    // A plugin that loads but cannot reach its display says so in its own words, and the
    // loader then calls it a plugin that would not load.
    const auto fromLoader = [&](const HeldMessage& message) {
        return message.text.startsWith(notFound) || message.text.startsWith(notLoaded);
    };
    bool unreachable = false;
    for (const HeldMessage& message : held) {
        unreachable = unreachable
                      || (!fromLoader(message)
                          && message.text.contains(QStringLiteral("display"), Qt::CaseInsensitive));
    }
    const QString tried = displayVariables();
    if (unreachable && !failed.isEmpty()) {
        if (missing.isEmpty()) {
            std::fprintf(stderr,
                         "kvarnel: cannot connect to the display (%s); is the desktop running?\n",
                         qPrintable(tried));
            std::_Exit(exitStatus::cannotStart);
        }
        // As on a Wayland desktop without Qt's Wayland plugin, whose fallback finds no X server.
        std::fprintf(stderr,
                     "kvarnel: cannot connect to the display (%s), and the Qt platform plugin %s "
                     "is not installed\n",
                     qPrintable(tried), qPrintable(quotedList(missing)));
    } else {
        // Whatever else Qt said may hold the reason, such as a library that a plugin lacks.
        for (const HeldMessage& message : held) {
            if (!fromLoader(message)) {
                replay(message);
            }
        }
        const QString where = tried.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(tried);
        if (!failed.isEmpty()) {
            std::fprintf(stderr,
                         "kvarnel: the Qt platform plugin %s was found but cannot be loaded%s\n",
                         qPrintable(quotedList(failed)), qPrintable(where));
        } else if (!missing.isEmpty()) {
            std::fprintf(stderr, "kvarnel: the Qt platform plugin %s is not installed%s\n",
                         qPrintable(quotedList(missing)), qPrintable(where));
        } else {
            std::fprintf(stderr, "kvarnel: %s\n", qPrintable(fatalText.section(QChar('\n'), 0, 0)));
        }
    }
    // Qt's own list of what it has, word for word.
    for (const QString& line : fatalText.split(QChar('\n'))) {
        if (line.startsWith(QStringLiteral("Available platform plugins"))) {
            std::fprintf(stderr, "%s\n", qPrintable(line));
        }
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

#include "AppSetup.h"

#include "AppInfo.h"

#include <QtCore/QString>
#include <QtGui/QGuiApplication>

void configureApplication()
{
    // QApplication's constructor turns compression on, so it can only be turned off here.
    // Left on, the X11 platform drops every queued move that has a newer one behind it.
    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
    QCoreApplication::setApplicationName(QStringLiteral("kvarnel"));
    // Wayland compositors match the window to its desktop entry, and so to its name in the
    // menu, by this id.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kvarnelAppId));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2")
                                                .arg(kvarnelVersionMajor)
                                                .arg(kvarnelVersionMinor, 2, 10, QChar('0')));
}

#include "AppSetup.h"

#include "Version.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QString>

void configureApplication()
{
    // QApplication's constructor turns compression on, so it can only be turned off here.
    // Left on, the X11 platform drops every queued move that has a newer one behind it.
    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
    QCoreApplication::setApplicationName(QStringLiteral("kvarnel"));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2")
                                                .arg(kvarnelVersionMajor)
                                                .arg(kvarnelVersionMinor, 2, 10, QChar('0')));
}

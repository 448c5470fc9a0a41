#include "AppSetup.h"

#include "AppInfo.h"
#include "frmNolk.h"

#include <QtCore/QString>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAccessibleWidget>

namespace kvarnel {

namespace {

// A plain top-level widget reads as a filler to a screen reader; the program's window is a
// frame, named by its caption.
QAccessibleInterface* windowAccessible(const QString& /*className*/, QObject* object)
{
    auto* window = dynamic_cast<frmNolk*>(object);
    return window != nullptr ? new QAccessibleWidget(window, QAccessible::Window) : nullptr;
}

} // namespace

void configureApplication()
{
    // QApplication's constructor turns compression on, so it can only be turned off here.
    // Left on, the X11 platform drops every queued move that has a newer one behind it.
    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
    QCoreApplication::setApplicationName(QStringLiteral("kvarnel"));
    // Wayland compositors match the window to its desktop entry, and so to its name in the
    // menu, by this id.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kvarnelAppId));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kvarnelVersion));
    // Before any window exists: Qt keeps the first interface it makes for each object.
    QAccessible::installFactory(windowAccessible);
}

} // namespace kvarnel

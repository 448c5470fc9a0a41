#include "AppSetup.h"
#include "frmNolk.h"

#include <QtCore/QString>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt reports a display it cannot open with qFatal, which aborts and dumps core. Starting
// without a usable display is an ordinary user error, so it gets one line and status 1.
QtMessageHandler qtDefaultHandler = nullptr;

void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        qtDefaultHandler(type, context, text);
        return;
    }
    // Qt's own fatal text suggests reinstalling, which is rarely the cure; say which display
    // could not be reached.
    QString tried;
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        if (isSet(name)) {
            tried += QStringLiteral(" %1=%2").arg(QLatin1String(name), qEnvironmentVariable(name));
        }
    }
    std::fprintf(stderr, "kvarnel: cannot connect to the display (%s); is the desktop running?\n",
                 qPrintable(tried.trimmed()));
    std::_Exit(1);
}

} // namespace

int main(int argc, char* argv[])
{
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) {
        std::fputs("kvarnel: no display: set DISPLAY or WAYLAND_DISPLAY to a running desktop\n",
                   stderr);
        return 1;
    }

    // The program takes no command line, so Qt sees only the program's name.
    int qtArgc = argc > 0 ? 1 : 0;
    qtDefaultHandler = qInstallMessageHandler(startupMessageHandler);
    QApplication app(qtArgc, argv);
    qInstallMessageHandler(qtDefaultHandler);

    configureApplication();

    frmNolk form;
    form.show();
    return QApplication::exec();
}

#include "AppSetup.h"
#include "StartupErrors.h"
#include "frmNolk.h"

#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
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
    kvarnel::holdStartupMessages();
    QApplication app(qtArgc, argv);
    kvarnel::releaseStartupMessages();

    configureApplication();

    frmNolk form;
    form.show();
    return QApplication::exec();
}

#include "AppSetup.h"
#include "CompositorDecorations.h"
#include "ExitStatus.h"
#include "StartupErrors.h"
#include "WindowManagerRelease.h"
#include "frmNolk.h"

#include <QtGui/QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVARNEL_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KVARNEL_LEAK_CHECK 1
#endif
#ifdef KVARNEL_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Qt, not this program, gives these statuses: exec() returns 0 once the last window has closed,
// and the platform plugins end the process when their display server goes.
static_assert(exitStatus::windowClosed == 0);
static_assert(exitStatus::displayLost == 1);
static_assert(exitStatus::compositorLost == 255);

// Ends the process at once once the event loop is done: nothing is saved, and Qt 6.4's Wayland
// plugin can deadlock joining its event thread while it tears down. On X11 the windows go
// first, once the window manager has let go of them, and the server has seen them go, so that
// nothing is left for the manager to touch. A Wayland compositor drops all a client had when
// its connection closes, so there they stay: Qt 6.4's plugin aborts now and then, in
// libwayland's wl_proxy_unref, when a window goes while its thread for frame callbacks is
// dispatching one. The sanitizer build still checks for leaks, as an orderly exit would.
[[noreturn]] void endNow(int status)
{
    if (qApp->nativeInterface<QNativeInterface::QX11Application>() != nullptr) {
        kvarnel::releaseFromWindowManager();
        for (QWindow* window : QGuiApplication::allWindows()) {
            window->destroy();
        }
        QGuiApplication::sync();
    }
    std::fflush(nullptr);
#ifdef KVARNEL_LEAK_CHECK
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

int main(int argc, char* argv[])
{
    // A compositor that starts the program itself can hand it a connected socket instead.
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("WAYLAND_SOCKET")
        && !isSet("QT_QPA_PLATFORM")) {
        std::fputs("kvarnel: no display: set DISPLAY or WAYLAND_DISPLAY to a running desktop\n",
                   stderr);
        return exitStatus::cannotStart;
    }

    // The program takes no command line, so Qt sees only the program's name.
    int qtArgc = argc > 0 ? 1 : 0;
    leaveDecorationsToTheCompositor();
    kvarnel::holdStartupMessages();
    QApplication app(qtArgc, argv);
    kvarnel::releaseStartupMessages();

    configureApplication();

    frmNolk form;
    form.show();
    endNow(QApplication::exec());
}

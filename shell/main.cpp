#include "AppSetup.h"
#include "CompositorDecorations.h"
#include "ExitStatus.h"
#include "StartupDiagnosis.h"
#include "StartupFacts.h"
#include "StartupOutput.h"
#include "WindowManagerRelease.h"
#include "X11Window.h"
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

namespace kvarnel {

namespace {

// Qt's platform plugins, not this program, give these: they end the process themselves when
// their display server goes.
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
        releaseFromWindowManager();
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

} // namespace

} // namespace kvarnel

int main(int argc, char* argv[])
{
    using namespace kvarnel;
    if (const Verdict early = diagnose(factsBeforeStart()); !early.causes.empty()) {
        failStart(early);
    }

    // The program takes no command line, so Qt sees only the program's name.
    int qtArgc = argc > 0 ? 1 : 0;
    holdStartupOutput();
    leaveDecorationsToTheCompositor();
    QApplication app(qtArgc, argv);
    if (const Verdict started = diagnose(factsOfStart()); !started.causes.empty()) {
        failStart(started);
    }
    releaseStartupOutput();

    configureApplication();

    frmNolk form;
    // The native window before it maps, so that its name is mended before a window manager
    // reads it.
    form.winId();
    nameForIcccmReaders(*form.windowHandle());
    form.show();
    takeFocusWithoutWindowManager(*form.windowHandle());
    endNow(QApplication::exec());
}

// The X11 floor, for context: a plain Xlib client that draws each ring with XDrawArc as the
// move arrives.
#include "Palette.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <cstring>

// Opens a window, labels it with a title and process id, then handles its events one at a time
// until the process is ended. Only motion with the left button held paints; other events are read
// and dropped. Rings go straight to the window and no copy is kept.
int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 215, 113, 402,
                                              346, 0, 0, 0xEFEFEF);
    const char* title = "Программа Кварнел";
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title),
                    static_cast<int>(std::strlen(title)));
    // Set by every toolkit, and how the harness tells this window from another program's.
    const long pid = getpid();
    // Format 32 means an array of C longs to Xlib, even where long is 64 bits, hence the type of
    // pid.
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(display, window, PointerMotionMask | ButtonPressMask | ExposureMask);
    XMapWindow(display, window);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    unsigned next = 0;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        // Tests one bit, so a chord with another button still draws, unlike in Form_MouseMove.
        if (event.type == MotionNotify && (event.xmotion.state & Button1Mask) != 0) {
            // Cycles through 0..15; unsigned wraparound keeps the sequence, as 16 divides its
            // range.
            const kvarnel::Rgb c = kvarnel::paletteColour(static_cast<std::int16_t>(next++ % 16));
            XSetForeground(display, gc,
                           static_cast<unsigned long>(c.red << 16 | c.green << 8 | c.blue));
            // XDrawArc takes the bounding box's corner: a pointer at x = 100 gives 87 to 113.
            // Angles are in 64ths of a degree.
            XDrawArc(display, window, gc, event.xmotion.x - 13, event.xmotion.y - 13, 26, 26, 0,
                     360 * 64);
            // Sends this ring now; XNextEvent would not flush while events are still queued.
            XFlush(display);
        }
    }
}

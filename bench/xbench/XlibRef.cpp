// The X11 floor, for context: a plain Xlib client that draws each ring with XDrawArc as the
// move arrives.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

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
    XSelectInput(display, window, PointerMotionMask | ButtonPressMask | ExposureMask);
    XMapWindow(display, window);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    const unsigned long colours[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                       0x808000, 0xC0C0C0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF,
                                       0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    unsigned next = 0;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MotionNotify && (event.xmotion.state & Button1Mask) != 0) {
            XSetForeground(display, gc, colours[next++ % 16]);
            XDrawArc(display, window, gc, event.xmotion.x - 13, event.xmotion.y - 13, 26, 26, 0,
                     360 * 64);
            XFlush(display);
        }
    }
}

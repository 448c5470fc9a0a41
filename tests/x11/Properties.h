#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace x11 {

// A window's property of 32-bit items, such as WM_STATE or _NET_WM_PID, at most `most` of them;
// nullopt when the window has none of that type.
std::optional<std::vector<long>> longsOf(Display* display, Window window, const char* name,
                                         Atom type, long most = 1);
// The same by the type's name, such as "WM_STATE".
std::optional<std::vector<long>> longsOf(Display* display, Window window, const char* name,
                                         const char* type, long most = 1);
// A text property of any type read as an ICCCM client reads it, as its type says (Latin-1 for
// STRING, UTF-8, COMPOUND_TEXT), given in UTF-8; for a type without text, a line that names it.
std::string textOf(Display* display, Window window, const char* name);
// A text property in UTF-8, such as _NET_WM_NAME; empty where there is none.
std::string utf8Of(Display* display, Window window, const char* name);

// WM_STATE's first item: NormalState, IconicState or WithdrawnState; nullopt when the window
// has none, as before a manager takes it on and after it lets it go.
std::optional<long> wmStateOf(Display* display, Window window);

} // namespace x11

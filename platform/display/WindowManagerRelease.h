#pragma once

namespace kvarnel {

// Hides every window and waits, briefly, until an X11 window manager has let go of each: a
// manager still holding one reacts to the changes that destroying it brings, and mutter dies
// when it touches the helper window that is gone by then. For X11 only; does nothing on a bare
// X server, where no window is managed.
void releaseFromWindowManager();

} // namespace kvarnel

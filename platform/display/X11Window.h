#pragma once

class QWindow;

namespace kvarnel {

// Writes the window's title to WM_NAME in UTF-8, typed UTF8_STRING. Qt writes it in the
// locale's encoding, and under LANG=C marks the UTF-8 bytes as Latin-1, so that ICCCM readers,
// xdotool among them, see a caption of another alphabet garbled. Call once the native window
// exists, before it maps; does nothing off X11.
void nameForIcccmReaders(QWindow& window);

// Gives the window the keyboard focus where no X11 window manager runs: on a bare X server no
// one else does, and the keys go to the root window until a click. Does nothing off X11.
void takeFocusWithoutWindowManager(QWindow& window);

} // namespace kvarnel

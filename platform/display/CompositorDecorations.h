#pragma once

namespace kvarnel {

// On a Wayland compositor that draws windows' decorations itself, as sway and KWin do, tells Qt
// to leave them to it, before the QApplication exists. Qt 6.4 otherwise loads its EGL
// integration, and with it an OpenGL driver, only to ask whether it could draw its own, though
// the window paints in software and the compositor's decorations are the ones shown. Where the
// compositor wants the client to draw them, as mutter does, and where the user has set either of
// Qt's own variables for this, nothing changes; nor from Qt 6.8 on, which asks without loading it.
void leaveDecorationsToTheCompositor();

} // namespace kvarnel

#pragma once

// Qt reports a platform that it cannot start with qFatal, which aborts and dumps core, and with
// a text that suggests reinstalling. While the QApplication is being built, Qt's messages are
// held back so that a failure can be told in a few lines that name its cause, with status 1.
namespace kvarnel {

// Call just before constructing the QApplication.
void holdStartupMessages();
// Call once it exists: gives the held messages to Qt's handler as they would have gone.
void releaseStartupMessages();

} // namespace kvarnel

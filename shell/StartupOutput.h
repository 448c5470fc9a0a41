#pragma once

#include "StartupDiagnosis.h"

namespace kvarnel {

// Qt reports a platform that it cannot start with qFatal, which aborts and dumps core with a
// text that suggests reinstalling; and it tries others first, each leaving its complaints, some
// written to standard error by libxcb and libwayland themselves. So while the QApplication is
// built, all of that is held back: a failed start is told in the program's own lines, naming
// every cause, with its status, and a start that works passes on only what does not concern the
// platforms that Qt gave up on.

// Call just before constructing the QApplication.
void holdStartupOutput();
// Call once it exists and has passed diagnose(factsOfStart()).
void releaseStartupOutput();
// Tells what the verdict says, after what Qt said where that may hold the reason, and ends the
// process with the verdict's status.
[[noreturn]] void failStart(const Verdict& verdict);

} // namespace kvarnel

#pragma once

#include "StartupDiagnosis.h"

#include <string>

namespace kvarnel {

// What there is to know before Qt tries anything: the display variables of this process.
StartFacts factsBeforeStart();
// What there is to know once Qt has given up, with `fatalText` its account: the installed
// plugins, and what each display that Qt may have tried answers a connection of the program's
// own.
StartFacts factsOfFailure(const std::string& fatalText);
// What there is to know once the QApplication exists: the platform it took, and its screen.
StartFacts factsOfStart();

} // namespace kvarnel

#pragma once

#include "Process.h"

#include <chrono>
#include <string>
#include <vector>

namespace harness {

struct CommandResult {
    bool finished = false; // false: killed at the deadline
    int status = -1;
    std::string output; // its stdout
};

// Runs a helper tool (swaymsg, grim, xkbcomp) to its end, reading its stdout as it comes, so a
// screenshot larger than a pipe's buffer cannot stall it.
CommandResult runCommand(const std::vector<std::string>& argv, const Environment& env,
                         std::chrono::milliseconds deadline);

} // namespace harness

#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wlharness {

struct CommandResult {
    bool finished = false; // false: killed at the deadline
    int status = -1;
    std::string output; // its stdout
};

// Runs a helper tool (swaymsg, grim, wtype) to its end, reading its stdout as it comes, so a
// screenshot larger than a pipe's buffer cannot stall it. `env` changes this process's
// environment as xharness::Process does.
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env,
                         std::chrono::milliseconds deadline);

} // namespace wlharness

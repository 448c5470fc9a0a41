#pragma once

// What only sway offers, for tests of what only sway does, such as moving a window between
// outputs: its own commands, on a session that start() made of Kind::Sway.

#include "Command.h"
#include "Desktop.h"

#include <string>
#include <vector>

namespace session {

// Runs one of sway's commands, as swaymsg takes it. Throws std::invalid_argument for a session
// that is not sway's. Outputs are arranged through Options::swayCommands instead, before the
// pointer is made to span them.
harness::CommandResult swaymsg(Desktop& sway, const std::vector<std::string>& args);

} // namespace session

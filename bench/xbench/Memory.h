#pragma once

#include "Driving.h"
#include "Resident.h"

#include <map>
#include <string>
#include <vector>

namespace xbench {

using memory::Resident;

// The resident size after start and then after each checkpoint's count of rings, flooded at
// 8 kHz, the fastest mice. Faster, a window that falls behind measures its backlog: Qt's X event
// reader queues every event the window has yet to handle, and sway drops such a client.
std::vector<Resident> residentOver(Server server, const Subject& subject,
                                   const std::vector<int>& checkpoints);

} // namespace xbench

#pragma once

#include "Driving.h"

#include <map>
#include <string>
#include <vector>

namespace xbench {

// Resident size in KiB, split as the kernel counts it, and the part of the anonymous memory
// that is the allocator's main heap.
struct Resident {
    long total = 0;
    long anonymous = 0;
    long file = 0;
    long shared = 0;
    long heap = 0;
    // A thread that starts late brings a stack and, with glibc, a malloc arena of its own.
    long threads = 0;
};
Resident resident(pid_t pid);

// The resident size after start and then after each checkpoint's count of rings, flooded at
// 8 kHz, the fastest mice. Faster, a window that falls behind measures its backlog: Qt's X event
// reader queues every event the window has yet to handle, and sway drops such a client.
std::vector<Resident> residentOver(Server server, const Subject& subject,
                                   const std::vector<int>& checkpoints);

} // namespace xbench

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
// the fastest rate the server keeps the program connected at: sway drops a client that falls
// far behind, and 20 kHz does that to any Qt window, while Xvfb lets the backlog queue.
std::vector<Resident> residentOver(Server server, const Subject& subject,
                                   const std::vector<int>& checkpoints);
double memoryFloodHz(Server server);

} // namespace xbench

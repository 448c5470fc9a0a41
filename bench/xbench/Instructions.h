#pragma once

#include "CpuTrials.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace xbench {

// What one program executed for a flood, counted by callgrind: a figure the machine's load does
// not move.
struct InstructionCount {
    double perMove = 0;
    // Repaints, whose share a move must be what it is at full speed for the count to hold.
    double framesPerMove = 0;
    // Turns of the event loop: a program that keeps up with the stream, as at full speed, wakes
    // for every move; one that falls behind reads several a wake-up, which costs less a move.
    double wakeUpsPerMove = 0;
};

struct InstructionRun {
    // By rate, then by program.
    std::map<double, std::map<std::string, InstructionCount>> counts;
    std::size_t wrong = 0;
    // How the display's frames were slowed to follow the program's.
    std::string slowing;
};

// Each program under callgrind on a session of its own, flooded at every rate with the stream
// and the display's frames both slowed `slowdown` times, so that a frame holds as many moves as
// at full speed while the program runs as slowly as callgrind makes it. Callgrind's dumps are
// kept in `keep`, for callgrind_annotate, when it is not empty.
InstructionRun countInstructions(Server server, const std::vector<const Subject*>& subjects,
                                 const std::vector<Rate>& rates, double slowdown,
                                 const std::string& keep);

} // namespace xbench

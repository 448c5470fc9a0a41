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
    // Whether the program was done with the flood within two slowed frames of its last move:
    // one that falls behind reads several moves a wake-up, which costs less than a move at a
    // time, as it comes at full speed.
    bool keptUp = true;
    // Where the flood's dump was kept, for callgrind_annotate; empty when none was.
    std::string dump;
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
// at full speed while the program runs as slowly as callgrind makes it. Dumps are kept in
// `keep` when it is not empty.
InstructionRun countInstructions(Server server, const std::vector<const Subject*>& subjects,
                                 const std::vector<Rate>& rates, double slowdown,
                                 const std::string& keep);

} // namespace xbench

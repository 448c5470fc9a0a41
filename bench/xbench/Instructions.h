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
    // Of the instructions, those of the program's ring raster, and of the frames' repaints
    // (Qt's painting and flushing to the window system, with the window's own painting).
    double ringPerMove = 0;
    double repaintPerMove = 0;
};

// What a turn of the event loop costs the toolkit, from one program's moves sent a flush each
// and two a flush: the same moves and the same work for each, read in fewer wake-ups.
struct WakeUpCost {
    InstructionCount apart;
    InstructionCount paired;

    // Instructions a wake-up; NaN where pairing the moves saved too few wake-ups to tell.
    double perWakeUp() const;
};

struct InstructionRun {
    // By rate, then by program.
    std::map<double, std::map<std::string, InstructionCount>> counts;
    std::size_t wrong = 0;
    // By program, the moves it did not paint.
    std::map<std::string, std::size_t> wrongBy;
    bool painted(const std::string& name) const
    {
        const auto found = wrongBy.find(name);
        return found != wrongBy.end() && found->second == 0;
    }
    // How the display's frames were slowed to follow the program's.
    std::string slowing;
    WakeUpCost wakeUp;
};

// Each program under callgrind on a session of its own, flooded at every rate with the stream
// and the display's frames both slowed `slowdown` times, so that a frame holds as many moves as
// at full speed while the program runs as slowly as callgrind makes it; `wakeUps` is flooded at
// the first rate with its moves in pairs as well. Callgrind's dumps are kept in `keep`, for
// callgrind_annotate, when it is not empty.
InstructionRun countInstructions(Server server, const std::vector<const Subject*>& subjects,
                                 const Subject& wakeUps, const std::vector<Rate>& rates,
                                 double slowdown, const std::string& keep);

} // namespace xbench

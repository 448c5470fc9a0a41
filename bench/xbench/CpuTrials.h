#pragma once

#include "Driving.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace xbench {

// Cores of their own for the harness, the programs and their display servers, the same for
// every program; -1 leaves them where the scheduler puts them.
struct Pinning {
    int harness = -1;
    int program = -1;
    int server = -1;
};
// Three cores from those this process may use, or none when there are fewer than four.
Pinning defaultPinning();

struct Rate {
    double hz = 1000;
    int movesPerTrial = 500;
};

// CPU per move, in microseconds, one value per trial.
struct Trials {
    std::vector<double> program;
    std::vector<double> server;
};

struct CpuRun {
    // By rate, then by program.
    std::map<double, std::map<std::string, Trials>> trials;
    std::size_t wrong = 0;
    double loadAverage = 0;
    // Of all the machine's CPU time during the trials, the share that went to other processes
    // than the programs, their servers and the harness.
    double othersShare = 0;
};

// One run: `instances` of every program, each on a display server of its own, all started at
// once, then `rounds` short floods of each program at each rate, taking turns in an order that
// rotates from round to round, so that a busy moment of the machine falls on all alike. Every
// move must be painted, as far as each subject's screen shows it.
CpuRun cpuRun(Server server, const std::vector<const Subject*>& subjects,
              const std::vector<Rate>& rates, int rounds, int instances, const Pinning& pinning);

} // namespace xbench

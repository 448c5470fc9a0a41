#pragma once

#include <sys/types.h>

#include <vector>

namespace xbench {

// CPU time of every thread of a process, in seconds, at nanosecond resolution.
double cpuSeconds(pid_t pid);

// Moves every thread of the process to one core; threads it starts later inherit that.
void pinTasks(pid_t pid, int cpu);
// The cores this process may run on.
std::vector<int> allowedCpus();
// Restricts the calling thread, and what it starts from now on, to these cores.
void restrictSelf(const std::vector<int>& cpus);

// The whole machine's CPU time, busy and in all, in seconds over all cores.
struct MachineCpu {
    double busy = 0;
    double total = 0;
};
MachineCpu machineCpu();
double loadAverage();

} // namespace xbench

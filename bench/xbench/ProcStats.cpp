/*
 * Reads CPU time and load from /proc, and reads and sets which cores threads may run on. The CPU
 * figures are running totals, so a caller takes one before and one after the work and subtracts.
 * Process figures are summed over threads, as Linux keeps both run time and affinity for each
 * thread.
 */
#include "ProcStats.h"

#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace xbench {

namespace {

std::filesystem::path tasksOf(pid_t pid)
{
    return "/proc/" + std::to_string(pid) + "/task";
}

} // namespace

// /proc/PID/stat counts in 10 ms ticks, too coarse for a few hundred moves.
double cpuSeconds(pid_t pid)
{
    double total = 0;
    std::error_code error;
    // Only living threads are listed, so one that ends between two readings takes its time out of
    // the sum. A process that is gone gives 0.
    for (const auto& task : std::filesystem::directory_iterator(tasksOf(pid), error)) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (stat >> ns) {
            total += static_cast<double>(ns) * 1e-9;
        }
    }
    return total;
}

void pinTasks(pid_t pid, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(cpu), &set);
    std::error_code error;
    // Setting the affinity of the pid alone would move just its main thread. Threads started later
    // inherit the core from the thread that creates them.
    for (const auto& task : std::filesystem::directory_iterator(tasksOf(pid), error)) {
        const pid_t tid = std::stoi(task.path().filename().string());
        sched_setaffinity(tid, sizeof set, &set);
    }
}

std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(static_cast<std::size_t>(cpu), &set)) {
                out.push_back(cpu);
            }
        }
    }
    // Empty if the call fails, which defaultPinning treats as too few cores.
    return out;
}

void restrictSelf(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) {
        CPU_SET(static_cast<std::size_t>(cpu), &set);
    }
    // 0 means the calling thread; others already running keep their cores.
    sched_setaffinity(0, sizeof set, &set);
}

MachineCpu machineCpu()
{
    std::ifstream stat("/proc/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.find(' ')));
    // user nice system idle iowait irq softirq steal: idle and iowait are the unused time.
    double value = 0;
    MachineCpu m;
    // Stops after eight fields because the guest times that follow are already counted in user and
    // nice.
    for (int i = 0; i < 8 && fields >> value; ++i) {
        m.total += value;
        if (i != 3 && i != 4) {
            m.busy += value;
        }
    }
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    m.busy /= tick;
    m.total /= tick;
    return m;
}

double loadAverage()
{
    std::ifstream in("/proc/loadavg");
    // Stays 0 if the file cannot be read; only the first field, the one-minute average, is taken.
    double one = 0;
    in >> one;
    return one;
}

} // namespace xbench

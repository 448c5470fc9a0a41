/*
 * Measures the processor time a program and its display server spend on each move. cpuRun starts
 * and pins all the sessions, floods each once to warm up, then reads both processes' CPU time on
 * either side of every timed flood and keeps the difference per move. Machine-wide counters read
 * around the whole loop give the share taken by other processes. The screens are checked only
 * after those readings, so the check adds to no figure.
 */
#include "CpuTrials.h"

#include "ProcStats.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace xbench {

Pinning defaultPinning()
{
    const std::vector<int> cpus = allowedCpus();
    if (cpus.size() < 4) {
        // All three stay at -1, and cpuRun then pins nothing.
        return {};
    }
    // The last cores: the first takes most of the interrupts on many machines.
    const std::size_t n = cpus.size();
    // With cores 0 to 7 allowed, the harness gets 5, the program 6 and the server 7.
    return {cpus[n - 3], cpus[n - 2], cpus[n - 1]};
}

CpuRun cpuRun(Server server, const std::vector<const Subject*>& subjects,
              const std::vector<Rate>& rates, int rounds, int instances, const Pinning& pinning)
{
    // Read before restrictSelf narrows the set, so that the end of the run can restore it.
    const std::vector<int> allowed = allowedCpus();
    // driven[instance][subject]: a process's layout in memory moves its figure by several per
    // cent for as long as it lives, so each run spreads its trials over a few of each.
    std::vector<std::vector<Driven>> driven(static_cast<std::size_t>(instances));
    for (auto& row : driven) {
        for (const Subject* s : subjects) {
            row.push_back(start(server, *s));
            if (pinning.program >= 0) {
                pinTasks(row.back().session->pid(), pinning.program);
                pinTasks(row.back().session->serverPid(), pinning.server);
            }
        }
    }
    if (pinning.harness >= 0) {
        restrictSelf({pinning.harness});
    }
    // The first flood of a program pays for what it sets up on first use.
    for (auto& row : driven) {
        for (Driven& d : row) {
            flood(d, rates.front().movesPerTrial, rates.front().hz);
        }
    }

    CpuRun run;
    const MachineCpu machineBefore = machineCpu();
    // Starts at minus the harness's own time, so adding the later reading leaves the difference:
    // 2.0 s before and 2.5 s after give 0.5 s.
    double ours = -cpuSeconds(getpid());
    for (int round = 0; round < rounds; ++round) {
        for (const Rate& rate : rates) {
            // Rounds take the instances in turn, so `instances` must be at least 1, and fewer
            // rounds than instances leave some with only their warm-up.
            auto& row = driven[static_cast<std::size_t>(round % instances)];
            for (std::size_t k = 0; k < row.size(); ++k) {
                // With three subjects, round 1 runs them in the order 1, 2, 0.
                const std::size_t i = (k + static_cast<std::size_t>(round)) % row.size();
                Session& session = *row[i].session;
                const double program = cpuSeconds(session.pid());
                const double serverCpu = cpuSeconds(session.serverPid());
                flood(row[i], rate.movesPerTrial, rate.hz);
                const double usedProgram = cpuSeconds(session.pid()) - program;
                const double usedServer = cpuSeconds(session.serverPid()) - serverCpu;
                ours += usedProgram + usedServer;
                Trials& t = run.trials[rate.hz][subjects[i]->name];
                // 0.02 s over 500 moves is 40 microseconds a move.
                t.program.push_back(usedProgram / rate.movesPerTrial * 1e6);
                t.server.push_back(usedServer / rate.movesPerTrial * 1e6);
                if (std::getenv("KVARNEL_XBENCH_TRIALS") != nullptr) {
                    std::fprintf(stderr, "trial %s %.0f %d %s %.3f %.3f\n", nameOf(server), rate.hz,
                                 round, subjects[i]->name.c_str(), t.program.back(),
                                 t.server.back());
                }
            }
        }
    }
    ours += cpuSeconds(getpid());
    const MachineCpu machineAfter = machineCpu();
    const double total = machineAfter.total - machineBefore.total;
    const double others = machineAfter.busy - machineBefore.busy - ours;
    // The two sides come from clocks of different fineness, so a quiet machine can give a slightly
    // negative remainder.
    run.othersShare = total > 0 ? std::max(0.0, others / total) : 0;
    run.loadAverage = loadAverage();
    if (pinning.harness >= 0) {
        restrictSelf(allowed);
    }

    for (auto& row : driven) {
        for (Driven& d : row) {
            run.wrong += unpainted(d);
        }
    }
    return run;
}

} // namespace xbench

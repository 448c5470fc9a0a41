// Measures the real program against reference windows on a private Xvfb and under a private
// headless sway: CPU per pointer move under a paced flood, the display server's CPU for the
// same moves, instructions per move counted by callgrind, input-to-pixel latency, start-up time
// and memory. Exits non-zero when a move was not painted.
#include "CpuTrials.h"
#include "Desktop.h"
#include "Instructions.h"
#include "Latency.h"
#include "Memory.h"
#include "Process.h"
#include "Stats.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace xbench;
using Clock = std::chrono::steady_clock;

// From exec to the first client area with the button drawn on it.
double startupMilliseconds(Server server, const Subject& subject)
{
    const auto desktop =
        session::start(server == Server::X11 ? session::Kind::X11 : session::Kind::Sway);
    const auto begin = Clock::now();
    harness::Process program(subject.argv, desktop->programEnvironment());
    std::optional<session::Window> window;
    while (Clock::now() - begin < 20s) {
        if (!window) {
            window = desktop->window(program.pid(), 0ms);
            continue;
        }
        const Snapshot area =
            desktop->snapshot({window->client.x + 160, window->client.y + 290, 80, 45});
        if (!area.pixels.empty()) {
            const std::uint32_t first = area.pixels.front();
            const bool varied = std::any_of(area.pixels.begin(), area.pixels.end(),
                                            [&](std::uint32_t p) { return p != first; });
            if (varied && first != 0) {
                return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            }
        }
    }
    return NAN;
}

struct Options {
    int runs = 5;
    int rounds = 15;
    int instances = 3;
    std::vector<Rate> rates{{1000, 500}, {8000, 2000}};
    int latencySamples = 117;
    int startupSamples = 7;
    std::vector<int> memoryCheckpoints{50'000, 200'000};
    std::vector<Server> servers{Server::X11, Server::Wayland};
    // Latency alone, for comparing changes to the repainting quickly.
    bool latencyOnly = false;
    // CPU alone, for comparing ways of measuring it.
    bool cpuOnly = false;
    // Resident size every 100,000 rings up to this many, part by part, and nothing else.
    int memoryTrace = 0;
    // Instructions per move under callgrind, with the stream and the frames slowed this many
    // times; 0 counts none. Callgrind runs a Qt program some 50 times slower, and at 60 / 48 Hz
    // a frame still holds its 8 kHz moves.
    double slowdown = 48;
    bool instructionsOnly = false;
    // Start-up and memory alone.
    bool memoryOnly = false;
    // Where callgrind's dumps are kept; empty: nowhere.
    std::string keepDumps;
    // Counts the program maximised on a 4K screen as well.
    bool maximised = true;
    // Where the counts go as a table as well; empty: nowhere.
    std::string figures;
};

std::string verdict(bool met)
{
    return met ? "met" : "**missed**";
}

std::string format(const char* f, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, f, value);
    return text;
}

// "1.08 (1.02–1.15)": the median and the spread over runs.
std::string spread(const std::vector<double>& values, const char* f = "%.2f")
{
    if (values.empty()) {
        return "–";
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return format(f, median(values)) + " (" + format(f, *low) + "–" + format(f, *high) + ")";
}

// How far the farthest run lies from the median, as a share of it.
double deviation(const std::vector<double>& values)
{
    const double m = median(values);
    double worst = 0;
    for (const double v : values) {
        worst = std::max(worst, std::abs(v / m - 1));
    }
    return worst;
}

std::string signedKiB(double kib, const char* base = "floor")
{
    return std::string(base) + (kib < 0 ? format(" − %.0f KiB", -kib) : format(" + %.0f KiB", kib));
}

// One program's CPU per move in one run: the median over its trials, for the program and for
// its server, and their sum, so that the columns add up.
struct RunCpu {
    double program = NAN;
    double server = NAN;
    double sum() const { return program + server; }
};

RunCpu runCpu(const CpuRun& run, double hz, const std::string& name)
{
    const auto& byName = run.trials.at(hz);
    const auto found = byName.find(name);
    if (found == byName.end()) {
        return {};
    }
    return {median(found->second.program), median(found->second.server)};
}

// Against the presenting floor, which does the least that any painting program must.
constexpr double presentingBudget = 1.1;
// A move in a window maximised on a 4K screen against one in the designed window.
constexpr double maximisedBudget = 1.05;

struct LatencyFigures {
    std::map<Path, std::map<std::string, std::vector<double>>> p50;
    std::map<Path, std::map<std::string, std::vector<double>>> p95;
};

// Every trial of a program at one rate over all runs, in the same order for every program, so
// that trial i of two programs is a pair measured side by side.
Trials pooled(const std::vector<CpuRun>& runs, double hz, const std::string& name)
{
    Trials all;
    for (const CpuRun& run : runs) {
        const auto& byName = run.trials.at(hz);
        const auto found = byName.find(name);
        if (found != byName.end()) {
            const Trials& t = found->second;
            all.program.insert(all.program.end(), t.program.begin(), t.program.end());
            all.server.insert(all.server.end(), t.server.begin(), t.server.end());
        }
    }
    return all;
}

std::vector<double> sums(const Trials& t)
{
    std::vector<double> out;
    for (std::size_t i = 0; i < t.program.size() && i < t.server.size(); ++i) {
        out.push_back(t.program[i] + t.server[i]);
    }
    return out;
}

// Met or missed only when the whole 95% interval is on one side of the budget: a verdict that
// load on the machine can flip is no verdict.
std::string verdict(const Interval& i, double budget, bool painted)
{
    if (!painted || i.low > budget) {
        return "**missed**";
    }
    return i.high <= budget ? "met" : "not resolved: the interval spans the budget";
}

void printCpu(const std::vector<CpuRun>& runs, const Options& o, bool withXlib, std::size_t wrong)
{
    const std::vector<std::string> names =
        withXlib ? std::vector<std::string>{"kvarnel", "presenting", "floor", "direct", "xlib"}
                 : std::vector<std::string>{"kvarnel", "presenting", "floor", "direct"};
    std::printf("| figure |");
    for (const auto& n : names) {
        std::printf(" %s |", n.c_str());
    }
    std::printf(" ratio [95%% interval] (runs' spread) | × floor's | budget | |\n|---|");
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::printf("---|");
    }
    std::printf("---|---|---|---|\n");

    for (const Rate& rate : o.rates) {
        const double hz = rate.hz;
        std::map<std::string, Trials> all;
        for (const auto& n : names) {
            all[n] = pooled(runs, hz, n);
        }
        const Trials& k = all["kvarnel"];
        const Trials& f = all["presenting"];
        std::vector<double> programRuns;
        std::vector<double> serverRuns;
        std::vector<double> sumRuns;
        for (const CpuRun& run : runs) {
            const RunCpu rk = runCpu(run, hz, "kvarnel");
            const RunCpu rf = runCpu(run, hz, "presenting");
            programRuns.push_back(rk.program / rf.program);
            serverRuns.push_back(rk.server / rf.server);
            sumRuns.push_back(rk.sum() / rf.sum());
        }
        const std::string khz = format("%.0f kHz", hz / 1000);
        // The medians of every trial of every run; the sum is the two medians' sum, so that the
        // columns add up, and the ratio is the quotient of the columns.
        const auto row = [&](const std::string& label, const char* part, const Interval& interval,
                             const std::vector<double>& perRun, std::optional<double> limit) {
            std::map<std::string, double> value;
            for (const auto& n : names) {
                const double program = median(all[n].program);
                const double server = median(all[n].server);
                value[n] = std::strcmp(part, "program") == 0  ? program
                           : std::strcmp(part, "server") == 0 ? server
                                                              : program + server;
            }
            std::printf("| %s |", label.c_str());
            for (const auto& n : names) {
                std::printf(" %.1f |", value[n]);
            }
            const auto [low, high] = std::minmax_element(perRun.begin(), perRun.end());
            std::printf(" %.2f [%.2f–%.2f] (%.2f–%.2f) × presenting's | %.2f |",
                        value["kvarnel"] / value["presenting"], interval.low, interval.high, *low,
                        *high, value["kvarnel"] / value["floor"]);
            if (limit) {
                std::printf(" ≤ %.2f × presenting's, every move painted | %s |\n", *limit,
                            verdict(interval, *limit, wrong == 0).c_str());
            } else {
                std::printf(" | |\n");
            }
        };
        row("CPU per move at " + khz + ", program (µs)", "program",
            ratioOfMediansInterval(k.program, f.program), programRuns, presentingBudget);
        row("CPU per move at " + khz + ", display server (µs)", "server",
            ratioOfMediansInterval(k.server, f.server), serverRuns, std::nullopt);
        row("CPU per move at " + khz + ", program + server (µs)", "sum",
            ratioOfMediansInterval(sums(k), sums(f)), sumRuns, presentingBudget);
    }
}

// Each run's ratios with the 95% interval of the program's, and how busy the machine was.
void printRuns(const std::vector<CpuRun>& runs, const Options& o)
{
    std::printf("\n| run |");
    for (const Rate& rate : o.rates) {
        std::printf(" %.0f kHz, program [95%% interval] | %.0f kHz, + server |", rate.hz / 1000,
                    rate.hz / 1000);
    }
    std::printf(" load (1 min) | others' share of the CPU |\n|---|");
    for (std::size_t i = 0; i < o.rates.size(); ++i) {
        std::printf("---|---|");
    }
    std::printf("---|---|\n");
    std::map<double, std::vector<double>> byRate;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::printf("| %zu |", i + 1);
        for (const Rate& rate : o.rates) {
            const auto& t = runs[i].trials.at(rate.hz);
            const RunCpu k = runCpu(runs[i], rate.hz, "kvarnel");
            const RunCpu f = runCpu(runs[i], rate.hz, "presenting");
            const Interval ci =
                ratioOfMediansInterval(t.at("kvarnel").program, t.at("presenting").program);
            byRate[rate.hz].push_back(k.program / f.program);
            std::printf(" %.2f [%.2f–%.2f] | %.2f |", k.program / f.program, ci.low, ci.high,
                        k.sum() / f.sum());
        }
        std::printf(" %.1f | %.0f%% |\n", runs[i].loadAverage, runs[i].othersShare * 100);
    }
    std::string busy;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].othersShare > 0.25) {
            busy += (busy.empty() ? "" : ", ") + std::to_string(i + 1);
        }
    }
    std::printf(
        "\nRuns during which other processes took more than a quarter of the machine's CPU: "
        "%s.",
        busy.empty() ? "none" : busy.c_str());
    std::printf(" The program's ratio over the runs lies within");
    for (const Rate& rate : o.rates) {
        std::printf(" ±%.1f%% at %.0f kHz%s", deviation(byRate[rate.hz]) * 100, rate.hz / 1000,
                    &rate == &o.rates.back() ? "" : ",");
    }
    std::printf(" of its median.\n\n");
}

void printLatency(LatencyFigures& f, bool withXlib)
{
    std::printf("| figure | kvarnel | direct |%s ratio | budget | |\n", withXlib ? " xlib |" : "");
    std::printf("|---|---|---|%s---|---|---|\n", withXlib ? "---|" : "");
    for (const Path path : {Path::Isolated, Path::Overlapping}) {
        const char* kind = path == Path::Isolated ? "isolated moves" : "overlapping stroke";
        for (const bool high : {false, true}) {
            auto& m = high ? f.p95[path] : f.p50[path];
            std::vector<double> r;
            for (std::size_t i = 0; i < m["kvarnel"].size() && i < m["direct"].size(); ++i) {
                r.push_back(m["kvarnel"][i] / m["direct"][i]);
            }
            const double budget = high ? 1.2 : 1.0;
            std::printf("| latency %s, %s (ms) | %s | %s |%s %s × direct | ≤ %.1f × direct | "
                        "%s |\n",
                        high ? "p95" : "p50", kind, spread(m["kvarnel"]).c_str(),
                        spread(m["direct"]).c_str(),
                        withXlib ? (" " + spread(m["xlib"]) + " |").c_str() : "", spread(r).c_str(),
                        budget, verdict(median(r) <= budget).c_str());
        }
    }
    std::printf("\n");
}

// The names the harness gives the program when it makes its window as large as a 4K screen, with
// the same stroke as in the designed window and with one spread over the whole window.
const std::string maximisedName = "kvarnel maximised";
const std::string spreadName = "kvarnel maximised, spread";

// Whether a count holds as at full speed: a program that fell behind the slowed stream reads
// several moves a wake-up, and its frames may hold more moves than a user's would.
bool paced(const InstructionCount& c, double hz)
{
    const double full = 60 / hz;
    return c.wakeUpsPerMove >= 1 && c.framesPerMove >= 0.8 * full && c.framesPerMove <= 1.25 * full;
}

// Callgrind's counts beside the CPU figures: exact for one run, so there is no interval. Each
// window's count is given as counted and at the presenting floor's wake-ups a move, with what a
// wake-up costs here, which one window's timers may take more of than another's: a count in
// which one window woke 0.15 times a move more than another differs by that much again, more than
// the budget's tenth on Qt 6.8. The repaints a move show whether a frame held as many moves as at
// full speed.
void printInstructions(const InstructionRun& run, const Options& o)
{
    const double perWakeUp = run.wakeUp.perWakeUp();
    std::printf("Instructions per move, counted by callgrind with the stream and the display's "
                "frames slowed %.0f times (%s). A wake-up (a turn of the event loop) costs %s "
                "instructions here: the floor window's moves at %.0f kHz cost %.0f a move at %.2f "
                "wake-ups a move sent a flush each, and %.0f at %.2f sent two a flush.\n\n",
                o.slowdown, run.slowing.c_str(),
                std::isnan(perWakeUp) ? "an unknown number of" : format("%.0f", perWakeUp).c_str(),
                o.rates.front().hz / 1000, run.wakeUp.apart.perMove,
                run.wakeUp.apart.wakeUpsPerMove, run.wakeUp.paired.perMove,
                run.wakeUp.paired.wakeUpsPerMove);
    std::printf("| figure | kvarnel | presenting | floor | ratio | × floor's | budget | |\n"
                "|---|---|---|---|---|---|---|---|\n");
    for (const Rate& rate : o.rates) {
        const auto& c = run.counts.at(rate.hz);
        const InstructionCount& k = c.at("kvarnel");
        const InstructionCount& p = c.at("presenting");
        const InstructionCount& f = c.at("floor");
        const std::string khz = format("%.0f kHz", rate.hz / 1000);
        // At the presenting floor's wake-ups a move.
        const auto even = [&](const InstructionCount& x) {
            return x.perMove + perWakeUp * (p.wakeUpsPerMove - x.wakeUpsPerMove);
        };
        const double ratio = even(k) / p.perMove;
        const std::string v = !paced(k, rate.hz) || !paced(p, rate.hz)
                                  ? "not resolved: a window did not keep the pace of full speed"
                              : std::isnan(perWakeUp)
                                  ? "not resolved: the cost of a wake-up is not known"
                                  : verdict(run.painted("kvarnel") && run.painted("presenting")
                                            && ratio <= presentingBudget);
        std::printf("| instructions per move at %s, as counted | %.0f | %.0f | %.0f | %.2f × "
                    "presenting's | %.2f | | |\n",
                    khz.c_str(), k.perMove, p.perMove, f.perMove, k.perMove / p.perMove,
                    k.perMove / f.perMove);
        std::printf("| wake-ups per move at %s (at least 1 when keeping up) | %.2f | %.2f | %.2f | "
                    "| | | |\n",
                    khz.c_str(), k.wakeUpsPerMove, p.wakeUpsPerMove, f.wakeUpsPerMove);
        std::printf("| repaints per move at %s (%.4f at 60 Hz) | %.4f | %.4f | %.4f | | | | |\n",
                    khz.c_str(), 60 / rate.hz, k.framesPerMove, p.framesPerMove,
                    f.framesPerMove);
        std::printf("| **instructions per move at %s, at the presenting floor's wake-ups** | "
                    "%.0f | %.0f | %.0f | %.2f × presenting's | %.2f | ≤ %.2f × presenting's, "
                    "every move painted | %s |\n",
                    khz.c_str(), even(k), p.perMove, even(f), ratio, even(k) / even(f),
                    presentingBudget, v.c_str());
    }
    std::printf("\n");
    if (!run.counts.at(o.rates.front().hz).contains(maximisedName)) {
        return;
    }
    std::printf("The program in its designed window and maximised on a screen of 3840 x 2160: with "
                "the same stroke, and with its 117 places spread over the whole window, 310 px "
                "apart across and 265 down, so that every ring of a frame is a rectangle of its "
                "own:\n\n");
    std::printf("| figure | designed window | maximised | maximised, spread | ratio | ratio, "
                "spread | budget | | |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    for (const Rate& rate : o.rates) {
        const auto& c = run.counts.at(rate.hz);
        const InstructionCount& k = c.at("kvarnel");
        const InstructionCount& m = c.at(maximisedName);
        const InstructionCount& w = c.at(spreadName);
        const std::string khz = format("%.0f kHz", rate.hz / 1000);
        const auto even = [&](const InstructionCount& x) {
            return x.perMove + perWakeUp * (k.wakeUpsPerMove - x.wakeUpsPerMove);
        };
        const auto judge = [&](const InstructionCount& x, const std::string& name) {
            return !paced(k, rate.hz) || !paced(x, rate.hz)
                       ? std::string("not resolved: a window did not keep the pace of full speed")
                   : std::isnan(perWakeUp)
                       ? std::string("not resolved: the cost of a wake-up is not known")
                       : verdict(run.painted("kvarnel") && run.painted(name)
                                 && even(x) / k.perMove <= maximisedBudget);
        };
        std::printf("| instructions per move at %s, as counted | %.0f | %.0f | %.0f | %.2f | %.2f "
                    "| | | |\n",
                    khz.c_str(), k.perMove, m.perMove, w.perMove, m.perMove / k.perMove,
                    w.perMove / k.perMove);
        std::printf("| wake-ups and repaints per move at %s | %.2f, %.4f | %.2f, %.4f | %.2f, %.4f "
                    "| | | | | |\n",
                    khz.c_str(), k.wakeUpsPerMove, k.framesPerMove, m.wakeUpsPerMove,
                    m.framesPerMove, w.wakeUpsPerMove, w.framesPerMove);
        std::printf("| **instructions per move at %s, at the designed window's wake-ups** | %.0f | "
                    "%.0f | %.0f | %.2f | %.2f | ≤ %.2f × the designed window's, every move "
                    "painted | %s | %s, spread |\n",
                    khz.c_str(), k.perMove, even(m), even(w), even(m) / k.perMove,
                    even(w) / k.perMove, maximisedBudget, judge(m, maximisedName).c_str(), judge(w, spreadName).c_str());
    }
    std::printf("\n");
}

// The counts as a table for the picture that bench.sh draws: a line a server, rate and window,
// the count at the presenting floor's wake-ups beside the counted one.
void writeFigures(const std::string& path, Server server, const InstructionRun& run)
{
    std::FILE* out = std::fopen(path.c_str(), "a");
    if (out == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    const double perWakeUp = run.wakeUp.perWakeUp();
    for (const auto& [hz, byName] : run.counts) {
        const InstructionCount& p = byName.at("presenting");
        for (const auto& [name, c] : byName) {
            std::fprintf(out, "%s\t%.0f\t%s\t%.0f\t%.3f\t%.5f\t%.0f\t%.0f\t%.0f\n",
                         nameOf(server), hz, name.c_str(), c.perMove, c.wakeUpsPerMove,
                         c.framesPerMove,
                         c.perMove + perWakeUp * (p.wakeUpsPerMove - c.wakeUpsPerMove),
                         c.ringPerMove, c.repaintPerMove);
        }
    }
    std::fclose(out);
}

const char* heading(Server server)
{
    return server == Server::X11 ? "X11 (Xvfb, input through XTest)"
                                 : "Wayland (headless sway, virtual pointer)";
}

std::size_t measureServer(Server server, const Options& o,
                          const std::vector<const Subject*>& subjects, const Pinning& pinning)
{
    std::vector<CpuRun> runs;
    LatencyFigures latency;
    std::size_t wrong = 0;
    // The windows whose rings the latency probe can see, and those callgrind counts.
    std::vector<const Subject*> painting;
    std::vector<const Subject*> counted;
    const Subject* floorWindow = nullptr;
    bool withXlib = false;
    for (const Subject* s : subjects) {
        if (s->name != "floor" && s->name != "presenting") {
            painting.push_back(s);
        }
        if (s->name == "kvarnel" || s->name == "presenting" || s->name == "floor") {
            counted.push_back(s);
        }
        if (s->name == "floor") {
            floorWindow = s;
        }
        withXlib = withXlib || s->name == "xlib";
    }
    // The program's window as large as a 4K screen. The screen is a little larger, so that the
    // pointer parked in its corner is off the window: on Xvfb the window keeps its designed
    // place, and sway centres it.
    Subject maximised = *subjects.front();
    maximised.name = maximisedName;
    maximised.resizeTo = Size{3840, 2160};
    maximised.setup.display.width = server == Server::X11 ? 4096 : 3904;
    maximised.setup.display.height = server == Server::X11 ? 2304 : 2224;
    Subject spread = maximised;
    spread.name = spreadName;
    spread.spread = true;
    if (o.maximised) {
        counted.push_back(&maximised);
        counted.push_back(&spread);
    }
    std::optional<InstructionRun> instructions;
    if (o.slowdown > 0 && !o.latencyOnly && !o.cpuOnly && floorWindow != nullptr) {
        instructions =
            countInstructions(server, counted, *floorWindow, o.rates, o.slowdown, o.keepDumps);
        wrong += instructions->wrong;
        if (!o.figures.empty()) {
            writeFigures(o.figures, server, *instructions);
        }
    }
    for (int run = 0; run < o.runs && !o.instructionsOnly; ++run) {
        std::fprintf(stderr, "%s: run %d of %d\n", nameOf(server), run + 1, o.runs);
        if (!o.latencyOnly) {
            runs.push_back(cpuRun(server, subjects, o.rates, o.rounds, o.instances, pinning));
            wrong += runs.back().wrong;
        }
        for (const Path path : {Path::Isolated, Path::Overlapping}) {
            if (o.cpuOnly) {
                break;
            }
            for (const auto& [name, l] : latencies(server, painting, o.latencySamples, path)) {
                latency.p50[path][name].push_back(percentile(l, 0.5));
                latency.p95[path][name].push_back(percentile(l, 0.95));
            }
        }
    }
    std::printf("### %s\n\n", heading(server));
    if (!runs.empty()) {
        printCpu(runs, o, withXlib, wrong);
    }
    if (instructions) {
        std::printf("\n");
        printInstructions(*instructions, o);
    }
    if (!runs.empty()) {
        printRuns(runs, o);
    }
    if (!o.cpuOnly && !o.instructionsOnly) {
        printLatency(latency, withXlib);
    }
    return wrong;
}

void printMemory(const Options& o, const Subject& kvarnel, const Subject& floorWindow)
{
    std::printf("### Start-up and memory\n\n");
    std::printf("| figure | kvarnel | floor | direct | ratio | budget | |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    const int warmUp = o.memoryCheckpoints.front();
    const int total = o.memoryCheckpoints.back();
    for (const Server server : o.servers) {
        std::map<std::string, std::vector<double>> startup;
        for (int run = 0; run < o.runs; ++run) {
            // Start-up takes tens of milliseconds and varies by as much from one exec to the
            // next, so it gets more samples than the rest.
            for (int sample = 0; sample < o.startupSamples; ++sample) {
                for (const Subject* s : {&kvarnel, &floorWindow}) {
                    startup[s->name].push_back(startupMilliseconds(server, *s));
                }
            }
        }
        const double st = median(startup["kvarnel"]) / median(startup["floor"]);
        std::printf("| start-up to first painted frame on %s (ms) | %.1f | %.1f | – | %.2f × "
                    "floor | ≤ 1.1 × floor | %s |\n",
                    nameOf(server), median(startup["kvarnel"]), median(startup["floor"]), st,
                    verdict(st <= 1.1).c_str());

        std::map<std::string, std::vector<double>> rss;
        std::map<std::string, std::vector<double>> growth;
        for (int run = 0; run < o.runs; ++run) {
            for (const Subject* s : {&kvarnel, &floorWindow}) {
                const std::vector<Resident> r = residentOver(server, *s, o.memoryCheckpoints);
                rss[s->name].push_back(static_cast<double>(r.front().total));
                growth[s->name].push_back(static_cast<double>(r.back().total - r[1].total));
            }
        }
        const double extra = median(rss["kvarnel"]) - median(rss["floor"]);
        std::printf("| resident size after start on %s (KiB) | %.0f | %.0f | – | %s | ≤ floor + "
                    "4096 KiB | %s |\n",
                    nameOf(server), median(rss["kvarnel"]), median(rss["floor"]),
                    signedKiB(extra).c_str(), verdict(extra <= 4096).c_str());
        // The floor window receives the same moves and paints nothing: what it gains is the
        // toolkit's and the allocator's, and the program may add library code run late to it.
        const double floorGrowth =
            *std::max_element(growth["floor"].begin(), growth["floor"].end());
        const double grew = median(growth["kvarnel"]);
        std::printf("| growth on %s from ring %d to %d (KiB) | %s | %s | – | %s | ≤ floor's "
                    "highest + 128 KiB | %s |\n",
                    nameOf(server), warmUp, total, spread(growth["kvarnel"], "%.0f").c_str(),
                    spread(growth["floor"], "%.0f").c_str(),
                    signedKiB(grew - floorGrowth, "floor's highest").c_str(),
                    verdict(grew <= floorGrowth + 128).c_str());
    }
    std::printf("\n");
}

void traceMemory(const Options& o, const std::vector<const Subject*>& subjects)
{
    std::vector<int> checkpoints;
    for (int rings = 100'000; rings <= o.memoryTrace; rings += 100'000) {
        checkpoints.push_back(rings);
    }
    std::printf("server program run rings rss anon file shmem heap threads\n");
    for (const Server server : o.servers) {
        for (int run = 0; run < o.runs; ++run) {
            for (const Subject* s : subjects) {
                const std::vector<Resident> r = residentOver(server, *s, checkpoints);
                for (std::size_t i = 0; i < r.size(); ++i) {
                    std::printf("%s %s %d %d %ld %ld %ld %ld %ld %ld\n", nameOf(server),
                                s->name.c_str(), run + 1, i == 0 ? 0 : checkpoints[i - 1],
                                r[i].total, r[i].anonymous, r[i].file, r[i].shared, r[i].heap,
                                r[i].threads);
                    std::fflush(stdout);
                }
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    Pinning pinning = defaultPinning();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            o.runs = 1;
            // One round: at these counts the figures mean nothing, and each flood costs time.
            o.rounds = 1;
            o.instances = 1;
            o.rates = {{1000, 117}, {8000, 234}};
            o.latencySamples = 5;
            o.startupSamples = 1;
            o.memoryCheckpoints = {500, 1000};
            o.slowdown = 0;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            o.runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            o.rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--instances") == 0 && i + 1 < argc) {
            o.instances = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--latency-samples") == 0 && i + 1 < argc) {
            o.latencySamples = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--latency-only") == 0) {
            o.latencyOnly = true;
        } else if (std::strcmp(argv[i], "--cpu-only") == 0) {
            o.cpuOnly = true;
        } else if (std::strcmp(argv[i], "--memory-trace") == 0 && i + 1 < argc) {
            o.memoryTrace = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--memory-only") == 0) {
            o.memoryOnly = true;
        } else if (std::strcmp(argv[i], "--instructions-only") == 0) {
            o.instructionsOnly = true;
        } else if (std::strcmp(argv[i], "--slowdown") == 0 && i + 1 < argc) {
            o.slowdown = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--figures") == 0 && i + 1 < argc) {
            o.figures = argv[++i];
        } else if (std::strcmp(argv[i], "--no-maximised") == 0) {
            o.maximised = false;
        } else if (std::strcmp(argv[i], "--keep-dumps") == 0 && i + 1 < argc) {
            o.keepDumps = argv[++i];
        } else if (std::strcmp(argv[i], "--no-pinning") == 0) {
            pinning = {};
        } else if (std::strcmp(argv[i], "--cores") == 0 && i + 3 < argc) {
            pinning = {std::atoi(argv[i + 1]), std::atoi(argv[i + 2]), std::atoi(argv[i + 3])};
            i += 3;
        } else if (std::strcmp(argv[i], "--x11-only") == 0) {
            o.servers = {Server::X11};
        } else if (std::strcmp(argv[i], "--wayland-only") == 0) {
            o.servers = {Server::Wayland};
        }
    }
    // Where the compositor draws the decorations, as sway does, the program leaves them to it, and
    // so Qt 6.4 loads no EGL integration, and no Mesa, to ask whether it could draw them; the
    // reference windows are told the same through Qt's own variable.
    Setup reference;
    reference.environment["QT_WAYLAND_DISABLE_WINDOWDECORATION"] = "1";
    const Subject kvarnel{"kvarnel", {KVARNEL_PATH}, Shows::Rings};
    const Subject presenting{
        "presenting", {REF_WINDOW_PATH, "presenting"}, Shows::Count, reference};
    const Subject floorWindow{"floor", {REF_WINDOW_PATH, "floor"}, Shows::Nothing, reference};
    const Subject direct{"direct", {REF_WINDOW_PATH, "direct"}, Shows::Nothing, reference};
    const Subject xlib{"xlib", {XLIB_REF_PATH}};

    if (o.memoryTrace > 0) {
        traceMemory(o, {&kvarnel, &floorWindow});
        return 0;
    }
    if (pinning.program >= 0) {
        std::printf("Pinned to cores: harness %d, programs %d, display servers %d.\n\n",
                    pinning.harness, pinning.program, pinning.server);
    }
    std::size_t wrong = 0;
    for (const Server server : o.memoryOnly ? std::vector<Server>{} : o.servers) {
        std::vector<const Subject*> subjects{&kvarnel, &presenting, &floorWindow, &direct};
        if (server == Server::X11) {
            subjects.push_back(&xlib);
        }
        wrong += measureServer(server, o, subjects, pinning);
    }
    if (!o.latencyOnly && !o.cpuOnly && !o.instructionsOnly) {
        printMemory(o, kvarnel, floorWindow);
    }
    std::printf("Moves not painted in order (rings with the wrong colour in the last pass, or a "
                "presenting floor's wrong count): %zu.\n",
                wrong);
    return wrong == 0 ? 0 : 1;
}

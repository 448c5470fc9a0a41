#include "Instructions.h"

#include "Command.h"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace xbench {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string libfaketime()
{
    glob_t found{};
    std::string path;
    if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0
        && found.gl_pathc > 0) {
        path = found.gl_pathv[0];
    }
    globfree(&found);
    return path;
}

// The process harness execs a path, not a name to look up.
std::string onPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        start = end + 1;
    }
    throw std::runtime_error(name + " is not installed");
}

std::string decimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// The display's frames slowed as the stream is. sway's output takes any refresh rate, and the
// program paces its frames by it. Xvfb has none to lower, and Qt takes 60 Hz there, so the
// program's clock is slowed instead, and its frames with it.
Setup slowed(Server server, double slowdown, const session::Options& display, std::string& how)
{
    Setup setup;
    setup.display = display;
    setup.windowTimeout = 180s;
    if (server == Server::Wayland) {
        const std::string hz = decimal(60.0 / slowdown);
        setup.display.swayCommands = {{"output", "HEADLESS-1", "mode",
                                       std::to_string(setup.display.width) + "x"
                                           + std::to_string(setup.display.height) + "@" + hz
                                           + "Hz"}};
        how = "sway's output at " + hz + " Hz";
        return setup;
    }
    const std::string preload = libfaketime();
    if (preload.empty()) {
        throw std::runtime_error("libfaketime is not installed (Debian's faketime)");
    }
    setup.environment["LD_PRELOAD"] = preload;
    setup.environment["FAKETIME"] = "+0 x" + decimal(1.0 / slowdown);
    how = "the program's clock slowed " + decimal(slowdown) + " times by libfaketime";
    return setup;
}

struct Dump {
    double instructions = 0;
    double repaints = 0;
    double wakeUps = 0;
    double ring = 0;
    double repainting = 0;
};

// Callgrind's totals, the calls of two functions and the inclusive costs of two from every
// caller: with the names uncompressed, each call's target is the `cfn=` line before its
// `calls=` line, and the line after that holds the call's cost.
Dump readDump(const std::string& path)
{
    std::ifstream in(path);
    Dump d;
    double* counting = nullptr;
    double* costing = nullptr;
    bool costLine = false;
    for (std::string line; std::getline(in, line);) {
        if (costLine) {
            costLine = false;
            if (costing != nullptr) {
                *costing += std::atof(line.c_str() + line.find_last_of(' ') + 1);
            }
            costing = nullptr;
            continue;
        }
        if (line.rfind("cfn=", 0) == 0) {
            counting = line.find("QWidget::repaint(") != std::string::npos            ? &d.repaints
                       : line.find("QEventLoop::processEvents(") != std::string::npos ? &d.wakeUps
                                                                                      : nullptr;
            costing = line.find("kvarnel::strokeRing(") != std::string::npos ? &d.ring
                      : line.find("QWidgetRepaintManager::paintAndFlush(") != std::string::npos
                          ? &d.repainting
                          : nullptr;
        } else if (line.rfind("calls=", 0) == 0) {
            if (counting != nullptr) {
                *counting += std::atof(line.c_str() + 6);
            }
            counting = nullptr;
            costLine = true;
        } else if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) {
            d.instructions = std::atof(line.c_str() + line.find(':') + 1);
        }
    }
    return d;
}

// Callgrind writes the costs since its last dump to `base`.N, and starts counting afresh.
Dump dump(pid_t pid, const std::string& base, int& dumps)
{
    const auto done =
        harness::runCommand({onPath("callgrind_control"), "-d", std::to_string(pid)}, {}, 120s);
    const std::string path = base + "." + std::to_string(++dumps);
    for (int i = 0; i < 100 && !fs::exists(path); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    if (!done.finished || done.status != 0 || !fs::exists(path)) {
        throw std::runtime_error("callgrind_control could not dump " + path + ": " + done.output);
    }
    return readDump(path);
}

} // namespace

double WakeUpCost::perWakeUp() const
{
    const double saved = apart.wakeUpsPerMove - paired.wakeUpsPerMove;
    return saved >= 0.2 ? (apart.perMove - paired.perMove) / saved : NAN;
}

InstructionRun countInstructions(Server server, const std::vector<const Subject*>& subjects,
                                 const Subject& wakeUps, const std::vector<Rate>& rates,
                                 double slowdown, const std::string& keep)
{
    InstructionRun run;
    const fs::path dir = !keep.empty() ? fs::path(keep)
                                       : fs::temp_directory_path()
                                             / ("kvarnel-callgrind-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // A repaint still due comes up to a slowed frame after the last move.
    const auto frame = std::chrono::duration<double>(slowdown / 60.0);
    for (const Subject* s : subjects) {
        const Setup setup = slowed(server, slowdown, s->setup.display, run.slowing);
        const std::string base = (dir / (s->name + "." + nameOf(server))).string();
        Subject under = *s;
        under.setup.display = setup.display;
        under.setup.windowTimeout = setup.windowTimeout;
        under.setup.environment.insert(setup.environment.begin(), setup.environment.end());
        under.argv = {onPath("valgrind"), "--tool=callgrind",      "--callgrind-out-file=" + base,
                      "--dump-instr=no",  "--compress-strings=no", "--compress-pos=no"};
        under.argv.insert(under.argv.end(), s->argv.begin(), s->argv.end());
        std::fprintf(stderr, "%s: counting %s's instructions\n", nameOf(server), s->name.c_str());
        Driven driven = start(server, under);
        const pid_t pid = driven.session->pid();
        int dumps = 0;
        // The lower of two floods: work done once only adds, and under a slowed clock it may come
        // late, as an expose of the window did once, at which fontconfig built its fonts.
        const auto count = [&](const Rate& rate, int together) {
            InstructionCount c;
            for (int again = 0; again < 2; ++again) {
                flood(driven, rate.movesPerTrial, rate.hz / slowdown, together);
                std::this_thread::sleep_for(2 * frame);
                const Dump d = dump(pid, base, dumps);
                const double perMove = d.instructions / rate.movesPerTrial;
                if (again == 0 || perMove < c.perMove) {
                    c.perMove = perMove;
                    c.framesPerMove = d.repaints / rate.movesPerTrial;
                    c.wakeUpsPerMove = d.wakeUps / rate.movesPerTrial;
                    c.ringPerMove = d.ring / rate.movesPerTrial;
                    c.repaintPerMove = d.repainting / rate.movesPerTrial;
                }
            }
            return c;
        };
        // The first flood pays for what the program sets up on first use.
        flood(driven, 117, rates.front().hz / slowdown);
        std::this_thread::sleep_for(2 * frame);
        dump(pid, base, dumps);
        for (const Rate& rate : rates) {
            run.counts[rate.hz][s->name] = count(rate, 1);
        }
        if (s == &wakeUps) {
            run.wakeUp.apart = run.counts[rates.front().hz][s->name];
            run.wakeUp.paired = count(rates.front(), 2);
        }
        const std::size_t wrong = unpainted(driven);
        run.wrongBy[s->name] = wrong;
        run.wrong += wrong;
    }
    if (keep.empty()) {
        fs::remove_all(dir);
    }
    return run;
}

} // namespace xbench

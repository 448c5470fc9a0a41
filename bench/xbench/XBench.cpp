// Measures the real program against reference windows on a private Xvfb and under a private
// headless sway: CPU per pointer move under a paced flood, input-to-pixel latency, and on X11
// start-up time and memory. Runs alternate between the programs so that drift on a shared
// machine hits all alike. Exits non-zero when a move of the program was not painted.
#include "ColourSequence.h"
#include "Process.h"
#include "Rings.h"
#include "Sessions.h"
#include "XServer.h"
#include "XSession.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace xbench;
using Clock = std::chrono::steady_clock;
const std::string title = "Программа Кварнел";

struct Subject {
    std::string name;
    std::vector<std::string> argv;
};

// A slow stroke from right to left, 3 px a move, so that each ring overlaps the last dozen.
// Rows are 60 px apart and do not touch. Leftwards, the new ring's left edge is always on
// pixels that no earlier ring painted, and the pointer, drawn down and right of its tip on
// Wayland, never covers it.
std::vector<Point> overlappingStroke()
{
    std::vector<Point> points;
    for (int y = 30; y <= 210; y += 60) {
        for (int x = 380; x >= 20; x -= 3) {
            points.push_back({x, y});
        }
    }
    return points;
}

// CPU time of every thread of the process, in seconds, at nanosecond resolution;
// /proc/PID/stat counts in 10 ms ticks, too coarse for a few thousand moves.
double cpuSeconds(pid_t pid)
{
    double total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (stat >> ns) {
            total += static_cast<double>(ns) * 1e-9;
        }
    }
    return total;
}

long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Waits until the process has used no CPU for a while: it has dealt with all its input.
void waitIdle(pid_t pid)
{
    const auto deadline = Clock::now() + 60s;
    double last = cpuSeconds(pid);
    int quiet = 0;
    while (quiet < 3 && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        const double now = cpuSeconds(pid);
        quiet = now - last < 2e-4 ? quiet + 1 : 0;
        last = now;
    }
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const auto index =
        static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

std::unique_ptr<Session> start(Server server, const Subject& subject)
{
    auto session = startSession(server, subject.argv);
    session->settledSnapshot();
    waitIdle(session->pid());
    return session;
}

// Paced moves over the grid with the left button held, one flush each, as a mouse at `hz`
// sends them.
void flood(Session& session, int moves, double hz)
{
    const std::vector<Point> points = screen::separatedCentres();
    session.moveTo({2, 2});
    session.leftButton(true);
    session.sync();
    const auto period = std::chrono::duration<double>(1.0 / hz);
    const auto begin = Clock::now();
    for (int i = 0; i < moves; ++i) {
        std::this_thread::sleep_until(begin
                                      + std::chrono::duration_cast<Clock::duration>(period * i));
        session.moveTo(points[static_cast<std::size_t>(i) % points.size()]);
        session.flush();
    }
    session.leftButton(false);
    session.sync();
    waitIdle(session.pid());
}

// Each pass over the grid paints every ring over the last one at its place, so the last pass
// shows the colours of the last 117 rings; a dropped move shifts all of them.
std::size_t wrongRings(Session& session, int moves)
{
    const std::vector<Point> points = screen::separatedCentres();
    const std::size_t total = static_cast<std::size_t>(moves);
    const std::size_t first = total - std::min(total, points.size());
    std::vector<Point> lastPass;
    for (std::size_t n = first; n < total; ++n) {
        lastPass.push_back(points[n % points.size()]);
    }
    const auto wrong =
        screen::wrongColours(session.settledSnapshot(), lastPass, first, golden::Sequence(total));
    if (!wrong.empty()) {
        std::fprintf(stderr, "not every move painted: %s\n", screen::describe(wrong).c_str());
    }
    return wrong.size();
}

struct CpuFigure {
    double microsecondsPerMove = 0;
    std::size_t wrong = 0;
};

CpuFigure cpuPerMove(Server server, const Subject& subject, int moves, double hz, bool check)
{
    const auto session = start(server, subject);
    const double before = cpuSeconds(session->pid());
    flood(*session, moves, hz);
    const double used = cpuSeconds(session->pid()) - before;
    return {used / moves * 1e6, check ? wrongRings(*session, moves) : 0};
}

enum class Path { Isolated, Overlapping };

// From sending a move until a pixel on the new ring's left edge changes on the screen, the
// moves 30 ms apart. The programs run side by side, each on its own server, and take turns
// move by move, so that a busy moment of a shared machine falls on all of them alike.
std::map<std::string, std::vector<double>>
latencies(Server server, const std::vector<const Subject*>& subjects, int samples, Path path)
{
    std::vector<std::unique_ptr<Session>> sessions;
    for (const Subject* s : subjects) {
        sessions.push_back(start(server, *s));
    }
    const std::vector<Point> points =
        path == Path::Isolated ? screen::separatedCentres() : overlappingStroke();
    for (const auto& session : sessions) {
        session->moveTo(points.front());
        session->leftButton(true);
        session->sync();
    }
    std::map<std::string, std::vector<double>> out;
    for (int n = 1; n <= samples; ++n) {
        const Point c = points[static_cast<std::size_t>(n) % points.size()];
        const int left = c.x - 16;
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            Session& session = *sessions[i];
            const std::vector<std::uint32_t> before = session.strip(left, c.y, 5);
            session.moveTo(c);
            session.sync();
            const auto sent = Clock::now();
            while (Clock::now() - sent < 1s) {
                const std::vector<std::uint32_t> now = session.strip(left, c.y, 5);
                if (!now.empty() && now != before) {
                    break;
                }
            }
            out[subjects[i]->name].push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        }
        std::this_thread::sleep_for(30ms);
    }
    for (const auto& session : sessions) {
        session->leftButton(false);
        session->sync();
    }
    return out;
}

std::map<std::string, std::optional<std::string>> x11Environment(const std::string& display)
{
    return {{"DISPLAY", display},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"QT_SCALE_FACTOR", std::nullopt}};
}

// From exec to the first client area with the button drawn on it.
double startupMilliseconds(const Subject& subject)
{
    xharness::XServer server;
    xharness::XSession x(server.display());
    const auto begin = Clock::now();
    xharness::Process program(subject.argv, x11Environment(server.display()));
    std::optional<Window> window;
    while (Clock::now() - begin < 20s) {
        if (!window) {
            window = x.waitForWindow(title, 0ms);
            continue;
        }
        XImage* area = XGetImage(x.display(), *window, 160, 290, 80, 45, AllPlanes, ZPixmap);
        if (area != nullptr) {
            const unsigned long first = XGetPixel(area, 0, 0);
            bool varied = false;
            for (int y = 0; y < 45 && !varied; ++y) {
                for (int i = 0; i < 80 && !varied; ++i) {
                    varied = XGetPixel(area, i, y) != first;
                }
            }
            XDestroyImage(area);
            if (varied && (first & 0xFFFFFF) != 0) {
                return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            }
        }
    }
    return NAN;
}

struct Memory {
    double afterStartKiB = 0;
    double growthKiB = 0;
};

Memory memory(const Subject& subject, int warmUp, int total)
{
    const auto session = start(Server::X11, subject);
    Memory m;
    m.afterStartKiB = static_cast<double>(residentKiB(session->pid()));
    flood(*session, warmUp, 20000);
    const long atWarmUp = residentKiB(session->pid());
    flood(*session, total - warmUp, 20000);
    m.growthKiB = static_cast<double>(residentKiB(session->pid()) - atWarmUp);
    return m;
}

struct Options {
    int runs = 5;
    int moves1k = 2000;
    int moves8k = 8000;
    int latencySamples = 117;
    int startupSamples = 7;
    int warmUp = 20'000;
    int total = 100'000;
    std::vector<Server> servers{Server::X11, Server::Wayland};
    // Latency alone, for comparing changes to the repainting quickly.
    bool latencyOnly = false;
};

std::string verdict(bool met)
{
    return met ? "met" : "**missed**";
}

// "1.08 (1.02–1.15)": the median and the spread over runs.
std::string spread(const std::vector<double>& values, const char* format = "%.2f")
{
    if (values.empty()) {
        return "–";
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[96];
    std::string f = std::string(format) + " (" + format + "–" + format + ")";
    std::snprintf(text, sizeof text, f.c_str(), median(values), *low, *high);
    return text;
}

// Figures of one program, one value a run.
using PerRun = std::map<std::string, std::vector<double>>;

std::vector<double> ratios(const std::vector<double>& over, const std::vector<double>& under)
{
    std::vector<double> out;
    for (std::size_t i = 0; i < over.size() && i < under.size(); ++i) {
        out.push_back(over[i] / under[i]);
    }
    return out;
}

struct ServerFigures {
    PerRun cpu1k;
    PerRun cpu8k;
    std::map<Path, PerRun> p50;
    std::map<Path, PerRun> p95;
    std::size_t wrong = 0;
};

ServerFigures measure(Server server, const Options& o, const std::vector<const Subject*>& subjects,
                      const Subject& kvarnel, const Subject& floorWindow)
{
    ServerFigures f;
    for (int run = 0; run < o.runs; ++run) {
        std::fprintf(stderr, "%s: run %d of %d\n", nameOf(server), run + 1, o.runs);
        for (const Subject* s : o.latencyOnly ? std::vector<const Subject*>{} : subjects) {
            const bool check = s == &kvarnel;
            const CpuFigure a = cpuPerMove(server, *s, o.moves1k, 1000, check);
            const CpuFigure b = cpuPerMove(server, *s, o.moves8k, 8000, check);
            f.cpu1k[s->name].push_back(a.microsecondsPerMove);
            f.cpu8k[s->name].push_back(b.microsecondsPerMove);
            f.wrong += a.wrong + b.wrong;
        }
        std::vector<const Subject*> painting;
        for (const Subject* s : subjects) {
            if (s != &floorWindow) {
                painting.push_back(s);
            }
        }
        for (const Path path : {Path::Isolated, Path::Overlapping}) {
            for (const auto& [name, l] : latencies(server, painting, o.latencySamples, path)) {
                f.p50[path][name].push_back(percentile(l, 0.5));
                f.p95[path][name].push_back(percentile(l, 0.95));
            }
        }
    }
    return f;
}

void printTable(Server server, ServerFigures& f, bool withXlib)
{
    // CPU per program as its median; its spread is in the ratio.
    const auto value = [](PerRun& m, const std::string& k) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", median(m[k]));
        return m.count(k) != 0 ? std::string(text) : std::string("–");
    };
    const auto latency = [](PerRun& m, const std::string& k) {
        return m.count(k) != 0 ? spread(m[k]) : std::string("–");
    };
    const std::vector<double> c1 = ratios(f.cpu1k["kvarnel"], f.cpu1k["floor"]);
    const std::vector<double> c8 = ratios(f.cpu8k["kvarnel"], f.cpu8k["floor"]);
    std::printf("### %s\n\n", server == Server::X11 ? "X11 (Xvfb, input through XTest)"
                                                    : "Wayland (headless sway, virtual pointer)");
    std::printf("| figure | kvarnel | floor | direct |%s ratio | budget | |\n",
                withXlib ? " xlib |" : "");
    std::printf("|---|---|---|---|%s---|---|---|\n", withXlib ? "---|" : "");
    const auto cpuRow = [&](const char* label, PerRun& m, const std::vector<double>& r,
                            double budget, const char* budgetText) {
        std::printf("| %s | %s | %s | %s |%s %s × floor | %s | %s |\n", label,
                    value(m, "kvarnel").c_str(), value(m, "floor").c_str(),
                    value(m, "direct").c_str(),
                    withXlib ? (" " + value(m, "xlib") + " |").c_str() : "", spread(r).c_str(),
                    budgetText, verdict(median(r) <= budget && f.wrong == 0).c_str());
    };
    if (!f.cpu1k.empty()) {
        cpuRow("CPU per move at 1 kHz (µs)", f.cpu1k, c1, 1.25,
               "≤ 1.25 × floor, every move painted");
        cpuRow("CPU per move at 8 kHz (µs)", f.cpu8k, c8, 1.5, "≤ 1.5 × floor, every move painted");
    }
    for (const Path path : {Path::Isolated, Path::Overlapping}) {
        const char* kind = path == Path::Isolated ? "isolated moves" : "overlapping stroke";
        for (const bool high : {false, true}) {
            PerRun& m = high ? f.p95[path] : f.p50[path];
            const std::vector<double> r = ratios(m["kvarnel"], m["direct"]);
            const double budget = high ? 1.2 : 1.0;
            std::printf("| latency %s, %s (ms) | %s | – | %s |%s %s × direct | ≤ %.1f × direct | "
                        "%s |\n",
                        high ? "p95" : "p50", kind, latency(m, "kvarnel").c_str(),
                        latency(m, "direct").c_str(),
                        withXlib ? (" " + latency(m, "xlib") + " |").c_str() : "",
                        spread(r).c_str(), budget, verdict(median(r) <= budget).c_str());
        }
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            const auto servers = o.servers;
            o = {1, 234, 468, 5, 1, 500, 1000, servers};
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            o.runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--latency-samples") == 0 && i + 1 < argc) {
            o.latencySamples = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--latency-only") == 0) {
            o.latencyOnly = true;
        } else if (std::strcmp(argv[i], "--x11-only") == 0) {
            o.servers = {Server::X11};
        } else if (std::strcmp(argv[i], "--wayland-only") == 0) {
            o.servers = {Server::Wayland};
        }
    }
    const Subject kvarnel{"kvarnel", {KVARNEL_PATH}};
    const Subject floorWindow{"floor", {REF_WINDOW_PATH, "floor"}};
    const Subject direct{"direct", {REF_WINDOW_PATH, "direct"}};
    const Subject xlib{"xlib", {XLIB_REF_PATH}};

    std::size_t wrong = 0;
    for (const Server server : o.servers) {
        const bool x11 = server == Server::X11;
        std::vector<const Subject*> subjects{&kvarnel, &floorWindow, &direct};
        if (x11) {
            subjects.push_back(&xlib);
        }
        ServerFigures f = measure(server, o, subjects, kvarnel, floorWindow);
        printTable(server, f, x11);
        wrong += f.wrong;
    }

    if (!o.latencyOnly
        && std::find(o.servers.begin(), o.servers.end(), Server::X11) != o.servers.end()) {
        std::map<std::string, std::vector<double>> startup;
        std::map<std::string, std::vector<double>> rss;
        std::vector<double> growth;
        for (int run = 0; run < o.runs; ++run) {
            // Start-up takes tens of milliseconds and varies by as much from one exec to the
            // next, so it gets more samples than the rest.
            for (int sample = 0; sample < o.startupSamples; ++sample) {
                for (const Subject* s : {&kvarnel, &floorWindow, &direct}) {
                    startup[s->name].push_back(startupMilliseconds(*s));
                }
            }
            for (const Subject* s : {&kvarnel, &floorWindow}) {
                const Memory m = memory(*s, o.warmUp, o.total);
                rss[s->name].push_back(m.afterStartKiB);
                if (s == &kvarnel) {
                    growth.push_back(m.growthKiB);
                }
            }
        }
        const double st = median(startup["kvarnel"]) / median(startup["floor"]);
        const double extraRss = median(rss["kvarnel"]) - median(rss["floor"]);
        const double grew = median(growth);
        std::printf("### Start-up and memory (X11)\n\n");
        std::printf("| figure | kvarnel | floor | direct | ratio | budget | |\n");
        std::printf("|---|---|---|---|---|---|---|\n");
        std::printf("| start-up to first painted frame (ms) | %.1f | %.1f | %.1f | %.2f × floor | "
                    "≤ 1.1 × floor | %s |\n",
                    median(startup["kvarnel"]), median(startup["floor"]), median(startup["direct"]),
                    st, verdict(st <= 1.1).c_str());
        std::printf("| resident size after start (KiB) | %.0f | %.0f | – | floor + %.0f KiB | ≤ "
                    "floor + 4096 KiB | %s |\n",
                    median(rss["kvarnel"]), median(rss["floor"]), extraRss,
                    verdict(extraRss <= 4096).c_str());
        std::printf("| growth from ring %d to %d (KiB) | %.0f | – | – | | ≤ 256 KiB | %s |\n\n",
                    o.warmUp, o.total, grew, verdict(grew <= 256).c_str());
    }
    std::printf("Moves not painted in order (rings with the wrong colour in the last pass): %zu.\n",
                wrong);
    return wrong == 0 ? 0 : 1;
}

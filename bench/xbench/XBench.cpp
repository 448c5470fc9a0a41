// Measures the real program against reference windows on a private Xvfb, with input through
// XTest: CPU per pointer move under a paced flood, input-to-pixel latency, start-up time and
// memory. Runs alternate between the programs so that drift on a shared machine hits all alike.
#include "CircleBrush.h"
#include "Palette.h"
#include "Process.h"
#include "RandomSource.h"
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
using Clock = std::chrono::steady_clock;
const std::string title = "Программа Кварнел";

struct Subject {
    std::string name;
    std::vector<std::string> argv;
};

struct Point {
    int x;
    int y;
};

// Ring centres 30 px apart, clear of the button: no two rings of one pass touch.
std::vector<Point> grid()
{
    std::vector<Point> points;
    for (int row = 0; row < 9; ++row) {
        for (int column = 0; column < 13; ++column) {
            points.push_back({18 + 30 * column, 18 + 30 * row});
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
    std::sort(values.begin(), values.end());
    const auto index =
        static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

std::map<std::string, std::optional<std::string>> environment(const std::string& display)
{
    return {{"DISPLAY", display},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"QT_SCALE_FACTOR", std::nullopt}};
}

// One program on its own X server, its window found and painted.
class Session {
public:
    explicit Session(const Subject& subject)
        : program_(subject.argv, environment(server_.display()))
    {
        const auto found = x_.waitForWindow(title, 20s);
        if (!found) {
            throw std::runtime_error(subject.name + ": no window");
        }
        window_ = *found;
        client_ = x_.geometry(window_);
        blank_ = x_.settledSnapshot(window_, 5s);
        waitIdle(pid());
    }

    pid_t pid() const { return program_.pid(); }
    xharness::XSession& x() { return x_; }
    Window window() const { return window_; }
    const xharness::Snapshot& blank() const { return blank_; }
    void moveTo(Point p) { x_.moveTo(client_.x + p.x, client_.y + p.y); }

    // Paced moves with the left button held, one flush each, as a mouse at `hz` sends them.
    void flood(int moves, double hz)
    {
        const std::vector<Point> points = grid();
        moveTo({2, 2});
        x_.button(1, true);
        x_.sync();
        const auto period = std::chrono::duration<double>(1.0 / hz);
        const auto start = Clock::now();
        for (int i = 0; i < moves; ++i) {
            std::this_thread::sleep_until(
                start + std::chrono::duration_cast<Clock::duration>(period * i));
            moveTo(points[static_cast<std::size_t>(i) % points.size()]);
            x_.flush();
        }
        x_.button(1, false);
        x_.sync();
        waitIdle(pid());
    }

private:
    xharness::XServer server_;
    xharness::XSession x_{server_.display()};
    xharness::Process program_;
    Window window_ = 0;
    xharness::Geometry client_;
    xharness::Snapshot blank_;
};

// The colour of the n-th ring the real program paints.
std::uint32_t ringColour(int n)
{
    static std::vector<std::uint32_t> colours;
    if (colours.empty()) {
        kvarnel::RandomSource random;
        colours.reserve(200'000);
        for (int i = 0; i < 200'000; ++i) {
            const kvarnel::Rgb c = kvarnel::paletteColour(kvarnel::colourIndex(random.next()));
            colours.push_back(static_cast<std::uint32_t>(c.red << 16 | c.green << 8 | c.blue));
        }
    }
    return colours[static_cast<std::size_t>(n)];
}

// After `moves` moves over the grid, each grid point shows the colour of the last ring painted
// there. A dropped move shifts every later colour, so the last pass tells whether all painted.
int wrongRings(Session& session, int moves)
{
    const std::vector<Point> points = grid();
    const xharness::Snapshot shot = session.x().settledSnapshot(session.window(), 5s);
    int wrong = 0;
    for (std::size_t g = 0; g < points.size(); ++g) {
        const int last =
            moves - 1
            - static_cast<int>((static_cast<std::size_t>(moves - 1) + points.size() - g)
                               % points.size());
        if (last < 0) {
            continue;
        }
        const std::uint32_t expected = ringColour(last);
        const Point c = points[g];
        // The ring passes through the pixel 13 to the right of its centre.
        wrong += shot.at(c.x + 13, c.y) == expected ? 0 : 1;
    }
    return wrong;
}

struct CpuFigure {
    double microsecondsPerMove = 0;
    int wrong = 0;
};

CpuFigure cpuPerMove(const Subject& subject, int moves, double hz, bool check)
{
    Session session(subject);
    const double before = cpuSeconds(session.pid());
    session.flood(moves, hz);
    const double used = cpuSeconds(session.pid()) - before;
    return {used / moves * 1e6, check ? wrongRings(session, moves) : 0};
}

std::vector<double> latencies(const Subject& subject, int samples)
{
    Session session(subject);
    const std::vector<Point> points = grid();
    session.moveTo({2, 2});
    session.x().button(1, true);
    session.x().sync();
    std::vector<double> out;
    Display* display = session.x().display();
    for (int s = 0; s < samples; ++s) {
        const Point c = points[static_cast<std::size_t>(s) % points.size()];
        // A strip across the ring's right-hand edge, whichever raster draws it.
        const int left = c.x + 11;
        const std::uint32_t before = session.blank().at(left, c.y);
        session.moveTo(c);
        session.x().sync();
        const auto sent = Clock::now();
        bool changed = false;
        while (!changed && Clock::now() - sent < 1s) {
            XImage* strip =
                XGetImage(display, session.window(), left, c.y, 5, 1, AllPlanes, ZPixmap);
            for (int i = 0; strip != nullptr && i < 5 && !changed; ++i) {
                changed = (XGetPixel(strip, i, 0) & 0xFFFFFF) != before;
            }
            if (strip != nullptr) {
                XDestroyImage(strip);
            }
        }
        out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        std::this_thread::sleep_for(30ms);
    }
    session.x().button(1, false);
    session.x().sync();
    return out;
}

// From exec to the first client area with the button drawn on it.
double startupMilliseconds(const Subject& subject)
{
    xharness::XServer server;
    xharness::XSession x(server.display());
    const auto start = Clock::now();
    xharness::Process program(subject.argv, environment(server.display()));
    std::optional<Window> window;
    while (Clock::now() - start < 20s) {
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
                return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
    Session session(subject);
    Memory m;
    m.afterStartKiB = static_cast<double>(residentKiB(session.pid()));
    session.flood(warmUp, 20000);
    const long atWarmUp = residentKiB(session.pid());
    session.flood(total - warmUp, 20000);
    m.growthKiB = static_cast<double>(residentKiB(session.pid()) - atWarmUp);
    return m;
}

struct Options {
    int runs = 3;
    int moves1k = 2000;
    int moves8k = 8000;
    int latencySamples = 100;
    int startupSamples = 7;
    int warmUp = 20'000;
    int total = 100'000;
};

std::string verdict(bool met)
{
    return met ? "met" : "**missed**";
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            o = {1, 200, 400, 5, 1, 500, 1000};
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            o.runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--latency-samples") == 0 && i + 1 < argc) {
            o.latencySamples = std::atoi(argv[++i]);
        }
    }
    const Subject kvarnel{"kvarnel", {KVARNEL_PATH}};
    const Subject floorWindow{"floor", {REF_WINDOW_PATH, "floor"}};
    const Subject direct{"direct", {REF_WINDOW_PATH, "direct"}};
    const Subject xlib{"xlib", {XLIB_REF_PATH}};

    std::map<std::string, std::vector<double>> cpu1k;
    std::map<std::string, std::vector<double>> cpu8k;
    std::map<std::string, std::vector<double>> lat;
    std::map<std::string, std::vector<double>> startup;
    std::map<std::string, std::vector<double>> rss;
    std::vector<double> growth;
    int wrong = 0;

    for (int run = 0; run < o.runs; ++run) {
        std::fprintf(stderr, "run %d of %d\n", run + 1, o.runs);
        for (const Subject* s : {&kvarnel, &floorWindow, &direct, &xlib}) {
            const bool check = s == &kvarnel;
            const CpuFigure a = cpuPerMove(*s, o.moves1k, 1000, check);
            const CpuFigure b = cpuPerMove(*s, o.moves8k, 8000, check);
            cpu1k[s->name].push_back(a.microsecondsPerMove);
            cpu8k[s->name].push_back(b.microsecondsPerMove);
            wrong += a.wrong + b.wrong;
            if (s != &floorWindow) {
                for (const double l : latencies(*s, o.latencySamples)) {
                    lat[s->name].push_back(l);
                }
            }
        }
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

    const auto med = [](std::map<std::string, std::vector<double>>& m, const std::string& k) {
        return median(m[k]);
    };
    const double c1 = med(cpu1k, "kvarnel") / med(cpu1k, "floor");
    const double c8 = med(cpu8k, "kvarnel") / med(cpu8k, "floor");
    const double p95 = percentile(lat["kvarnel"], 0.95) / percentile(lat["direct"], 0.95);
    const double st = med(startup, "kvarnel") / med(startup, "floor");
    const double extraRss = med(rss, "kvarnel") - med(rss, "floor");
    const double grew = median(growth);

    std::printf("| figure | kvarnel | floor | direct | xlib | ratio | budget | |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::printf("| CPU per move at 1 kHz (µs) | %.1f | %.1f | %.1f | %.1f | %.2f × floor | ≤ 1.25 "
                "× floor, every move painted | %s |\n",
                med(cpu1k, "kvarnel"), med(cpu1k, "floor"), med(cpu1k, "direct"),
                med(cpu1k, "xlib"), c1, verdict(c1 <= 1.25 && wrong == 0).c_str());
    std::printf("| CPU per move at 8 kHz (µs) | %.1f | %.1f | %.1f | %.1f | %.2f × floor | ≤ 1.5 × "
                "floor, every move painted | %s |\n",
                med(cpu8k, "kvarnel"), med(cpu8k, "floor"), med(cpu8k, "direct"),
                med(cpu8k, "xlib"), c8, verdict(c8 <= 1.5 && wrong == 0).c_str());
    std::printf("| latency p50 (ms) | %.2f | – | %.2f | %.2f | | | |\n",
                percentile(lat["kvarnel"], 0.5), percentile(lat["direct"], 0.5),
                percentile(lat["xlib"], 0.5));
    std::printf(
        "| latency p95 (ms) | %.2f | – | %.2f | %.2f | %.2f × direct | ≤ 1.2 × direct | %s |\n",
        percentile(lat["kvarnel"], 0.95), percentile(lat["direct"], 0.95),
        percentile(lat["xlib"], 0.95), p95, verdict(p95 <= 1.2).c_str());
    std::printf("| start-up to first painted frame (ms) | %.1f | %.1f | %.1f | – | %.2f × floor | "
                "≤ 1.1 × floor | %s |\n",
                med(startup, "kvarnel"), med(startup, "floor"), med(startup, "direct"), st,
                verdict(st <= 1.1).c_str());
    std::printf("| resident size after start (KiB) | %.0f | %.0f | – | – | floor + %.0f KiB | ≤ "
                "floor + 4096 KiB | %s |\n",
                med(rss, "kvarnel"), med(rss, "floor"), extraRss,
                verdict(extraRss <= 4096).c_str());
    std::printf("| growth from ring %d to %d (KiB) | %.0f | – | – | – | | ≤ 256 KiB | %s |\n",
                o.warmUp, o.total, grew, verdict(grew <= 256).c_str());
    std::printf(
        "\nMoves not painted in order (rings with the wrong colour in the last pass): %d.\n",
        wrong);
    return 0;
}

// What a start of the program costs on each kind of session, for one build or two side by side:
// the libraries it maps, its resident size once its window shows, and on Wayland the time from
// exec to its first committed buffer, read from libwayland's own log of the requests it sends.
// With --stroke SECONDS it instead holds the button down over the window for that long, moving
// at 1 kHz, with a counter preloaded that counts the large copies Qt's Wayland backing store
// makes, and reports them a second: the whole window copied every frame shows as about the
// display's refresh rate.
// Usage: kvarnel_start_probe [--runs N] [--kinds Sway,MutterWayland,...] [--stroke S] program...
#include "Desktop.h"
#include "OpenGlDrivers.h"
#include "Process.h"
#include "Resident.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// libwayland stamps its log with the wall clock's microseconds, cut to 32 bits.
std::uint32_t wallMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint32_t>(now.tv_sec * 1000000L + now.tv_nsec / 1000);
}

// Milliseconds from `start` to the first commit of a surface that has a buffer attached;
// NAN when the log shows none. Later libwayland names the queue before the request, and writes
// an object's id after '#' rather than '@'.
double firstCommit(const std::string& log, std::uint32_t start)
{
    static const std::regex request(
        R"(^\[ *(\d+)\.(\d+)\] +(?:\{[^}]*\} +)?-> (wl_surface[@#]\d+)\.(\w+)\((.*)\))");
    std::set<std::string> attached;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, request)) {
            continue;
        }
        if (m[4] == "attach" && m[5].str().rfind("wl_buffer", 0) == 0) {
            attached.insert(m[3]);
        } else if (m[4] == "commit" && attached.count(m[3]) > 0) {
            const auto at = static_cast<std::uint32_t>(std::stoul(m[1]) * 1000 + std::stoul(m[2]));
            return static_cast<std::uint32_t>(at - start) / 1000.0;
        }
    }
    return NAN;
}

struct Sample {
    double rssKiB = NAN;
    double libraries = NAN;
    double firstFrameMs = NAN;
    std::string gl; // OpenGL drivers and Qt's EGL integration among them
};

Sample startOnce(session::Desktop& desktop, const std::string& program)
{
    const std::string log = "/tmp/kvarnel-start-probe-" + std::to_string(getpid()) + ".log";
    auto env = desktop.programEnvironment();
    const bool wayland = session::isWayland(desktop.kind());
    if (wayland) {
        env["WAYLAND_DEBUG"] = "client";
    }
    const std::uint32_t start = wallMicroseconds();
    harness::Process child({program}, env, harness::ProcessOptions{}.loggingTo(log));
    Sample s;
    if (!desktop.window(child.pid(), 20s)) {
        return s;
    }
    // Long enough for the first frames and the fonts they bring.
    std::this_thread::sleep_for(1500ms);
    s.rssKiB = static_cast<double>(memory::resident(child.pid()).total);
    std::ifstream maps("/proc/" + std::to_string(child.pid()) + "/maps");
    std::set<std::string> libraries;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
            libraries.insert(line.substr(slash));
        }
    }
    s.libraries = static_cast<double>(libraries.size());
    for (const std::string& path : libraries) {
        const std::string file = path.substr(path.rfind('/') + 1);
        if (screen::isOpenGlDriver(file)) {
            s.gl += (s.gl.empty() ? "" : ", ") + file.substr(0, file.find(".so"));
        }
    }
    child.signal(SIGTERM);
    child.waitFor(5s);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(log.c_str());
    if (wayland) {
        s.firstFrameMs = firstCommit(text, start);
    }
    return s;
}

struct Copies {
    double perSecond = NAN;
    double kibEach = NAN;
    double microsecondsEach = NAN;
};

Copies strokeOnce(session::Desktop& desktop, const std::string& program, double seconds)
{
    const std::string log = "/tmp/kvarnel-copies-" + std::to_string(getpid()) + ".log";
    auto env = desktop.programEnvironment();
    env["LD_PRELOAD"] = WHOLE_COPIES_PATH;
    env["KVARNEL_COPY_LOG"] = log;
    harness::Process child({program}, env);
    const auto window = desktop.window(child.pid(), 20s);
    Copies c;
    if (!window || !desktop.activate(child.pid(), 5s)) {
        return c;
    }
    std::this_thread::sleep_for(1s);
    const auto counts = [&] {
        std::ifstream in(log);
        double n = 0, b = 0, ns = 0;
        in >> n >> b >> ns;
        return std::array<double, 3>{n, b, ns};
    };
    const int cx = window->client.x + 200;
    const int cy = window->client.y + 140;
    desktop.moveTo(cx + 100, cy);
    desktop.button(session::Button::Left, true);
    desktop.sync();
    const auto before = counts();
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0;
         std::chrono::steady_clock::now() - begin < std::chrono::duration<double>(seconds); ++i) {
        const double angle = i * 0.05;
        desktop.moveTo(cx + static_cast<int>(100 * std::cos(angle)),
                       cy + static_cast<int>(100 * std::sin(angle)));
        desktop.flush();
        std::this_thread::sleep_for(1ms);
    }
    desktop.sync();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const auto after = counts();
    desktop.button(session::Button::Left, false);
    desktop.sync();
    child.signal(SIGTERM);
    child.waitFor(5s);
    std::remove(log.c_str());
    const double n = after[0] - before[0];
    c.perSecond = n / took;
    if (n > 0) {
        c.kibEach = (after[1] - before[1]) / n / 1024.0;
        c.microsecondsEach = (after[2] - before[2]) / n / 1000.0;
    }
    return c;
}

// The samples that were taken: a start that showed no window, or no frame, has none.
std::vector<double> taken(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    return v;
}

double median(std::vector<double> v)
{
    v = taken(std::move(v));
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

std::string range(std::vector<double> v, const char* format)
{
    v = taken(std::move(v));
    if (v.empty()) {
        return "–";
    }
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    char out[96];
    const std::string f = std::string(format) + " (" + format + "–" + format + ")";
    std::snprintf(out, sizeof out, f.c_str(), median(v), *low, *high);
    return out;
}

// Runs `each` on a session of every kind in turn; one that cannot start is a row of `columns`
// saying why.
template <typename Each>
void onEachSession(const std::vector<session::Kind>& kinds, int columns, Each each)
{
    for (const session::Kind kind : kinds) {
        std::unique_ptr<session::Desktop> desktop;
        try {
            desktop = session::start(kind);
        } catch (const std::exception& e) {
            std::string rest;
            for (int i = 3; i < columns; ++i) {
                rest += " |";
            }
            std::printf("| %s | – | not run: %s |%s\n", session::nameOf(kind), e.what(),
                        rest.c_str());
            continue;
        }
        each(kind, *desktop);
    }
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 7;
    double stroke = 0;
    std::vector<session::Kind> kinds{session::Kind::X11, session::Kind::Sway,
                                     session::Kind::MutterWayland, session::Kind::KWinWayland};
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::stoi(argv[++i]);
        } else if (arg == "--stroke" && i + 1 < argc) {
            stroke = std::stod(argv[++i]);
        } else if (arg == "--kinds" && i + 1 < argc) {
            kinds.clear();
            std::istringstream names(argv[++i]);
            for (std::string name; std::getline(names, name, ',');) {
                for (const session::Kind kind : session::everyKind) {
                    if (name == session::nameOf(kind)) {
                        kinds.push_back(kind);
                    }
                }
            }
        } else {
            programs.push_back(arg);
        }
    }
    if (programs.empty()) {
        std::fprintf(stderr, "usage: %s [--runs N] [--kinds A,B] [--stroke S] program...\n",
                     argv[0]);
        return 2;
    }
    if (stroke > 0) {
        std::printf("| session | program | large copies a second by Qt's backing store | KiB "
                    "each | µs each |\n|---|---|---|---|---|\n");
        onEachSession(kinds, 5, [&](session::Kind kind, session::Desktop& desktop) {
            for (const std::string& program : programs) {
                std::vector<double> rate, kib, us;
                for (int run = 0; run < runs; ++run) {
                    const Copies c = strokeOnce(desktop, program, stroke);
                    rate.push_back(c.perSecond);
                    kib.push_back(c.kibEach);
                    us.push_back(c.microsecondsEach);
                }
                std::printf("| %s | %s | %s | %s | %s |\n", session::nameOf(kind), program.c_str(),
                            range(rate, "%.1f").c_str(), range(kib, "%.0f").c_str(),
                            range(us, "%.1f").c_str());
                std::fflush(stdout);
            }
        });
        return 0;
    }
    std::printf(
        "| session | program | resident after start (KiB) | libraries mapped | exec to "
        "first committed buffer (ms) | OpenGL drivers mapped |\n|---|---|---|---|---|---|\n");
    onEachSession(kinds, 6, [&](session::Kind kind, session::Desktop& desktop) {
        std::map<std::string, std::vector<Sample>> samples;
        // In turns, so that a busy moment of the machine falls on every build alike.
        for (int run = 0; run < runs; ++run) {
            for (const std::string& program : programs) {
                samples[program].push_back(startOnce(desktop, program));
            }
        }
        for (const std::string& program : programs) {
            std::vector<double> rss, libraries, frame;
            std::set<std::string> gl;
            for (const Sample& s : samples[program]) {
                rss.push_back(s.rssKiB);
                libraries.push_back(s.libraries);
                frame.push_back(s.firstFrameMs);
                gl.insert(s.gl.empty() ? "none" : s.gl);
            }
            std::string drivers;
            for (const std::string& g : gl) {
                drivers += (drivers.empty() ? "" : "; ") + g;
            }
            std::printf("| %s | %s | %s | %s | %s | %s |\n", session::nameOf(kind), program.c_str(),
                        range(rss, "%.0f").c_str(), range(libraries, "%.0f").c_str(),
                        range(frame, "%.1f").c_str(), drivers.c_str());
            std::fflush(stdout);
        }
    });
}

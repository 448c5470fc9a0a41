#include "Latency.h"

#include "Rings.h"

#include <chrono>
#include <thread>

namespace xbench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

} // namespace

std::map<std::string, std::vector<double>>
latencies(Server server, const std::vector<const Subject*>& subjects, int samples, Path path)
{
    std::vector<Driven> sessions;
    for (const Subject* s : subjects) {
        sessions.push_back(start(server, *s));
    }
    const std::vector<Point> points =
        path == Path::Isolated ? screen::separatedCentres() : overlappingStroke();
    for (const auto& d : sessions) {
        d.session->moveTo(points.front());
        d.session->leftButton(true);
        d.session->sync();
    }
    std::map<std::string, std::vector<double>> out;
    for (int n = 1; n <= samples; ++n) {
        const Point c = points[static_cast<std::size_t>(n) % points.size()];
        const int left = c.x - 16;
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            Session& session = *sessions[i].session;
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
    for (const auto& d : sessions) {
        d.session->leftButton(false);
        d.session->sync();
    }
    return out;
}

} // namespace xbench

/*
 * Starts a subject's session, sends it paced moves and checks on its screen that they arrived.
 * start() hands out a Driven whose move count begins at zero; flood() adds to that count and uses
 * it to carry on round the stroke where the last flood stopped. unpainted() derives from the same
 * count which rings or which number the window should show, so moves sent past flood() would throw
 * the check off.
 */
#include "Driving.h"

#include "ColourSequence.h"
#include "ProcStats.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace xbench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

} // namespace

std::vector<Point> spreadCentres(Size size)
{
    std::vector<Point> points;
    for (int row = 0; row < 9; ++row) {
        for (int column = 0; column < 13; ++column) {
            // Multiplying before dividing puts the last column exactly 18 px from the far edge: at
            // width 3840 the columns fall at 18, 335 and so on to 3822.
            points.push_back({18 + (size.width - 36) * column / 12, 18 + (size.height - 36) * row / 8});
        }
    }
    return points;
}

// The result keeps a pointer to `subject`, which must therefore outlive it. `spread` counts only
// together with `resizeTo`.
Driven start(Server server, const Subject& subject)
{
    Driven driven{std::make_unique<Session>(server, subject.argv, subject.setup), &subject, 0,
                  screen::separatedCentres()};
    if (subject.resizeTo) {
        const Size size = *subject.resizeTo;
        if (!driven.session->resize(size.width, size.height)) {
            throw std::runtime_error(subject.name + ": the window did not become "
                                     + std::to_string(size.width) + " x "
                                     + std::to_string(size.height) + " on " + nameOf(server));
        }
        if (subject.spread) {
            driven.stroke = spreadCentres(size);
        }
    }
    driven.session->settledSnapshot();
    waitIdle(driven.session->pid());
    return driven;
}

void waitIdle(pid_t pid)
{
    // The explicit vector picks the other overload; a bare pid would call this one again without
    // end.
    waitIdle(std::vector<pid_t>{pid});
}

void waitIdle(const std::vector<pid_t>& pids)
{
    const auto total = [&] {
        double sum = 0;
        for (const pid_t pid : pids) {
            sum += cpuSeconds(pid);
        }
        return sum;
    };
    // Longer than a display frame, so that a repaint still due is seen.
    const auto deadline = Clock::now() + 60s;
    double last = total();
    int quiet = 0;
    while (quiet < 4 && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        const double now = total();
        // Idle means four 10 ms naps in a row, each costing under 40 microseconds of CPU summed
        // over all the pids; one busier nap starts the count again. At the deadline the wait ends
        // without an error.
        quiet = now - last < 4e-5 ? quiet + 1 : 0;
        last = now;
    }
}

void flood(Driven& driven, int moves, double hz, int together)
{
    Session& session = *driven.session;
    const std::vector<Point>& points = driven.stroke;
    session.moveTo({2, 2});
    session.leftButton(true);
    session.sync();
    const auto period = std::chrono::duration<double>(1.0 / hz);
    const auto begin = Clock::now();
    for (int i = 0; i < moves; ++i) {
        if (i % together == 0) {
            // Due times count from `begin`, so a late wake-up does not delay later moves. With
            // `together` 2 at 1000 Hz, moves 0 and 1 go at 0 ms, 2 and 3 at 2 ms, which keeps the
            // mean rate.
            std::this_thread::sleep_until(
                begin + std::chrono::duration_cast<Clock::duration>(period * i));
        }
        session.moveTo(points[static_cast<std::size_t>(driven.moves + i) % points.size()]);
        // The second condition flushes a last group that is not full.
        if ((i + 1) % together == 0 || i + 1 == moves) {
            session.flush();
        }
    }
    driven.moves += moves;
    session.leftButton(false);
    session.sync();
    waitIdle({session.pid(), session.serverPid()});
}

namespace {

// Each pass over the grid paints every ring over the last one at its place, so the last pass
// shows the colours of the last 117 rings; a dropped move shifts all of them.
std::size_t wrongRings(Driven& driven)
{
    const std::vector<Point>& points = driven.stroke;
    const auto total = static_cast<std::size_t>(driven.moves);
    // After 500 moves over 117 points this is 383, so the pass begins at point 32 and wraps round;
    // with fewer moves than points it is 0.
    const std::size_t first = total - std::min(total, points.size());
    std::vector<Point> lastPass;
    for (std::size_t n = first; n < total; ++n) {
        lastPass.push_back(points[n % points.size()]);
    }
    const Snapshot shot = driven.session->settledSnapshot();
    const auto wrong = screen::wrongColours(shot, lastPass, first, golden::Sequence(total));
    if (!wrong.empty()) {
        std::fprintf(stderr, "%s: not every move painted: %s\n", driven.subject->name.c_str(),
                     screen::describe(wrong).c_str());
        // Where the harness was asked to keep what it saw.
        if (const char* dir = std::getenv("KVARNEL_XBENCH_SHOTS"); dir != nullptr) {
            screen::savePng(shot, std::string(dir) + "/" + driven.subject->name + ".png");
        }
    }
    return wrong.size();
}

std::size_t wrongCount(Driven& driven)
{
    const std::vector<Point>& points = driven.stroke;
    // Without a move there is no last point, and the index below would start from -1.
    if (driven.moves == 0) {
        return 0;
    }
    const Point last = points[static_cast<std::size_t>(driven.moves - 1) % points.size()];
    const Snapshot shot = driven.session->settledSnapshot();
    // A pixel holds 24 bits of colour, so the count wraps at 16,777,216; 500 moves should show as
    // #0001F4.
    const std::uint32_t expected = static_cast<std::uint32_t>(driven.moves) & 0xFFFFFFu;
    const std::uint32_t found = shot.contains(last.x, last.y) ? shot.at(last.x, last.y) : 0;
    if (found == expected) {
        return 0;
    }
    std::fprintf(stderr, "%s: not every move counted: %d sent, the window shows #%06X\n",
                 driven.subject->name.c_str(), driven.moves, found);
    return 1;
}

} // namespace

std::size_t unpainted(Driven& driven)
{
    switch (driven.subject->shows) {
    case Shows::Rings:
        return wrongRings(driven);
    case Shows::Count:
        return wrongCount(driven);
    // Zero here means unchecked, not that every move was seen.
    case Shows::Nothing:
        break;
    }
    return 0;
}

} // namespace xbench

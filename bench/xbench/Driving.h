#pragma once

#include "Sessions.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace xbench {

// What the screen shows once a window has been sent moves, by which the harness tells that
// every move reached it.
enum class Shows {
    Nothing,
    Rings, // every ring, in the colours of the fixed sequence
    Count, // a square at the last move, in a colour that is the count of moves
};

struct Size {
    int width;
    int height;
};

// 117 ring centres as separatedCentres() has them, 13 across and 9 down, spread over a client
// area of `size` with the same margins, so that no two rings of a frame share a tile.
std::vector<Point> spreadCentres(Size size);

struct Subject {
    std::string name;
    std::vector<std::string> argv;
    Shows shows = Shows::Nothing;
    Setup setup{};
    // The client area's size to make the window once it shows; none keeps the designed size.
    std::optional<Size> resizeTo{};
    // Spreads the stroke over the resized window, instead of its grid 30 px apart.
    bool spread = false;
};

// A session started and settled, that counts the moves it has been sent, so that several
// floods in a row can be checked at once.
struct Driven {
    std::unique_ptr<Session> session;
    const Subject* subject = nullptr;
    int moves = 0;
    // Where the moves go, over and over.
    std::vector<Point> stroke;
};

Driven start(Server server, const Subject& subject);

// Waits until the process has used no CPU for a while: it has dealt with all its input.
void waitIdle(pid_t pid);
void waitIdle(const std::vector<pid_t>& pids);

// Paced moves over the stroke with the left button held, as a mouse at `hz` sends them, each
// flushed alone, or `together` at a time with one flush, so that the program may read them in
// one wake-up; returns once the program and its server are idle again.
void flood(Driven& driven, int moves, double hz, int together = 1);

// How many moves the screen shows were not painted, by what the subject shows: the rings of
// the last pass whose colour is not the one their place in the sequence gives, or one for a
// count that is not the harness's.
std::size_t unpainted(Driven& driven);

} // namespace xbench

#pragma once

#include "Sessions.h"

#include <cstddef>
#include <memory>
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

struct Subject {
    std::string name;
    std::vector<std::string> argv;
    Shows shows = Shows::Nothing;
    Setup setup{};
};

// A session started and settled, that counts the moves it has been sent, so that several
// floods in a row can be checked at once.
struct Driven {
    std::unique_ptr<Session> session;
    const Subject* subject = nullptr;
    int moves = 0;
};

Driven start(Server server, const Subject& subject);

// Waits until the process has used no CPU for a while: it has dealt with all its input.
void waitIdle(pid_t pid);
void waitIdle(const std::vector<pid_t>& pids);

// Paced moves over the grid with the left button held, one flush each, as a mouse at `hz`
// sends them; returns once the program and its server are idle again.
void flood(Driven& driven, int moves, double hz);

// How many moves the screen shows were not painted, by what the subject shows: the rings of
// the last pass whose colour is not the one their place in the sequence gives, or one for a
// count that is not the harness's.
std::size_t unpainted(Driven& driven);

} // namespace xbench

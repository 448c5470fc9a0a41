#pragma once

#include "Sessions.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace xbench {

struct Subject {
    std::string name;
    std::vector<std::string> argv;
};

// A session started and settled, that counts the rings it has been sent, so that several
// floods in a row can be checked against one colour sequence.
struct Driven {
    std::unique_ptr<Session> session;
    int moves = 0;
};

Driven start(Server server, const Subject& subject);

// Waits until the process has used no CPU for a while: it has dealt with all its input.
void waitIdle(pid_t pid);
void waitIdle(const std::vector<pid_t>& pids);

// Paced moves over the grid with the left button held, one flush each, as a mouse at `hz`
// sends them; returns once the program and its server are idle again.
void flood(Driven& driven, int moves, double hz);

// The rings of the last pass whose colour is not the one its place in the sequence gives.
std::size_t wrongRings(Driven& driven);

} // namespace xbench

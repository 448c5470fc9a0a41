/*
 * Follows a program's resident memory as it paints more rings, flooding one session in steps and
 * reading its size after start and after each step.
 */
#include "Memory.h"

#include <stdexcept>
#include <string>

namespace xbench {

std::vector<Resident> residentOver(Server server, const Subject& subject,
                                   const std::vector<int>& checkpoints)
{
    Driven driven = start(server, subject);
    std::vector<Resident> out{memory::resident(driven.session->pid())};
    for (const int rings : checkpoints) {
        // Checkpoints are running totals and must rise: 1000 then 5000 sends 1000 moves, then
        // 4000.
        flood(driven, rings - driven.moves, 8000);
        out.push_back(memory::resident(driven.session->pid()));
        if (out.back().total <= 0) {
            throw std::runtime_error(subject.name + " ended during the flood on " + nameOf(server));
        }
    }
    return out;
}

} // namespace xbench

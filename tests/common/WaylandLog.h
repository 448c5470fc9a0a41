#pragma once

// What a Wayland client was told, read from its own protocol log: libwayland's WAYLAND_DEBUG=client
// on its stderr, one line an event, such as
//   [2099928.977] {Default Queue} wl_pointer#25.motion(5814416, 71.00000000, 112.88671875)
// or, before libwayland 1.22, "[2099928.977]  wl_pointer@25.motion(...)". Its requests, marked
// " -> ", are left out.

#include <cstddef>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace screen {

struct ToldPosition {
    double x; // surface-local, in logical pixels
    double y;
};

struct ToldMotions {
    // Where each move that the client took for one with the left button held went.
    std::vector<ToldPosition> held;
    // Motions told in all, held or not.
    std::size_t all = 0;
    // Times the pointer was told to have left the surface while the button was held.
    int leavesHeld = 0;
};

// The motions told between a press of the left button (Linux's BTN_LEFT, 272) and its release or
// the pointer's leaving the surface, after which a client takes no button as held. A frame's
// events go together: of two motions in one frame only the last is a move.
inline ToldMotions toldMotions(const std::string& log)
{
    static const std::regex event(R"(wl_pointer[#@]\d+\.(\w+)\(([^)]*)\))");
    static const std::regex motion(R"(\d+, (-?[\d.]+), (-?[\d.]+))");
    static const std::regex leftButton(R"(\d+, \d+, 272, (\d+))");
    ToldMotions told;
    bool held = false;
    std::optional<ToldPosition> pending;
    const auto endFrame = [&] {
        if (pending && held) {
            told.held.push_back(*pending);
        }
        pending.reset();
    };
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch found;
        if (line.find("wl_pointer") == std::string::npos || line.find(" -> ") != std::string::npos
            || !std::regex_search(line, found, event)) {
            continue;
        }
        const std::string name = found[1];
        const std::string args = found[2];
        std::smatch values;
        if (name == "motion" && std::regex_match(args, values, motion)) {
            pending = ToldPosition{std::stod(values[1]), std::stod(values[2])};
            ++told.all;
        } else if (name == "frame") {
            endFrame();
        } else if (name == "button" && std::regex_match(args, values, leftButton)) {
            endFrame();
            held = values[1] == "1";
        } else if (name == "leave") {
            endFrame();
            told.leavesHeld += held ? 1 : 0;
            held = false;
        }
    }
    endFrame();
    return told;
}

} // namespace screen

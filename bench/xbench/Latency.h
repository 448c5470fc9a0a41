#pragma once

#include "Driving.h"

#include <map>
#include <string>
#include <vector>

namespace xbench {

enum class Path { Isolated, Overlapping };

// From sending a move until a pixel on the new ring's left edge changes on the screen, the
// moves 30 ms apart, in milliseconds, by program. The programs run side by side, each on its
// own server, and take turns move by move, so that a busy moment of a shared machine falls on
// all of them alike.
std::map<std::string, std::vector<double>>
latencies(Server server, const std::vector<const Subject*>& subjects, int samples, Path path);

} // namespace xbench

#pragma once

#include "BrushPort.h"

#include <cstdint>

namespace kvarnel {

// The 16-colour PC palette: bit 0 blue, bit 1 green, bit 2 red, bit 3 intensity.
// Throws std::out_of_range outside 0..15.
Rgb paletteColour(std::int16_t index);

} // namespace kvarnel

#pragma once

#include "RingRaster.h"

namespace kvarnel::reference {

// What kvarnel::strokeRing drew before its rewrite, the same rings from the same input.
PixelBox strokeRing(const PixelRows& rows, double centreX, double centreY, double radius,
                    double penWidth, std::uint32_t pixel);

} // namespace kvarnel::reference

#include "RandomSource.h"

namespace kvarnel {

float RandomSource::next()
{
    // 24 bits fill a float's significand exactly, so the value is exact and stays below 1.0;
    // the standard distributions differ between libraries and some can return 1.0.
    constexpr float step = 0x1p-24f;
    return static_cast<float>(engine_() >> 8) * step;
}

} // namespace kvarnel

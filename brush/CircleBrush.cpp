#include "CircleBrush.h"

#include <cmath>

namespace kvarnel {

std::int16_t colourIndex(float r)
{
    // The product must stay in double: rounded to float, a value beside a band edge can come out
    // as the edge itself and then go to the even side. The float just above 14.5/15 would give 14.
    const double p = static_cast<double>(r) * static_cast<double>(colourIndexFactor);
    // nearbyint rounds ties to even in the default mode. The only exact tie a float r can give
    // is 7.5, which goes to 8: r = (2k + 1) / 30 is a binary fraction only for 2k + 1 = 15.
    return static_cast<std::int16_t>(std::nearbyint(p));
}

void Form_MouseMove(BrushPort& port, std::int16_t Button, std::int16_t Shift, float X, float Y)
{
    static_cast<void>(Shift);
    // Exactly the left button: a chord with right or middle is not a stroke, and no random
    // number is drawn, so wandering between strokes cannot shift later colours.
    if (Button != leftButton) {
        return;
    }
    const std::int16_t index = colourIndex(port.nextRandom());
    port.strokeCircle(X, Y, brushRadiusTwips, port.paletteColour(index));
}

} // namespace kvarnel

#pragma once

#include "BrushPort.h"
#include "Canvas.h"
#include "Palette.h"
#include "RandomSource.h"

namespace kvarnel {

// The brush's three operations, served by the real random source, palette and canvas.
class QtBrushPort final : public BrushPort {
public:
    explicit QtBrushPort(Canvas& canvas) : canvas_(canvas) {}
    QtBrushPort(const QtBrushPort&) = delete;
    QtBrushPort& operator=(const QtBrushPort&) = delete;

    float nextRandom() override { return random_.next(); }
    Rgb paletteColour(std::int16_t index) override { return kvarnel::paletteColour(index); }
    void strokeCircle(float xTwips, float yTwips, float radiusTwips, Rgb colour) override
    {
        canvas_.strokeCircle(xTwips, yTwips, radiusTwips, colour);
    }

private:
    RandomSource random_;
    Canvas& canvas_;
};

} // namespace kvarnel

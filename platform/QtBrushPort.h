#pragma once

#include "BrushPort.h"
#include "Canvas.h"
#include "Palette.h"
#include "RandomSource.h"
#include "RepaintPacer.h"

namespace kvarnel {

// The brush's three operations, served by the real random source, palette and canvas; what a
// ring changed goes on to the pacer, which shows it.
class QtBrushPort final : public BrushPort {
public:
    QtBrushPort(Canvas& canvas, RepaintPacer& repaints) : canvas_(canvas), repaints_(repaints) {}
    QtBrushPort(const QtBrushPort&) = delete;
    QtBrushPort& operator=(const QtBrushPort&) = delete;

    float nextRandom() override { return random_.next(); }
    Rgb paletteColour(std::int16_t index) override { return kvarnel::paletteColour(index); }
    void strokeCircle(float xTwips, float yTwips, float radiusTwips, Rgb colour) override
    {
        repaints_.changed(canvas_.strokeCircle(xTwips, yTwips, radiusTwips, colour));
    }

private:
    RandomSource random_;
    Canvas& canvas_;
    RepaintPacer& repaints_;
};

} // namespace kvarnel

#pragma once

#include <cstdint>

namespace kvarnel {

// A 24-bit colour, as the palette hands it out and the canvas takes it.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend constexpr bool operator==(Rgb, Rgb) = default;
};

// Everything the brush may ask of the world. Keeping it to these three calls is what lets
// the brush build and be tested without any windowing toolkit.
class BrushPort {
public:
    // Uniform in [0, 1), from a source that starts from the same state in every run.
    virtual float nextRandom() = 0;
    // Standard 16-colour palette; index is 0..15.
    virtual Rgb paletteColour(std::int16_t index) = 0;
    // Centre and radius in twips, absolute canvas coordinates, painted before returning.
    virtual void strokeCircle(float xTwips, float yTwips, float radiusTwips, Rgb colour) = 0;

protected:
    BrushPort() = default;
    ~BrushPort() = default;
    BrushPort(const BrushPort&) = default;
    BrushPort& operator=(const BrushPort&) = default;
};

} // namespace kvarnel

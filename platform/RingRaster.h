#pragma once

#include <cstddef>
#include <cstdint>

namespace kvarnel {

// 32-bit pixels of an image, rows `stride` pixels apart.
struct PixelRows {
    std::uint32_t* pixels = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
};

// The pixels a stroke wrote, inclusive bounds; empty when it wrote none.
struct PixelBox {
    int left = 0;
    int top = 0;
    int right = -1;
    int bottom = -1;

    bool isEmpty() const { return right < left || bottom < top; }
};

// Strokes an aliased circle outline straight into the pixels, with no allocation. A pen of one
// pixel or less gives a closed ring one pixel thick: of the pixels whose centres lie within half
// a pixel outside the circle, those beside one that does not. A wider pen gives every pixel whose
// centre lies within half its width of the circle. Pixels off the image are skipped; non-finite
// or far-away input, a negative radius or pen, and a ring whose radius and pen come to more than
// 2^28 pixels, touch nothing. Returns the box of the pixels written, so that exactly those can be
// shown. Between calls it keeps, for each thread, only what it worked out from the last radius
// and pen, which draws the same pixels as working it out afresh.
PixelBox strokeRing(const PixelRows& rows, double centreX, double centreY, double radius,
                    double penWidth, std::uint32_t pixel);

} // namespace kvarnel

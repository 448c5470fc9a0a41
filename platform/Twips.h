#pragma once

namespace kvarnel {

// Twips are 1/1440 inch; a Qt logical pixel is nominally 1/96 inch at any scale factor,
// so the ratio holds on HiDPI screens too.
inline constexpr int twipsPerPixel = 15;

constexpr int pixelsFromTwips(int twips)
{
    return twips / twipsPerPixel;
}

constexpr float pixelsFromTwips(float twips)
{
    return twips / static_cast<float>(twipsPerPixel);
}

constexpr float twipsFromPixels(double pixels)
{
    return static_cast<float>(pixels * twipsPerPixel);
}

} // namespace kvarnel

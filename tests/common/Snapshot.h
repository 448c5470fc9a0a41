#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace screen {

// A rectangle on a screen or in a snapshot, in pixels: the one every harness measures with.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// A snapshot of a window's pixels, 0xRRGGBB each.
struct Snapshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)
                      + static_cast<std::size_t>(x)];
    }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    bool operator==(const Snapshot&) const = default;
};

// Writes the snapshot as a PNG. Kept apart from Xlib, whose macros clash with Qt's headers.
bool savePng(const Snapshot& shot, const std::string& path);

} // namespace screen

#pragma once

#include <QtGui/QRegion>

#include <cstdint>
#include <vector>

namespace kvarnel {

// Changed areas of a widget, kept as a grid of small tiles. Adding a rectangle to a QRegion
// costs time in proportion to the rectangles it already holds, which under a flood of moves
// grows with every ring; marking tiles costs the same whatever is already marked.
class DirtyTiles final {
public:
    static constexpr int tileSize = 16;

    void mark(const QRect& rect, QSize bounds);
    bool isEmpty() const { return top_ > bottom_; }
    // The marked tiles clipped to `bounds`, as few rectangles as the grid allows; clears.
    QRegion take(QSize bounds);

private:
    std::vector<std::uint8_t> marked_;
    int columns_ = 0;
    int rows_ = 0;
    int top_ = 0;
    int bottom_ = -1;
};

} // namespace kvarnel

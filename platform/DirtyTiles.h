#pragma once

#include <QtGui/QRegion>

#include <cstdint>
#include <vector>

namespace kvarnel {

// Changed areas of a widget, kept as a grid of small tiles. Adding a rectangle to a QRegion
// costs time in proportion to the rectangles it already holds, which under a flood of moves
// grows with every ring; marking tiles costs the same whatever is already marked, and taking
// them visits only the rows and the words of tiles that hold a mark, whatever the widget's size.
class DirtyTiles final {
public:
    static constexpr int tileSize = 16;
    // Marked tiles of a row at most this many apart are taken as one rectangle: copying the
    // tiles between costs less than another rectangle's repaint and flush.
    static constexpr int mergeGap = 2;

    void mark(const QRect& rect, QSize bounds);
    bool isEmpty() const { return markedRows_.empty(); }
    // The marked tiles clipped to `bounds`, as few rectangles as the grid and the gaps allow;
    // clears.
    QRegion take(QSize bounds);

private:
    using Word = std::uint64_t;
    static constexpr int wordBits = 64;

    struct Run {
        int left;
        int right; // inclusive, in tiles

        bool operator==(const Run&) const = default;
    };

    void grow(int columns, int rows);
    // The row's runs of marked tiles, the gaps the merge allows closed; clears the row.
    void takeRow(int row);

    // Each row's marks, `words_` words a row, a bit a tile.
    std::vector<Word> marks_;
    // For each row the first and last of its words that hold a mark; first > last when none.
    std::vector<std::int32_t> firstWord_;
    std::vector<std::int32_t> lastWord_;
    // The rows that hold a mark, in the order they got their first.
    std::vector<int> markedRows_;
    int words_ = 0;
    int rows_ = 0;
    // Kept between takes, so that taking allocates nothing once they have grown.
    std::vector<Run> runs_;
    std::vector<Run> band_;
    std::vector<QRect> rects_;
};

} // namespace kvarnel

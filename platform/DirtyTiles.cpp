#include "DirtyTiles.h"

#include <algorithm>

namespace kvarnel {

namespace {

int tilesFor(int pixels)
{
    return (pixels + DirtyTiles::tileSize - 1) / DirtyTiles::tileSize;
}

} // namespace

void DirtyTiles::mark(const QRect& rect, QSize bounds)
{
    const QRect clipped = rect.intersected(QRect(QPoint(0, 0), bounds));
    if (clipped.isEmpty()) {
        return;
    }
    if (tilesFor(bounds.width()) > columns_ || tilesFor(bounds.height()) > rows_) {
        // The widget grew. Qt 6.4 repaints a grown window whole on X11, but with static contents
        // a platform may repaint only the area gained, so each mark stays where it was.
        const int columns = std::max(columns_, tilesFor(bounds.width()));
        const int rows = std::max(rows_, tilesFor(bounds.height()));
        std::vector<std::uint8_t> grown(static_cast<std::size_t>(columns)
                                        * static_cast<std::size_t>(rows));
        for (int row = top_; row <= bottom_; ++row) {
            std::copy_n(marked_.begin() + static_cast<std::ptrdiff_t>(row) * columns_, columns_,
                        grown.begin() + static_cast<std::ptrdiff_t>(row) * columns);
        }
        marked_.swap(grown);
        columns_ = columns;
        rows_ = rows;
    }
    const int left = clipped.left() / tileSize;
    const int right = clipped.right() / tileSize;
    const int first = clipped.top() / tileSize;
    const int last = clipped.bottom() / tileSize;
    for (int row = first; row <= last; ++row) {
        auto* line = marked_.data() + static_cast<std::ptrdiff_t>(row) * columns_;
        std::fill(line + left, line + right + 1, std::uint8_t{1});
    }
    if (isEmpty()) {
        top_ = first;
        bottom_ = last;
    } else {
        top_ = std::min(top_, first);
        bottom_ = std::max(bottom_, last);
    }
}

QRegion DirtyTiles::take(QSize bounds)
{
    // QRegion::setRects takes rectangles without sorting or merging them, but only in its
    // own banded form: rows of non-touching spans, sorted, with equal neighbouring rows
    // merged into one band. Tiles give exactly that shape.
    std::vector<QRect> rects;
    std::vector<std::pair<int, int>> band;
    std::vector<std::pair<int, int>> spans;
    int bandTop = 0;
    int bandBottom = -1;
    const auto closeBand = [&] {
        for (const auto& [left, right] : band) {
            rects.emplace_back(QPoint(left, bandTop), QPoint(right, bandBottom));
        }
        band.clear();
    };
    const int width = bounds.width();
    const int height = bounds.height();
    for (int row = top_; row <= bottom_ && row * tileSize < height; ++row) {
        auto* line = marked_.data() + static_cast<std::ptrdiff_t>(row) * columns_;
        spans.clear();
        for (int column = 0; column < columns_;) {
            if (line[column] == 0) {
                ++column;
                continue;
            }
            const int start = column;
            while (column < columns_ && line[column] != 0) {
                line[column++] = 0;
            }
            if (start * tileSize < width) {
                spans.emplace_back(start * tileSize, std::min(column * tileSize, width) - 1);
            }
        }
        const int rowTop = row * tileSize;
        const int rowBottom = std::min(rowTop + tileSize, height) - 1;
        if (!spans.empty() && spans == band && bandBottom + 1 == rowTop) {
            bandBottom = rowBottom;
            continue;
        }
        closeBand();
        band.swap(spans);
        bandTop = rowTop;
        bandBottom = rowBottom;
    }
    closeBand();
    // Rows past the bounds, left by a shrink, are dropped with the rest.
    if (bottom_ >= top_) {
        std::fill(marked_.begin() + static_cast<std::ptrdiff_t>(top_) * columns_,
                  marked_.begin() + static_cast<std::ptrdiff_t>(bottom_ + 1) * columns_,
                  std::uint8_t{0});
    }
    top_ = 0;
    bottom_ = -1;
    QRegion region;
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

} // namespace kvarnel

#include "RingRaster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvarnel {

namespace {

// Clamped in double before the cast, so that no value outside int's range is converted.
int clampedIndex(double value, int low, int high)
{
    return static_cast<int>(std::clamp(value, static_cast<double>(low), static_cast<double>(high)));
}

class Plotter {
public:
    Plotter(const PixelRows& rows, std::uint32_t pixel) : rows_(rows), pixel_(pixel) {}

    void span(int y, double from, double to)
    {
        if (to < 0.0 || from > rows_.width - 1 || from > to) {
            return;
        }
        const int left = clampedIndex(from, 0, rows_.width - 1);
        const int right = clampedIndex(to, 0, rows_.width - 1);
        std::uint32_t* row = rows_.pixels + static_cast<std::ptrdiff_t>(y) * rows_.stride;
        std::fill(row + left, row + right + 1, pixel_);
        include(left, right, y);
    }

    const PixelRows& rows() const { return rows_; }
    const PixelBox& written() const { return written_; }

private:
    // Starts inside out, so that the first span sets it and nothing written leaves it empty.
    void include(int left, int right, int row)
    {
        written_.left = std::min(written_.left, left);
        written_.right = std::max(written_.right, right);
        written_.top = std::min(written_.top, row);
        written_.bottom = std::max(written_.bottom, row);
    }

    const PixelRows& rows_;
    std::uint32_t pixel_;
    PixelBox written_{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
                      std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
};

// The columns of a row from `left` to `right`; empty when left > right.
struct Span {
    int left;
    int right;
};

// The disk of pixels whose centres lie less than half a pixel beyond the circle, row by row: in a
// row v from the centre, the columns less than sqrt(R^2 - v^2) from it. Rows nest, so the ring
// made of them is closed and thin whatever the rounding. With the centre on a pixel corner every
// offset is exact and mirror images are decided alike; only a pixel centre exactly on the edge,
// which needs R^2 to be a sum of two squares of halves, as the program's radius never is, goes
// the way the square root rounds.
struct DiskRows {
    double fx; // the centre, in the coordinates of pixel centres
    double fy;
    double limit; // the disk's radius, squared
    // A row's left end is cut to column -1 and its right end to `width`, both off the image, so
    // that an end the image cuts still tells an edge pixel from one inside the disk. Kept in
    // double, where a store to the pixels cannot change them.
    double width;

    DiskRows(double cx, double cy, double r, int columns)
        : fx(cx - 0.5), fy(cy - 0.5), limit((r + 0.5) * (r + 0.5)), width(columns)
    {
    }

    // The row v below the centre; a row that misses the disk is empty about the centre.
    Span span(double v) const
    {
        const double reach = std::sqrt(std::max(limit - v * v, 0.0));
        // Inside are the columns strictly between these two; from -2 on, truncating a value two
        // greater is flooring it.
        const double from = std::clamp(fx - reach, -2.0, width - 1.0);
        const double to = std::clamp(fx + reach, -1.0, width);
        return {static_cast<int>(from + 2.0) - 1, static_cast<int>(to + 2.0) - 2};
    }
};

// Half a ring, walked from row `from` by `step` over `count` rows towards the centre. Of the disk,
// the ring holds the pixels with a side on a pixel outside it; in a row on the way in, those are
// its ends and the columns past the ends of the row before, which is narrower. The row nearest
// the centre has narrower rows on both sides, and each half joins it to its own. Returns the
// first and last rows it wrote in, top first; empty when it wrote none.
Span halfRing(const PixelRows& rows, std::uint32_t pixel, const DiskRows disk, int from, int count,
              int step)
{
    Span written{std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    const int lastColumn = rows.width - 1;
    double v = from - disk.fy;
    Span outer = disk.span(v - step);
    for (int y = from; count > 0; y += step, --count, v += step) {
        const Span row = disk.span(v);
        // What of the row lies on the image.
        const int left = std::max(row.left, 0);
        const int right = std::min(row.right, lastColumn);
        if (left <= right) {
            // An empty row outside lies about the centre, and leaves the whole row to the ring.
            // Cut as the rows are, these two stay on the image.
            const int leftEnd = std::max(outer.left - 1, row.left);
            const int rightStart = std::min(outer.right + 1, row.right);
            std::uint32_t* line = rows.pixels + y * rows.stride;
            for (int x = left; x <= leftEnd; ++x) {
                line[x] = pixel;
            }
            for (int x = rightStart; x <= right; ++x) {
                line[x] = pixel;
            }
            written = {std::min(written.left, y), std::max(written.right, y)};
        }
        outer = row;
    }
    return written;
}

PixelBox thinRing(const PixelRows& rows, std::uint32_t pixel, double cx, double cy, double r)
{
    const DiskRows disk(cx, cy, r, rows.width);
    const double reach = r + 0.5;
    const int first = clampedIndex(std::floor(disk.fy - reach), 0, rows.height);
    const int last = clampedIndex(std::ceil(disk.fy + reach), -1, rows.height - 1);
    const int nearest = clampedIndex(std::floor(disk.fy + 0.5), first, last + 1);
    const Span upper = halfRing(rows, pixel, disk, first, std::min(nearest, last) - first + 1, 1);
    const Span lower = halfRing(rows, pixel, disk, last, last - std::max(nearest, first) + 1, -1);
    const int top = std::min(upper.left, lower.left);
    const int bottom = std::max(upper.right, lower.right);
    if (top > bottom) {
        return {};
    }
    // Rows nest, so the one nearest the centre holds every other's columns.
    const Span widest = disk.span(std::clamp(nearest, top, bottom) - disk.fy);
    return {std::max(widest.left, 0), top, std::min(widest.right, rows.width - 1), bottom};
}

void wideRing(Plotter& plotter, double cx, double cy, double r, double width)
{
    const double outer = r + width / 2.0;
    const double inner = std::max(0.0, r - width / 2.0);
    const int height = plotter.rows().height;
    const int top = clampedIndex(std::ceil(cy - outer - 0.5), 0, height);
    const int bottom = clampedIndex(std::floor(cy + outer - 0.5), -1, height - 1);
    for (int y = top; y <= bottom; ++y) {
        const double dy = y + 0.5 - cy;
        if (dy * dy > outer * outer) {
            continue;
        }
        const double reach = std::sqrt(outer * outer - dy * dy);
        const double from = std::ceil(cx - reach - 0.5);
        const double to = std::floor(cx + reach - 0.5);
        if (dy * dy >= inner * inner) {
            plotter.span(y, from, to);
            continue;
        }
        // Two arcs of this row, with the ring's hole between them.
        const double hole = std::sqrt(inner * inner - dy * dy);
        plotter.span(y, from, std::min(to, std::floor(cx - hole - 0.5)));
        plotter.span(y, std::max(from, std::ceil(cx + hole - 0.5)), to);
    }
}

} // namespace

PixelBox strokeRing(const PixelRows& rows, double centreX, double centreY, double radius,
                    double penWidth, std::uint32_t pixel)
{
    const double reach = radius + penWidth;
    const bool touches = std::isfinite(centreX) && std::isfinite(centreY) && std::isfinite(reach)
                         && centreX + reach >= 0.0 && centreX - reach <= rows.width
                         && centreY + reach >= 0.0 && centreY - reach <= rows.height;
    if (!touches || radius < 0.0) {
        return {};
    }
    if (penWidth <= 1.0) {
        return thinRing(rows, pixel, centreX, centreY, radius);
    }
    Plotter plotter(rows, pixel);
    wideRing(plotter, centreX, centreY, radius, penWidth);
    return plotter.written();
}

} // namespace kvarnel

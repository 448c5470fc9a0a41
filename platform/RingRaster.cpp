#include "RingRaster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace kvarnel {

namespace {

// For values well inside int's range: the cast truncates towards zero, and a comparison puts
// right what that did to a value below zero (or, rounding up, above it). Five or six
// instructions, where std::floor takes some seventeen on the baseline x86-64.
int floorToInt(double value)
{
    const int truncated = static_cast<int>(value);
    return value < truncated ? truncated - 1 : truncated;
}

int ceilToInt(double value)
{
    const int truncated = static_cast<int>(value);
    return value > truncated ? truncated + 1 : truncated;
}

// The columns of a row from `left` to `right`, or rows from `left` to `right`; empty when
// left > right.
struct Span {
    int left;
    int right;
};

// Writes runs of one row at a time, top to bottom, and keeps the box of what it wrote. `Cut`
// clips each run to the image, which a ring wholly on it does without. Meant to live in locals:
// a store of a pixel could change an int member as far as the compiler knows, unless the
// writer's address never leaves the function it is inlined into.
template <bool Cut>
class Writer {
public:
    Writer(const PixelRows& image, std::uint32_t pixel)
        : pixels_(image.pixels), stride_(image.stride), lastColumn_(image.width - 1), pixel_(pixel)
    {
    }

    void run(int y, int left, int right)
    {
        if constexpr (Cut) {
            left = std::max(left, 0);
            right = std::min(right, lastColumn_);
        }
        if (left > right) {
            return;
        }
        std::uint32_t* const line = pixels_ + y * stride_;
        fill(line + left, line + right);
        columns_ = {std::min(columns_.left, left), std::max(columns_.right, right)};
        rows_ = {std::min(rows_.left, y), y};
    }

    // The columns of `outer` in row y that `hole` leaves.
    void runs(int y, Span outer, Span hole)
    {
        if (hole.left > hole.right) {
            run(y, outer.left, outer.right);
        } else {
            run(y, outer.left, hole.left - 1);
            run(y, hole.right + 1, outer.right);
        }
    }

    // The same for a hole that, when there is one, leaves a pixel at each end of the row: the
    // box then takes in the whole row, once a row rather than once a run.
    void rowAround(int y, Span outer, Span hole)
    {
        if constexpr (Cut) {
            runs(y, outer, hole);
        } else {
            if (outer.left > outer.right) {
                return;
            }
            std::uint32_t* const line = pixels_ + y * stride_;
            if (hole.left > hole.right) {
                fill(line + outer.left, line + outer.right);
            } else {
                fill(line + outer.left, line + hole.left - 1);
                fill(line + hole.right + 1, line + outer.right);
            }
            columns_ = {std::min(columns_.left, outer.left), std::max(columns_.right, outer.right)};
            rows_ = {std::min(rows_.left, y), y};
        }
    }

    PixelBox written() const
    {
        return rows_.left > rows_.right
                   ? PixelBox{}
                   : PixelBox{columns_.left, rows_.left, columns_.right, rows_.right};
    }

private:
    // Two pixels a store, the last pair ending at the run's end and perhaps writing one again:
    // most runs of a ring are a few pixels long.
    void fill(std::uint32_t* first, std::uint32_t* last) const
    {
        if (first == last) {
            *first = pixel_;
            return;
        }
        const std::uint64_t pair = pixel_ * 0x1'0000'0001u;
        for (; first < last; first += 2) {
            std::memcpy(first, &pair, sizeof pair);
        }
        std::memcpy(last - 1, &pair, sizeof pair);
    }

    std::uint32_t* pixels_;
    std::ptrdiff_t stride_;
    int lastColumn_;
    std::uint32_t pixel_;
    // Inside out, so that the first run sets them.
    Span columns_{std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    Span rows_{std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
};

// The ring's centre and rows, in the coordinates of pixel centres, and the rows of the image it
// can reach.
struct Placed {
    double x;
    double y;
    Span rows;
};

// A one-pixel ring: of the disk of pixel centres less than half a pixel beyond the circle, the
// pixels beside one outside it. Rows nest, so the ring made of them is closed and thin whatever
// the rounding.
template <bool Cut>
PixelBox thinRing(const PixelRows& image, std::uint32_t pixel, Placed at, double radius)
{
    const double squared = (radius + 0.5) * (radius + 0.5);
    // The columns of row y whose centres lie less than the disk's radius from its centre; a row
    // past the disk is empty about it.
    // A centre exactly on the edge is in at the right end and out at the left, as the square
    // root rounds. Uncut, both ends lie right of column 0, where truncating is flooring.
    const auto inside = [&](int y) -> Span {
        const double v = y - at.y;
        const double reach = std::sqrt(std::max(squared - v * v, 0.0));
        if constexpr (Cut) {
            return {floorToInt(at.x - reach) + 1, floorToInt(at.x + reach)};
        } else {
            return {static_cast<int>(at.x - reach) + 1, static_cast<int>(at.x + reach)};
        }
    };
    Writer<Cut> writer(image, pixel);
    Span above = inside(at.rows.left - 1);
    Span row = inside(at.rows.left);
    for (int y = at.rows.left; y <= at.rows.right; ++y) {
        const Span below = inside(y + 1);
        // Inside the ring are the pixels whose four neighbours are all in the disk.
        writer.rowAround(y, row,
                         {std::max({above.left, below.left, row.left + 1}),
                          std::min({above.right, below.right, row.right - 1})});
        above = row;
        row = below;
    }
    return writer.written();
}

// A wider pen: the pixels whose centres lie within half its width of the circle.
template <bool Cut>
PixelBox wideRing(const PixelRows& image, std::uint32_t pixel, Placed at, double radius,
                  double pen)
{
    const double outer = radius + pen / 2.0;
    const double inner = std::max(0.0, radius - pen / 2.0);
    const double outerSquared = outer * outer;
    const double innerSquared = inner * inner;
    Writer<Cut> writer(image, pixel);
    for (int y = at.rows.left; y <= at.rows.right; ++y) {
        const double v = y - at.y;
        if (v * v > outerSquared) {
            continue;
        }
        const double reach = std::sqrt(outerSquared - v * v);
        const Span within{ceilToInt(at.x - reach), floorToInt(at.x + reach)};
        if (v * v >= innerSquared) {
            writer.run(y, within.left, within.right);
            continue;
        }
        const double hole = std::sqrt(innerSquared - v * v);
        writer.runs(y, within, {floorToInt(at.x - hole) + 1, ceilToInt(at.x + hole) - 1});
    }
    return writer.written();
}

} // namespace

PixelBox strokeRing(const PixelRows& rows, double centreX, double centreY, double radius,
                    double penWidth, std::uint32_t pixel)
{
    // Past this, a ring's columns would no longer fit in an int.
    constexpr double largest = 1 << 28;
    const double reach = radius + penWidth;
    const bool touches = std::isfinite(centreX) && std::isfinite(centreY) && reach <= largest
                         && centreX + reach >= 0.0 && centreX - reach <= rows.width
                         && centreY + reach >= 0.0 && centreY - reach <= rows.height;
    if (!touches || radius < 0.0) {
        return {};
    }
    const double x = centreX - 0.5;
    const double y = centreY - 0.5;
    // Every row and column that the ring can reach, and perhaps one more at each end.
    const double extent = radius + std::max(0.5, penWidth / 2.0);
    const Placed at{x, y,
                    {std::max(floorToInt(y - extent), 0),
                     std::min(ceilToInt(y + extent), rows.height - 1)}};
    // Kept a column clear of the left edge, which a square root rounded up cannot cross.
    const bool cut = floorToInt(x - extent) < 1 || ceilToInt(x + extent) >= rows.width;
    if (penWidth <= 1.0) {
        return cut ? thinRing<true>(rows, pixel, at, radius) : thinRing<false>(rows, pixel, at, radius);
    }
    return cut ? wideRing<true>(rows, pixel, at, radius, penWidth)
               : wideRing<false>(rows, pixel, at, radius, penWidth);
}

} // namespace kvarnel

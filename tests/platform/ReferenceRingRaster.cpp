// The ring raster as it stood before it was rewritten for speed: the slow reference that the
// program's raster must match pixel for pixel and box for box. Kept here, never in the program.
#include "ReferenceRingRaster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace kvarnel::reference {

namespace {

// Columns and rows as wide as the pointers they index, so that none has to be widened first.
using Index = std::ptrdiff_t;

// For values well inside int's range: the cast truncates towards zero, and a comparison puts
// right what that did to a value below zero (or, rounding up, above it). Five or six
// instructions, where std::floor takes some seventeen on the baseline x86-64.
Index floorToInt(double value)
{
    const auto truncated = static_cast<Index>(value);
    return value < static_cast<double>(truncated) ? truncated - 1 : truncated;
}

Index ceilToInt(double value)
{
    const auto truncated = static_cast<Index>(value);
    return value > static_cast<double>(truncated) ? truncated + 1 : truncated;
}

// The columns of a row from `left` to `right`, or rows from `left` to `right`; empty when
// left > right.
struct Span {
    Index left;
    Index right;
};

// Writes runs of pixels and keeps the box of what it wrote. `Cut` clips each run to the image,
// which a ring wholly on it does without. Meant to live in a local whose address never leaves
// the function: a store of a pixel could otherwise change `pixel_` as far as the compiler knows.
template <bool Cut> class Writer {
public:
    Writer(const PixelRows& image, std::uint32_t pixel)
        : pixels_(image.pixels), stride_(image.stride), lastColumn_(image.width - 1), pixel_(pixel)
    {
    }

    void run(Index y, Index left, Index right)
    {
        if constexpr (Cut) {
            left = std::max(left, Index{0});
            right = std::min(right, lastColumn_);
        }
        if (left > right) {
            return;
        }
        std::uint32_t* const line = pixels_ + y * stride_;
        fill(line + left, line + right);
        columns_ = {std::min(columns_.left, left), std::max(columns_.right, right)};
        rows_ = {std::min(rows_.left, y), std::max(rows_.right, y)};
    }

    // The columns of `outer` in row y that `hole` leaves.
    void runs(Index y, Span outer, Span hole)
    {
        if (hole.left > hole.right) {
            run(y, outer.left, outer.right);
        } else {
            run(y, outer.left, hole.left - 1);
            run(y, hole.right + 1, outer.right);
        }
    }

    // Two runs of row y that are neither of them empty, the first starting the row and the
    // second ending it. Uncut, the box takes in their rows only, and its columns are set once.
    void ends(Index y, Span first, Span second)
    {
        if constexpr (Cut) {
            run(y, first.left, first.right);
            run(y, second.left, second.right);
        } else {
            std::uint32_t* const line = pixels_ + y * stride_;
            fill(line + first.left, line + first.right);
            fill(line + second.left, line + second.right);
        }
    }

    // Uncut, takes row y into the box; cut, a run does that.
    void reach(Index y)
    {
        if constexpr (!Cut) {
            rows_ = {std::min(rows_.left, y), std::max(rows_.right, y)};
        }
    }

    Span rows() const { return rows_; }
    void setColumns(Span columns) { columns_ = columns; }

    PixelBox written() const
    {
        return rows_.left > rows_.right
                   ? PixelBox{}
                   : PixelBox{static_cast<int>(columns_.left), static_cast<int>(rows_.left),
                              static_cast<int>(columns_.right), static_cast<int>(rows_.right)};
    }

private:
    // Its ends, then two pixels a store between them: most runs of a ring are a pixel or two.
    void fill(std::uint32_t* first, std::uint32_t* last) const
    {
        *first = pixel_;
        *last = pixel_;
        const std::uint64_t pair = pixel_ * 0x1'0000'0001u;
        for (std::uint32_t* at = first + 1; at < last; at += 2) {
            std::memcpy(at, &pair, sizeof pair);
        }
    }

    std::uint32_t* pixels_;
    std::ptrdiff_t stride_;
    Index lastColumn_;
    std::uint32_t pixel_;
    // Inside out, so that the first run sets them.
    Span columns_{std::numeric_limits<Index>::max(), std::numeric_limits<Index>::min()};
    Span rows_{std::numeric_limits<Index>::max(), std::numeric_limits<Index>::min()};
};

// The ring's centre and rows, in the coordinates of pixel centres, and the rows of the image it
// can reach.
struct Placed {
    double x;
    double y;
    Span rows;
};

// The disk of pixel centres less than half a pixel beyond the circle, row by row: in a row v from
// the centre, the columns less than sqrt(R^2 - v^2) from it, and at the right end one exactly that
// far, as the square root rounds. Uncut, both ends lie right of column 0, where truncating is
// flooring.
template <bool Cut> struct Disk {
    double x;
    double y;
    double squared;

    Span span(double v) const
    {
        // Known positive, the square root needs no check for errno.
        const double rest = squared - v * v;
        const double reach = rest > 0.0 ? std::sqrt(rest) : 0.0;
        if constexpr (Cut) {
            return {floorToInt(x - reach) + 1, floorToInt(x + reach)};
        } else {
            return {static_cast<Index>(x - reach) + 1, static_cast<Index>(x + reach)};
        }
    }
};

// A one-pixel ring: of the disk, the pixels beside one outside it. Rows nest, so the ring made
// of them is closed and thin whatever the rounding. It is walked in two halves, each from its end
// row by `step` over `count` rows towards the centre. In a row on the way in, the ring holds the
// row's ends and the columns past the ends of the row before, which is narrower; the row nearest
// the centre has narrower rows on both sides, and each half joins it to its own.
template <bool Cut>
PixelBox thinRing(const PixelRows& image, std::uint32_t pixel, Placed at, double radius)
{
    const Disk<Cut> disk{at.x, at.y, (radius + 0.5) * (radius + 0.5)};
    Writer<Cut> writer(image, pixel);
    const Span rows = at.rows;
    const Index nearest = std::clamp(floorToInt(at.y + 0.5), rows.left, rows.right + 1);
    struct Half {
        Index from;
        Index count;
        int step;
    };
    for (Half half : {Half{rows.left, std::min(nearest, rows.right) - rows.left + 1, 1},
                      Half{rows.right, rows.right - std::max(nearest, rows.left) + 1, -1}}) {
        if (half.count <= 0) {
            continue;
        }
        Index y = half.from;
        double v = static_cast<double>(y) - disk.y;
        Span outer = disk.span(v - half.step);
        Span row = disk.span(v);
        // Rows widen towards the centre: past the first one that holds a pixel, every one does.
        // A half that leads away from it, cut off by the image, is a row alone.
        while (row.left > row.right && --half.count > 0) {
            y += half.step;
            v += half.step;
            outer = row;
            row = disk.span(v);
        }
        if (half.count == 0) {
            continue;
        }
        writer.reach(y + (half.count - 1) * half.step);
        // The row's two ends, each reaching past the row before it.
        const auto ends = [&] {
            writer.ends(y, {row.left, std::max(outer.left - 1, row.left)},
                        {std::min(outer.right + 1, row.right), row.right});
        };
        // A row with none of the disk beyond it is the ring's whole.
        if (outer.left > outer.right) {
            writer.run(y, row.left, row.right);
        } else {
            writer.reach(y);
            ends();
        }
        while (--half.count > 0) {
            y += half.step;
            v += half.step;
            outer = row;
            row = disk.span(v);
            ends();
        }
    }
    if constexpr (!Cut) {
        // The row nearest the centre holds every other's columns.
        const Span written = writer.rows();
        if (written.left <= written.right) {
            const Index widest = std::clamp(nearest, written.left, written.right);
            writer.setColumns(disk.span(static_cast<double>(widest) - at.y));
        }
    }
    return writer.written();
}

// A wider pen: the pixels whose centres lie within half its width of the circle.
template <bool Cut>
PixelBox wideRing(const PixelRows& image, std::uint32_t pixel, Placed at, double radius, double pen)
{
    const double outer = radius + pen / 2.0;
    const double inner = std::max(0.0, radius - pen / 2.0);
    const double outerSquared = outer * outer;
    const double innerSquared = inner * inner;
    // Uncut, every end lies right of column 0, where truncating is flooring.
    const auto floorOf = [](double value) {
        if constexpr (Cut) {
            return floorToInt(value);
        } else {
            return static_cast<Index>(value);
        }
    };
    Writer<Cut> writer(image, pixel);
    for (Index y = at.rows.left; y <= at.rows.right; ++y) {
        const double v = static_cast<double>(y) - at.y;
        if (v * v > outerSquared) {
            continue;
        }
        const double reach = std::sqrt(outerSquared - v * v);
        const Span within{ceilToInt(at.x - reach), floorOf(at.x + reach)};
        if (v * v >= innerSquared) {
            writer.run(y, within.left, within.right);
            continue;
        }
        const double hole = std::sqrt(innerSquared - v * v);
        writer.runs(y, within, {floorOf(at.x - hole) + 1, ceilToInt(at.x + hole) - 1});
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
    // A negative pen would let a radius past the limit, and no pen is thinner than none.
    if (!touches || radius < 0.0 || !(penWidth >= 0.0)) {
        return {};
    }
    const double x = centreX - 0.5;
    const double y = centreY - 0.5;
    // Every row and column that the ring can reach, and perhaps one more at each end.
    const double extent = radius + std::max(0.5, penWidth / 2.0);
    const Placed at{x,
                    y,
                    {std::max(floorToInt(y - extent), Index{0}),
                     std::min(ceilToInt(y + extent), Index{rows.height - 1})}};
    // Kept a column clear of the left edge, which a square root rounded up cannot cross.
    const bool cut = floorToInt(x - extent) < 1 || ceilToInt(x + extent) >= rows.width;
    if (penWidth <= 1.0) {
        return cut ? thinRing<true>(rows, pixel, at, radius)
                   : thinRing<false>(rows, pixel, at, radius);
    }
    return cut ? wideRing<true>(rows, pixel, at, radius, penWidth)
               : wideRing<false>(rows, pixel, at, radius, penWidth);
}

} // namespace kvarnel::reference

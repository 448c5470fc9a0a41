#include "RingRaster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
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

    bool operator==(const Span&) const = default;
};

// A disk of pixel centres, in coordinates relative to the pixel whose centre is the nearest at
// or above and left of the disk's centre, so that a ring's shape is the same wherever it lies.
class Disk {
public:
    Disk(double x, double y, double radius) : x_(x), y_(y), squared_(radius * radius) {}

    // The columns of a row whose centres lie less than the radius from the disk's centre; a row
    // past the disk is empty about it.
    Span inside(int row) const
    {
        const double v = row - y_;
        const double reach = std::sqrt(std::max(squared_ - v * v, 0.0));
        return {floorToInt(x_ - reach) + 1, ceilToInt(x_ + reach) - 1};
    }

    // Those at most the radius from it.
    Span within(int row) const
    {
        const double v = row - y_;
        if (v * v > squared_) {
            return {1, 0};
        }
        const double reach = std::sqrt(squared_ - v * v);
        return {ceilToInt(x_ - reach), floorToInt(x_ + reach)};
    }

private:
    double x_;
    double y_;
    double squared_;
};

// A run of pixels in one row, relative to a ring's origin pixel.
struct Run {
    // Where its first and last pixels lie from the origin's in the image, for a given stride.
    std::ptrdiff_t first;
    std::ptrdiff_t last;
    int row;
};

// What a ring's shape depends on: its size, where its centre lies from its origin pixel's, the
// stride of the image it goes into, and the rows of it asked for.
struct ShapeKey {
    double radius;
    double pen;
    double x;
    double y;
    std::ptrdiff_t stride;
    Span rows;

    bool operator==(const ShapeKey&) const = default;
};

// Runs of pixels, row by row, and the columns they span, gathered in locals: were they a
// shape's members, every store of a run could change them as far as the compiler knows, and it
// would reload them.
struct RunList {
    Run* next;
    std::ptrdiff_t stride;
    // Inside out, so that the first run sets it.
    Span columns{std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};

    // The columns of `outer` that `hole` leaves, in row v.
    void add(int v, Span outer, Span hole)
    {
        if (hole.left > hole.right) {
            add(v, outer.left, outer.right);
        } else {
            add(v, outer.left, hole.left - 1);
            add(v, hole.right + 1, outer.right);
        }
    }

    void add(int v, int left, int right)
    {
        if (left <= right) {
            *next++ = {v * stride + left, v * stride + right, v};
            columns = {std::min(columns.left, left), std::max(columns.right, right)};
        }
    }
};

// A ring's rows as runs of pixels, worked out once and kept: the program strokes one ring over
// and over, at a few places within a pixel.
class RingShape {
public:
    // A ring taller than this is made and written a slice of its rows at a time.
    static constexpr int maxRows = 128;

    bool is(const ShapeKey& key) const { return end_ != nullptr && key == key_; }

    void make(const ShapeKey& key)
    {
        RunList list{runs_.data(), key.stride};
        if (key.pen <= 1.0) {
            // Of the disk of pixel centres less than half a pixel beyond the circle, the pixels
            // beside one outside it. Rows nest, so the ring made of them is closed and thin
            // whatever the rounding.
            const Disk disk(key.x, key.y, key.radius + 0.5);
            Span above = disk.inside(key.rows.left - 1);
            Span row = disk.inside(key.rows.left);
            for (int v = key.rows.left; v <= key.rows.right; ++v) {
                const Span below = disk.inside(v + 1);
                // Inside the ring are the pixels whose four neighbours are all in the disk.
                list.add(v, row,
                         {std::max({above.left, below.left, row.left + 1}),
                          std::min({above.right, below.right, row.right - 1})});
                above = row;
                row = below;
            }
        } else {
            // The pixels whose centres lie within half the pen of the circle.
            const Disk outer(key.x, key.y, key.radius + key.pen / 2.0);
            const Disk hole(key.x, key.y, std::max(0.0, key.radius - key.pen / 2.0));
            for (int v = key.rows.left; v <= key.rows.right; ++v) {
                list.add(v, outer.within(v), hole.inside(v));
            }
        }
        key_ = key;
        end_ = list.next;
        box_ = end_ == runs_.data() ? PixelBox{}
                                    : PixelBox{list.columns.left, runs_.front().row,
                                               list.columns.right, (end_ - 1)->row};
    }

    const Run* begin() const { return runs_.data(); }
    const Run* end() const { return end_; }
    const PixelBox& box() const { return box_; }

private:
    ShapeKey key_{};
    const Run* end_ = nullptr;
    PixelBox box_;
    std::array<Run, 2 * maxRows> runs_;
};

// The shapes of the latest few rings, enough for every place of the centre within a pixel that
// whole logical pixels give at a pixel ratio of 1.5. Not one set a thread: every thread Qt starts
// would then bring its own copy, cleared and so resident.
const RingShape& shapeOf(const ShapeKey& key)
{
    static std::array<RingShape, 4> shapes;
    static std::size_t latest = 0;
    for (const RingShape& shape : shapes) {
        if (shape.is(key)) {
            return shape;
        }
    }
    latest = (latest + 1) % shapes.size();
    shapes[latest].make(key);
    return shapes[latest];
}

// Writes a shape's runs about the origin pixel (column, row) and returns the box of what it
// wrote. What it needs is copied into locals first, for a store of a pixel could change an int
// as far as the compiler knows, and it would reload them.
PixelBox write(const PixelRows& image, std::uint32_t pixel, const RingShape& shape, int column,
               int row)
{
    const PixelBox box = shape.box();
    const Run* const end = shape.end();
    std::uint32_t* const pixels = image.pixels;
    const std::ptrdiff_t stride = image.stride;
    const int width = image.width;
    const int height = image.height;
    if (box.isEmpty()) {
        return {};
    }
    const PixelBox placed{box.left + column, box.top + row, box.right + column, box.bottom + row};
    if (placed.left >= 0 && placed.top >= 0 && placed.right < width && placed.bottom < height) {
        std::uint32_t* const origin = pixels + row * stride + column;
        for (const Run* run = shape.begin(); run != end; ++run) {
            std::uint32_t* const last = origin + run->last;
            for (std::uint32_t* at = origin + run->first; at <= last; ++at) {
                *at = pixel;
            }
        }
        return placed;
    }
    // Cut by the image's edges.
    PixelBox written{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
                     std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
    for (const Run* run = shape.begin(); run != end; ++run) {
        const int y = run->row + row;
        const std::ptrdiff_t rowOffset = run->row * stride;
        const int left = std::max(static_cast<int>(run->first - rowOffset) + column, 0);
        const int right = std::min(static_cast<int>(run->last - rowOffset) + column, width - 1);
        if (y < 0 || y >= height || left > right) {
            continue;
        }
        std::uint32_t* const line = pixels + y * stride;
        std::fill(line + left, line + right + 1, pixel);
        written = {std::min(written.left, left), std::min(written.top, y),
                   std::max(written.right, right), std::max(written.bottom, y)};
    }
    return written.isEmpty() ? PixelBox{} : written;
}

PixelBox joined(const PixelBox& a, const PixelBox& b)
{
    if (a.isEmpty() || b.isEmpty()) {
        return a.isEmpty() ? b : a;
    }
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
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
    // The origin pixel, whose centre is the nearest at or above and left of the ring's.
    const int column = floorToInt(centreX - 0.5);
    const int row = floorToInt(centreY - 0.5);
    const double x = centreX - 0.5 - column;
    const double y = centreY - 0.5 - row;
    // Every row that the ring can reach, and perhaps one more at each end.
    const double tallest = radius + std::max(0.5, penWidth / 2.0);
    Span reached{floorToInt(y - tallest), ceilToInt(y + tallest)};
    if (reached.right - reached.left >= RingShape::maxRows) {
        // Too tall for one shape: slices of the rows on the image.
        reached = {std::max(reached.left, -row), std::min(reached.right, rows.height - 1 - row)};
    }
    PixelBox written;
    for (int top = reached.left; top <= reached.right; top += RingShape::maxRows) {
        const Span slice{top, std::min(top + RingShape::maxRows - 1, reached.right)};
        const ShapeKey key{radius, penWidth, x, y, rows.stride, slice};
        written = joined(written, write(rows, pixel, shapeOf(key), column, row));
    }
    return written;
}

} // namespace kvarnel

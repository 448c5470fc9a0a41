#include "RingRaster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvarnel {

namespace {

// For values well inside int's range: the cast truncates towards zero, and one below zero
// is then a column too far right.
int floorToInt(double value)
{
    const int truncated = static_cast<int>(value);
    return value < truncated ? truncated - 1 : truncated;
}

int ceilToInt(double value)
{
    return -floorToInt(-value);
}

// The columns of a row from `left` to `right`; empty when left > right.
struct Span {
    int left;
    int right;
};

// A disk of pixel centres, in coordinates relative to the pixel whose centre is the nearest
// above and left of the disk's centre, so that a ring's shape is the same wherever it lies.
class Disk {
public:
    Disk(double x, double y, double radius) : x_(x), y_(y), radius_(radius), squared_(radius * radius)
    {
    }

    // The rows that reach the disk, at most or less than the radius from its centre.
    Span rows(bool closed) const
    {
        Span reached{floorToInt(y_ - radius_), ceilToInt(y_ + radius_)};
        while (reached.left <= reached.right && !reaches(reached.left, closed)) {
            ++reached.left;
        }
        while (reached.right >= reached.left && !reaches(reached.right, closed)) {
            --reached.right;
        }
        return reached;
    }

    // The columns of a row whose centres lie less than the radius from the disk's centre; a row
    // past the disk is empty about it.
    Span inside(int row) const
    {
        const double v = row - y_;
        const double reach = std::sqrt(std::max(squared_ - v * v, 0.0));
        return {floorToInt(x_ - reach) + 1, ceilToInt(x_ + reach) - 1};
    }

    // Those at most the radius from it; only for a row that reaches the closed disk.
    Span within(int row) const
    {
        const double v = row - y_;
        const double reach = std::sqrt(squared_ - v * v);
        return {ceilToInt(x_ - reach), floorToInt(x_ + reach)};
    }

private:
    bool reaches(int row, bool closed) const
    {
        const double v = row - y_;
        return closed ? v * v <= squared_ : v * v < squared_;
    }

    double x_;
    double y_;
    double radius_;
    double squared_;
};

// Writes a ring's rows, each cut to the image, and keeps the box of what it wrote.
class RowWriter {
public:
    RowWriter(const PixelRows& rows, std::uint32_t pixel, int column)
        : rows_(rows), pixel_(pixel), column_(column)
    {
    }

    // The columns of `outer` that `hole` leaves, in image row y. Without a hole the two runs
    // meet, or overlap by a pixel.
    void write(int y, Span outer, Span hole)
    {
        const int left = std::max(outer.left + column_, 0);
        const int right = std::min(outer.right + column_, rows_.width - 1);
        const int leftEnd = std::min(hole.left - 1 + column_, right);
        const int rightStart = std::max(hole.right + 1 + column_, left);
        std::uint32_t* line = rows_.pixels + static_cast<std::ptrdiff_t>(y) * rows_.stride;
        for (int x = left; x <= leftEnd; ++x) {
            line[x] = pixel_;
        }
        for (int x = rightStart; x <= right; ++x) {
            line[x] = pixel_;
        }
        const int first = left <= leftEnd ? left : rightStart;
        const int last = rightStart <= right ? right : leftEnd;
        if (first <= last) {
            written_ = {std::min(written_.left, first), std::min(written_.top, y),
                        std::max(written_.right, last), std::max(written_.bottom, y)};
        }
    }

    // Starts inside out, so that the first row written sets it and nothing written leaves it
    // empty.
    PixelBox written() const { return written_.isEmpty() ? PixelBox{} : written_; }

private:
    const PixelRows& rows_;
    std::uint32_t pixel_;
    int column_;
    PixelBox written_{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
                      std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
};

// The pixel whose centre is the nearest above and left of (x, y), in pixel-centre coordinates.
struct Origin {
    int column;
    int row;
    double x; // where (x, y) lies from that centre, each in [0, 1)
    double y;

    Origin(double cx, double cy)
        : column(floorToInt(cx - 0.5)), row(floorToInt(cy - 0.5)), x(cx - 0.5 - column),
          y(cy - 0.5 - row)
    {
    }

    // The rows of `rows` on the image, in the origin's coordinates.
    Span cut(Span rows, int height) const
    {
        return {std::max(rows.left, -row), std::min(rows.right, height - 1 - row)};
    }
};

// Of the disk of pixel centres less than half a pixel beyond the circle, the pixels beside one
// outside it. Rows nest, so the ring made of them is closed and thin whatever the rounding.
PixelBox thinRing(const PixelRows& rows, std::uint32_t pixel, double cx, double cy, double r)
{
    const Origin origin(cx, cy);
    const Disk disk(origin.x, origin.y, r + 0.5);
    RowWriter writer(rows, pixel, origin.column);
    const Span range = origin.cut(disk.rows(false), rows.height);
    Span above = disk.inside(range.left - 1);
    Span row = disk.inside(range.left);
    for (int v = range.left; v <= range.right; ++v) {
        const Span below = disk.inside(v + 1);
        // Inside the ring are the pixels whose four neighbours are all in the disk.
        const Span hole{std::max({above.left, below.left, row.left + 1}),
                        std::min({above.right, below.right, row.right - 1})};
        writer.write(origin.row + v, row, hole);
        above = row;
        row = below;
    }
    return writer.written();
}

// The pixels whose centres lie within half the pen of the circle.
PixelBox wideRing(const PixelRows& rows, std::uint32_t pixel, double cx, double cy, double r,
                  double width)
{
    const Origin origin(cx, cy);
    const Disk outer(origin.x, origin.y, r + width / 2.0);
    const Disk hole(origin.x, origin.y, std::max(0.0, r - width / 2.0));
    RowWriter writer(rows, pixel, origin.column);
    const Span range = origin.cut(outer.rows(true), rows.height);
    for (int v = range.left; v <= range.right; ++v) {
        writer.write(origin.row + v, outer.within(v), hole.inside(v));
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
    if (penWidth <= 1.0) {
        return thinRing(rows, pixel, centreX, centreY, radius);
    }
    return wideRing(rows, pixel, centreX, centreY, radius, penWidth);
}

} // namespace kvarnel

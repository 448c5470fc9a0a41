#include "RingRaster.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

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

    void span(int y, int from, int to)
    {
        from = std::max(from, 0);
        to = std::min(to, rows_.width - 1);
        if (from > to) {
            return;
        }
        std::uint32_t* row = rows_.pixels + static_cast<std::ptrdiff_t>(y) * rows_.stride;
        for (int x = from; x <= to; ++x) {
            row[x] = pixel_;
        }
        include(from, to, y);
    }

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

// The disk of pixels whose centres lie less than half a pixel beyond the circle, row by row: in a
// row v from the centre, the columns less than √(R² - v²) from it. Rows nest, so the ring made of
// them is closed and thin whatever the rounding. With the centre on a pixel corner every offset
// is exact and mirror images are decided alike; only a pixel centre exactly on the edge, which
// needs R² to be a sum of two squares of halves, as the program's radius never is, goes the way
// the square root rounds.
class DiskRows {
public:
    DiskRows(double cx, double cy, double r, int width)
        : fx_(cx - 0.5), fy_(cy - 0.5), limit_(square(r + 0.5)), width_(width)
    {
    }

    // The columns of row y inside the disk; empty (left > right) when the row misses it, and
    // then about the centre's column.
    struct Span {
        int left;
        int right;
    };

    // No early return: the rows of a ring are worked out together, and with no branch to
    // predict the processor overlaps their square roots. `Cut` keeps the columns of a ring that
    // may reach past the image's sides between -1 and `width`, so that every index stays small.
    template <bool Cut> [[gnu::always_inline]] Span span(int y) const
    {
        const double v = y - fy_;
        const double vv = v * v;
        const double reach = std::sqrt(std::max(limit_ - vv, 0.0));
        // Inside are the columns strictly between these two.
        double from = fx_ - reach;
        double to = fx_ + reach;
        if constexpr (Cut) {
            from = std::clamp(from, -3.0, width_ + 3.0);
            to = std::clamp(to, -3.0, width_ + 3.0);
        }
        const int left = floorOf(from) + 1;
        const int right = floorOf(to);
        if constexpr (Cut) {
            return {std::max(left, -1), std::min(right, width_)};
        } else {
            return {left, right};
        }
    }

    // The row nearest the centre, which is the disk's widest.
    int widestRow() const { return floorOf(fy_ + 0.5); }
    // The disk's bounding box, in the coordinates of pixel centres.
    double left() const { return fx_ - std::sqrt(limit_); }
    double right() const { return fx_ + std::sqrt(limit_); }
    double top() const { return fy_ - std::sqrt(limit_); }
    double bottom() const { return fy_ + std::sqrt(limit_); }

private:
    static double square(double value) { return value * value; }
    // For values of -3 or more, where truncating after a shift is floor, without a call.
    static int floorOf(double value) { return static_cast<int>(value + 4.0) - 4; }

    double fx_;
    double fy_;
    double limit_;
    int width_;
};

// Of the disk, the pixels with a side on a pixel outside it: no step across a side gets from
// inside the ring to outside without landing on one, and in each row it takes only what joins
// the row's ends to its neighbours'. Cut columns -1 and `width` lie off the image, so cutting
// changes nothing that is drawn.
// Where the ring's pixels of a row end on its left and start on its right: its ends and what
// `covered` leaves. A row of the disk that is empty lies about the centre's column, so an empty
// `covered` leaves the whole row.
inline std::pair<int, int> ringRuns(DiskRows::Span row, DiskRows::Span covered)
{
    return {std::clamp(covered.left - 1, row.left, row.right),
            std::clamp(covered.right + 1, row.left, row.right)};
}

// Most runs are one to three pixels long, and their lengths vary too much from row to row for a
// loop's end to be predicted: those pixels go without one, some twice over.
inline void shortRun(std::uint32_t* line, std::uint32_t pixel, int from, int to)
{
    line[from] = pixel;
    line[std::min(from + 1, to)] = pixel;
    line[std::min(from + 2, to)] = pixel;
    for (int x = from + 3; x <= to; ++x) {
        line[x] = pixel;
    }
}

// Neighbouring rows of a disk nest, so the narrower one is where both cover the row between.
inline DiskRows::Span covering(DiskRows::Span above, DiskRows::Span below)
{
    return above.right - above.left < below.right - below.left ? above : below;
}

// A ring wholly on the image, as nearly every ring is, in batches of rows, each with the row
// above and below it. Its box is its first and last rows, and the ends of its widest.
PixelBox thinRingOnTheImage(const PixelRows& rows, std::uint32_t pixel, const DiskRows& disk,
                            int first, int last)
{
    PixelBox written{0, std::numeric_limits<int>::max(), -1, std::numeric_limits<int>::min()};
    constexpr int batch = 64;
    DiskRows::Span spans[batch + 2];
    for (int start = first; start <= last; start += batch) {
        const int count = std::min(batch, last - start + 1);
        for (int i = 0; i < count + 2; ++i) {
            spans[i] = disk.span<false>(start - 1 + i);
        }
        for (int i = 1; i <= count; ++i) {
            if (spans[i].left > spans[i].right) {
                continue;
            }
            const int y = start - 1 + i;
            written.top = std::min(written.top, y);
            written.bottom = y;
            std::uint32_t* line = rows.pixels + static_cast<std::ptrdiff_t>(y) * rows.stride;
            const auto [leftEnd, rightStart] =
                ringRuns(spans[i], covering(spans[i - 1], spans[i + 1]));
            shortRun(line, pixel, spans[i].left, leftEnd);
            shortRun(line, pixel, rightStart, spans[i].right);
        }
    }
    if (written.top <= written.bottom) {
        const DiskRows::Span widest = disk.span<false>(disk.widestRow());
        written.left = widest.left;
        written.right = widest.right;
    }
    return written;
}

// A ring cut by the image's sides: the same rows, with each run cut to the image.
PixelBox thinRingCut(const PixelRows& rows, std::uint32_t pixel, const DiskRows& disk, int first,
                     int last)
{
    PixelBox written{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
                     std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
    DiskRows::Span above = disk.span<true>(first - 1);
    DiskRows::Span row = disk.span<true>(first);
    for (int y = first; y <= last; ++y) {
        const DiskRows::Span below = disk.span<true>(y + 1);
        if (row.left <= row.right) {
            std::uint32_t* line = rows.pixels + static_cast<std::ptrdiff_t>(y) * rows.stride;
            const auto [leftEnd, rightStart] = ringRuns(row, covering(above, below));
            for (const auto& [from, to] : {std::pair{row.left, leftEnd}, {rightStart, row.right}}) {
                const int left = std::max(from, 0);
                const int right = std::min(to, rows.width - 1);
                if (left <= right) {
                    std::fill(line + left, line + right + 1, pixel);
                    written = {std::min(written.left, left), std::min(written.top, y),
                               std::max(written.right, right), y};
                }
            }
        }
        above = row;
        row = below;
    }
    return written;
}

PixelBox thinRing(const PixelRows& rows, std::uint32_t pixel, double cx, double cy, double r)
{
    const DiskRows disk(cx, cy, r, rows.width);
    const int first = clampedIndex(std::floor(disk.top()), 0, rows.height);
    const int last = clampedIndex(std::ceil(disk.bottom()), -1, rows.height - 1);
    const bool onTheImage = disk.left() >= 1.0 && disk.right() <= rows.width - 2.0
                            && disk.top() >= 1.0 && disk.bottom() <= rows.height - 2.0;
    return onTheImage ? thinRingOnTheImage(rows, pixel, disk, first, last)
                      : thinRingCut(rows, pixel, disk, first, last);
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

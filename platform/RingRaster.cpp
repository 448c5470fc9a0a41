#include "RingRaster.h"

#include <algorithm>
#include <cmath>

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

    // Plots the pixel that contains (x, y). Past the check both are non-negative, where
    // truncation is floor, and far cheaper than std::floor without SSE4.1.
    void plot(double x, double y)
    {
        if (x >= 0.0 && y >= 0.0 && x < rows_.width && y < rows_.height) {
            const auto column = static_cast<int>(x);
            const auto row = static_cast<int>(y);
            rows_.pixels[static_cast<std::ptrdiff_t>(row) * rows_.stride + column] = pixel_;
            include(column, column, row);
        }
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
    void include(int left, int right, int row)
    {
        if (written_.isEmpty()) {
            written_ = {left, row, right, row};
            return;
        }
        written_.left = std::min(written_.left, left);
        written_.right = std::max(written_.right, right);
        written_.top = std::min(written_.top, row);
        written_.bottom = std::max(written_.bottom, row);
    }

    const PixelRows& rows_;
    std::uint32_t pixel_;
    PixelBox written_;
};

// One pixel per column where the outline runs flatter than 45 degrees, one per row where it
// runs steeper: the pixels the outline passes through, joined corner to corner.
void thinRing(Plotter& plotter, double cx, double cy, double r)
{
    const double diagonal = r / std::sqrt(2.0);
    const double first = std::ceil(cx - diagonal - 0.5);
    const double last = std::floor(cx + diagonal - 0.5);
    for (double x = first; x <= last; ++x) {
        const double dx = x + 0.5 - cx;
        const double dy = std::sqrt(std::max(0.0, r * r - dx * dx));
        plotter.plot(x, cy - dy);
        plotter.plot(x, cy + dy);
    }
    const double top = std::ceil(cy - diagonal - 0.5);
    const double bottom = std::floor(cy + diagonal - 0.5);
    for (double y = top; y <= bottom; ++y) {
        const double dy = y + 0.5 - cy;
        const double dx = std::sqrt(std::max(0.0, r * r - dy * dy));
        plotter.plot(cx - dx, y);
        plotter.plot(cx + dx, y);
    }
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
    Plotter plotter(rows, pixel);
    if (penWidth <= 1.0) {
        thinRing(plotter, centreX, centreY, radius);
    } else {
        wideRing(plotter, centreX, centreY, radius, penWidth);
    }
    return plotter.written();
}

} // namespace kvarnel

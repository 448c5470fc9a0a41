#include "RingRaster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvarnel {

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

    bool isEmpty() const { return left > right; }
};

// The ring's colour in blocks of one, two and four pixels. Meant to live in a local whose address
// never leaves the function: a store of a pixel could otherwise change it as far as the compiler
// knows.
class Ink {
public:
    explicit Ink(std::uint32_t pixel) : pixel_(pixel), pair_(pixel * 0x1'0000'0001u) {}

    // Any run of a pixel or more: its ends, then two pixels a store between them, for nearly
    // every run of a ring is a pixel or two.
    void run(std::uint32_t* first, std::uint32_t* last) const
    {
        *first = pixel_;
        *last = pixel_;
        for (std::uint32_t* at = first + 1; at < last; at += 2) {
            std::memcpy(at, &pair_, sizeof pair_);
        }
    }

    // A run that may be long, a wide ring's top or bottom: blocks of four, the last of them
    // ending the run, where it holds four or more.
    void longRun(std::uint32_t* first, std::uint32_t* last) const
    {
        if (last - first < 3) {
            run(first, last);
            return;
        }
        for (std::uint32_t* at = first; at < last - 3; at += 4) {
            block<4>(at);
        }
        block<4>(last - 3);
    }

    // A run known to hold from K to 2K pixels: a block of K at each end, with no test at all.
    template <int K> void shortRun(std::uint32_t* first, std::uint32_t* last) const
    {
        block<K>(first);
        block<K>(last - (K - 1));
    }

    void pixel(std::uint32_t* at) const { *at = pixel_; }

private:
    template <int K> void block(std::uint32_t* at) const
    {
        if constexpr (K == 1) {
            *at = pixel_;
        } else if constexpr (K == 2) {
            std::memcpy(at, &pair_, sizeof pair_);
        } else {
            static_assert(K == 4);
            std::memcpy(at, &pair_, sizeof pair_);
            std::memcpy(at + 2, &pair_, sizeof pair_);
        }
    }

    std::uint32_t pixel_;
    std::uint64_t pair_;
};

// The ring's centre and rows, in the coordinates of pixel centres, and the rows of the image it
// can reach.
struct Placed {
    double x;
    double y;
    Span rows;
};

// A pixel count no ring can reach, for a bound that is never met.
constexpr double never = std::numeric_limits<double>::infinity();
// How far a bound on a row's distance from the centre is moved to the safe side, for the
// rounding of the row's own arithmetic: a millionth, where that rounding is some 1e-12 of a pixel.
constexpr double margin = 1e-6;

// Whether every row's distance from the centre row comes out exactly, so that it is the same
// however it is reached (a step at a time, or afresh): the centre's row position a multiple of
// 2^-30, and every row within 2^22 of 0, so that a distance never needs more than 52 bits.
bool rowsExact(double y, Span rows)
{
    constexpr double limit = 0x1p22;
    const double scaled = y * 0x1p30;
    return std::abs(y) < limit && static_cast<double>(rows.right) < limit
           && scaled == static_cast<double>(static_cast<long long>(scaled));
}

// Writes runs of pixels and keeps the box of what it wrote, for rings the fast paths below do not
// take. `Cut` clips each run to the image, which a ring wholly on it does without.
template <bool Cut> class Writer {
public:
    Writer(const PixelRows& image, std::uint32_t pixel)
        : pixels_(image.pixels), stride_(image.stride), lastColumn_(image.width - 1), ink_(pixel)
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
        ink_.run(line + left, line + right);
        columns_ = {std::min(columns_.left, left), std::max(columns_.right, right)};
        rows_ = {std::min(rows_.left, y), std::max(rows_.right, y)};
    }

    // The columns of `outer` in row y that `hole` leaves.
    void runs(Index y, Span outer, Span hole)
    {
        if (hole.isEmpty()) {
            run(y, outer.left, outer.right);
        } else {
            run(y, outer.left, hole.left - 1);
            run(y, hole.right + 1, outer.right);
        }
    }

    PixelBox written() const
    {
        return rows_.isEmpty()
                   ? PixelBox{}
                   : PixelBox{static_cast<int>(columns_.left), static_cast<int>(rows_.left),
                              static_cast<int>(columns_.right), static_cast<int>(rows_.right)};
    }

private:
    std::uint32_t* pixels_;
    std::ptrdiff_t stride_;
    Index lastColumn_;
    Ink ink_;
    // Inside out, so that the first run sets them.
    Span columns_{std::numeric_limits<Index>::max(), std::numeric_limits<Index>::min()};
    Span rows_{std::numeric_limits<Index>::max(), std::numeric_limits<Index>::min()};
};

// The disk of pixel centres less than half a pixel beyond the circle, row by row: in a row v from
// the centre, the columns less than sqrt(R^2 - v^2) from it, and at the right end one exactly that
// far, as the square root rounds. Uncut, both ends lie right of column 0, where truncating is
// flooring.
template <bool Cut> struct Disk {
    double x;
    double squared;

    double reach(double v) const
    {
        // Known positive, the square root needs no check for errno.
        const double rest = squared - v * v;
        return rest > 0.0 ? std::sqrt(rest) : 0.0;
    }

    Span span(double v) const
    {
        const double r = reach(v);
        if constexpr (Cut) {
            return {floorToInt(x - r) + 1, floorToInt(x + r)};
        } else {
            return {static_cast<Index>(x - r) + 1, static_cast<Index>(x + r)};
        }
    }
};

// A one-pixel ring: of the disk, the pixels beside one outside it. Rows nest, so the ring made of
// them is closed and thin whatever the rounding. In a row above the centre row the ring holds the
// row's ends and the columns past the ends of the row above, and below it likewise; the centre
// row, the widest, has narrower rows on both sides.
//
// This is the path for rings an edge cuts and for the few others the fast path below leaves: two
// halves, each walked from its end row towards the centre row, which both take.
template <bool Cut>
[[gnu::noinline]] PixelBox thinRing(const PixelRows& image, std::uint32_t pixel, Placed at, double radius)
{
    const Disk<Cut> disk{at.x, (radius + 0.5) * (radius + 0.5)};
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
        Index y = half.from;
        double v = static_cast<double>(y) - at.y;
        Span outer = disk.span(v - half.step);
        for (; half.count > 0; --half.count, y += half.step, v += half.step) {
            const Span row = disk.span(v);
            if (outer.isEmpty()) {
                writer.run(y, row.left, row.right);
            } else if (!row.isEmpty()) {
                writer.run(y, row.left, std::max(outer.left - 1, row.left));
                writer.run(y, std::min(outer.right + 1, row.right), row.right);
            }
            outer = row;
        }
    }
    return writer.written();
}

// Two doubles worked on at once: a row and the next, or a row above the centre and one below.
// SSE2, which every x86-64 has, takes both in one instruction; elsewhere they go one by one, to
// the same results.
#if defined(__SSE2__)
class Two {
public:
    Two(double first, double second) : d_(_mm_set_pd(second, first)) {}
    explicit Two(double both) : d_(_mm_set1_pd(both)) {}

    friend Two operator+(Two a, Two b) { return Two(_mm_add_pd(a.d_, b.d_)); }
    friend Two operator-(Two a, Two b) { return Two(_mm_sub_pd(a.d_, b.d_)); }
    friend Two operator*(Two a, Two b) { return Two(_mm_mul_pd(a.d_, b.d_)); }
    friend Two sqrt(Two a) { return Two(_mm_sqrt_pd(a.d_)); }
    friend Two atLeastZero(Two a) { return Two(_mm_max_pd(a.d_, _mm_setzero_pd())); }

    // Both truncated towards zero; for values from 0 to 2^31.
    void truncate(Index& first, Index& second) const
    {
        const auto both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_cvttpd_epi32(d_)));
        first = static_cast<Index>(both & 0xFFFF'FFFFu);
        second = static_cast<Index>(both >> 32);
    }

    // Both rounded up; for values from 0 to 2^31.
    void roundUp(Index& first, Index& second) const
    {
        const __m128i truncated = _mm_cvttpd_epi32(d_);
        // All ones, that is -1, where truncating took something off.
        const __m128d below = _mm_cmplt_pd(_mm_cvtepi32_pd(truncated), d_);
        const __m128i up = _mm_shuffle_epi32(_mm_castpd_si128(below), 0b1000);
        const auto both =
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_sub_epi32(truncated, up)));
        first = static_cast<Index>(both & 0xFFFF'FFFFu);
        second = static_cast<Index>(both >> 32);
    }

private:
    explicit Two(__m128d d) : d_(d) {}

    __m128d d_;
};
#else
class Two {
public:
    Two(double first, double second) : a_(first), b_(second) {}
    explicit Two(double both) : a_(both), b_(both) {}

    friend Two operator+(Two a, Two b) { return {a.a_ + b.a_, a.b_ + b.b_}; }
    friend Two operator-(Two a, Two b) { return {a.a_ - b.a_, a.b_ - b.b_}; }
    friend Two operator*(Two a, Two b) { return {a.a_ * b.a_, a.b_ * b.b_}; }
    friend Two sqrt(Two a) { return {std::sqrt(a.a_), std::sqrt(a.b_)}; }
    friend Two atLeastZero(Two a) { return {std::max(a.a_, 0.0), std::max(a.b_, 0.0)}; }

    void truncate(Index& first, Index& second) const
    {
        first = static_cast<Index>(a_);
        second = static_cast<Index>(b_);
    }

    void roundUp(Index& first, Index& second) const
    {
        first = ceilToInt(a_);
        second = ceilToInt(b_);
    }

private:
    double a_;
    double b_;
};
#endif

// Both runs of a row of a one-pixel ring against the row next to it further out: its span from
// left + 1 to right, the other's from outerLeft + 1 to outerRight.
[[gnu::always_inline]] inline void againstOuter(const Ink& ink, std::uint32_t* line, Index left,
                                                Index right, Index outerLeft, Index outerRight)
{
    const auto leftRun = static_cast<std::size_t>(outerLeft - left);
    const auto rightRun = static_cast<std::size_t>(right - outerRight);
    if (((leftRun - 2) | (rightRun - 2)) <= 2) {
        ink.shortRun<2>(line + left + 1, line + outerLeft);
        ink.shortRun<2>(line + outerRight + 1, line + right);
    } else {
        ink.run(line + left + 1, line + std::max(outerLeft, left + 1));
        ink.run(line + std::min(outerRight + 1, right), line + right);
    }
}

// The bounds of a one-pixel ring's rows, from its radius alone. With a the distance of a row from
// the centre row and b = a + 1 that of the next row out, a row reaches R(a) = sqrt(S - a^2) from
// the centre, at least c further than the next where 2b - 1 - c^2 >= 2c R(b), which holds from
// b = (1 + sqrt(c^2 (4S / (1 + c^2) - 1))) / 2 on; for c = 1, where a^2 + b^2 = S. Each bound is
// moved to its safe side by the margin.
struct ThinBounds {
    double radius = -1.0;
    double squared = 0.0;
    // Nearer than this a row's runs are its ends alone.
    double ends = 0.0;
    // Between these a row's runs are a pixel or two long.
    double pairsFrom = 0.0;
    double pairsTo = 0.0;
};

// The last radius's bounds are kept, for each thread that strokes rings: the program's rings all
// have the one radius, and the bounds take three square roots.
const ThinBounds& thinBounds(double radius)
{
    thread_local ThinBounds kept;
    if (kept.radius != radius) {
        const double squared = (radius + 0.5) * (radius + 0.5);
        const auto from = [&](double c) {
            return (std::sqrt(c * c * (4.0 * squared / (1.0 + c * c) - 1.0)) - 1.0) / 2.0;
        };
        const double one = from(1.0);
        // Past this the next row out holds nothing. Where c = 2 is never reached, any bound will
        // do.
        const double pairsTo = std::min(from(2.0), std::sqrt(squared) - 1.0) * (1.0 - margin);
        kept = {radius, squared, one * (1.0 - margin), one * (1.0 + margin), pairsTo};
    }
    return kept;
}

// The rows of a one-pixel ring that lies wholly on the image, from `first` to `last`, both past
// the disk. They are written from both ends in, a row of the top half beside one of the bottom
// half, each against the row next to it further out:
// - Nearer than about 0.7 of the radius, a row reaches less than a pixel past the next row out
//   on each side, so the ring there is the row's two ends: two stores.
// - From there to c = 2 a row reaches one or two pixels past the next one out on each side, and
//   each of its runs is a pixel at each end: four stores.
// - The rest, the few rows nearest the top and bottom and any row too near a bound to tell, take
//   a test of their runs' lengths.
[[gnu::noinline]] PixelBox thinRingOnImage(const PixelRows& image, double x, double y0,
                                           double radius, Index first, Index last,
                                           std::uint32_t pixel)
{
    if (radius < 2.0 || !rowsExact(y0, {first, last})) {
        return thinRing<false>(image, pixel, {x, y0, {first, last}}, radius);
    }
    const ThinBounds& bounds = thinBounds(radius);
    const double squared = bounds.squared;
    // Row first + k of the top half lies `above - k` from the centre row, row last - k of the
    // bottom half `below - k`; the k from which the row is of each kind, in both halves.
    const double above = y0 - static_cast<double>(first);
    const double below = static_cast<double>(last) - y0;
    const double further = std::max(above, below);
    const auto fromK = [](double distance, double bound) __attribute__((always_inline)) {
        return static_cast<Index>(distance - bound) + 1;
    };
    const Index pairsK = fromK(further, bounds.pairsTo);
    const Index gapK = fromK(std::min(above, below), bounds.pairsFrom);
    const Index endsK = fromK(further, bounds.ends);
    // The two halves meet in the middle; an even count leaves a row between them.
    const Index meet = (last - first + 1) / 2;

    const Ink ink(pixel);
    const std::ptrdiff_t stride = image.stride;
    std::uint32_t* upper = image.pixels + (first + 1) * stride;
    std::uint32_t* lower = image.pixels + (last - 1) * stride;
    const Two xs(x);
    const Two s(squared);
    Two v(1.0 - above, below - 1.0);
    const Two inwards(1.0, -1.0);
    Span upperRow{};
    Span lowerRow{};
    // Past the rows next to the end rows, every row lies a pixel or more inside the circle, and
    // no square root's argument needs to be kept from going below zero.
    const auto spans = [&](Two rest) __attribute__((always_inline)) {
        const Two reach = sqrt(rest);
        (xs - reach).truncate(upperRow.left, lowerRow.left);
        (xs + reach).truncate(upperRow.right, lowerRow.right);
    };
    // The end rows hold nothing, and their spans' ends [c + 1, c] bound the whole of the rows
    // next to them, which may hold nothing too; the rows further in always hold pixels.
    spans(atLeastZero(s - v * v));
    Index top = first + 1;
    Index bottom = last - 1;
    {
        const auto centre = static_cast<Index>(x);
        if (upperRow.left < upperRow.right) {
            againstOuter(ink, upper, upperRow.left, upperRow.right, centre, centre);
        } else {
            ++top;
        }
        if (lowerRow.left < lowerRow.right) {
            againstOuter(ink, lower, lowerRow.left, lowerRow.right, centre, centre);
        } else {
            --bottom;
        }
    }
    Span above0 = upperRow;
    Span below0 = lowerRow;
    Index k = 2;
    const auto step = [&]() __attribute__((always_inline)) {
        v = v + inwards;
        upper += stride;
        lower -= stride;
        spans(s - v * v);
    };
    const auto general = [&]() __attribute__((always_inline)) {
        step();
        againstOuter(ink, upper, upperRow.left, upperRow.right, above0.left, above0.right);
        againstOuter(ink, lower, lowerRow.left, lowerRow.right, below0.left, below0.right);
        above0 = upperRow;
        below0 = lowerRow;
    };
    for (; k < pairsK; ++k) {
        general();
    }
    for (; k < gapK; ++k) {
        step();
        ink.shortRun<1>(upper + upperRow.left + 1, upper + above0.left);
        ink.shortRun<1>(upper + above0.right + 1, upper + upperRow.right);
        ink.shortRun<1>(lower + lowerRow.left + 1, lower + below0.left);
        ink.shortRun<1>(lower + below0.right + 1, lower + lowerRow.right);
        above0 = upperRow;
        below0 = lowerRow;
    }
    for (; k < endsK; ++k) {
        general();
    }
    for (; k < meet; ++k) {
        step();
        ink.pixel(upper + upperRow.left + 1);
        ink.pixel(upper + upperRow.right);
        ink.pixel(lower + lowerRow.left + 1);
        ink.pixel(lower + lowerRow.right);
    }
    const Disk<false> disk{x, squared};
    if (2 * meet == last - first) {
        std::uint32_t* const line = upper + stride;
        const Span row = disk.span(static_cast<double>(first + meet) - y0);
        ink.pixel(line + row.left);
        ink.pixel(line + row.right);
    }
    const Span widest = disk.span(static_cast<double>(floorToInt(y0 + 0.5)) - y0);
    return {static_cast<int>(widest.left), static_cast<int>(top), static_cast<int>(widest.right),
            static_cast<int>(bottom)};
}

// A wider pen: the pixels whose centres lie within half its width of the circle.
template <bool Cut>
[[gnu::noinline]] PixelBox wideRing(const PixelRows& image, std::uint32_t pixel, Placed at, double radius, double pen)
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

// The bounds of a wide ring's rows, from its radius and pen alone: the squares of the outer and
// inner circles' radii, and for each K of 1, 2 and 4 the distances from the centre row between
// which a row's runs are from K to 2K pixels long (w = R - H between K and 2K, where w reaches c
// at a^2 = H0^2 - ((R0^2 - H0^2 - c^2) / (2c))^2), each moved to its safe side by the margin.
struct WideBounds {
    struct Band {
        double from;
        double to;
    };
    double radius = -1.0;
    double pen = -1.0;
    double outerSquared = 0.0;
    double innerSquared = 0.0;
    Band ones{never, 0.0};
    Band twos{never, 0.0};
    Band fours{never, 0.0};
};

// The last radius's and pen's bounds are kept, for each thread that strokes rings, as
// thinBounds keeps its.
const WideBounds& wideBounds(double radius, double pen)
{
    thread_local WideBounds kept;
    if (kept.radius != radius || kept.pen != pen) {
        const double outer = radius + pen / 2.0;
        const double inner = radius - pen / 2.0;
        const double outerSquared = outer * outer;
        const double innerSquared = inner * inner;
        // Nearer than this a row crosses the hole.
        const double hole = std::sqrt(innerSquared) * (1.0 - margin);
        const auto wideAt = [&](double c) {
            const double t = (outerSquared - innerSquared - c * c) / (2.0 * c);
            return t < 0.0 ? never : std::sqrt(std::max(0.0, innerSquared - t * t));
        };
        // No row's runs are shorter than the pen.
        const auto band = [&](double k) {
            return 2.0 * k <= pen ? WideBounds::Band{never, 0.0}
                                  : WideBounds::Band{wideAt(k * (1.0 + margin)),
                                                     std::min(wideAt(2.0 * k * (1.0 - margin)), hole)};
        };
        kept = {radius, pen, outerSquared, innerSquared, band(1.0), band(2.0), band(4.0)};
    }
    return kept;
}

// The rows of a ring of a wider pen that lies wholly on the image, from `first` to `last`, a row
// of the top half beside one of the bottom half from both ends in. A row through the hole holds
// two runs, [ceil(x - R), floor(x - H)] and [ceil(x + H), floor(x + R)], for the reaches R and H
// of the outer and inner circles; each is as long as the ring is wide there, w = R - H, at least
// the pen and growing away from the centre row. Where w lies between K and 2K, for K of 1, 2 or
// 4, each run is a block of K pixels at each end; w reaches c at
// a^2 = H0^2 - ((R0^2 - H0^2 - c^2) / (2c))^2. The rest go as the general path writes them.
[[gnu::noinline]] PixelBox wideRingOnImage(const PixelRows& image, double x, double y0,
                                           double radius, double pen, Index first, Index last,
                                           std::uint32_t pixel)
{
    if (radius - pen / 2.0 <= 0.0 || !rowsExact(y0, {first, last})) {
        return wideRing<false>(image, pixel, {x, y0, {first, last}}, radius, pen);
    }
    const WideBounds& bounds = wideBounds(radius, pen);
    const double outerSquared = bounds.outerSquared;
    const double innerSquared = bounds.innerSquared;
    // Row first + k of the top half lies `above - k` from the centre row, row last - k of the
    // bottom half `below - k`: the k from which both rows are nearer than a band's end, and from
    // which one is nearer than its start.
    const double above = y0 - static_cast<double>(first);
    const double below = static_cast<double>(last) - y0;
    const double further = std::max(above, below);
    const double nearer = std::min(above, below);
    struct Band {
        Index from;
        Index to;
    };
    const auto band = [&](const WideBounds::Band& b) __attribute__((always_inline)) {
        return Band{static_cast<Index>(std::max(further - b.to, 0.0)) + 1,
                    b.from > nearer ? 0 : static_cast<Index>(nearer - b.from) + 1};
    };
    const Band fours = band(bounds.fours);
    const Band twos = band(bounds.twos);
    const Band ones = band(bounds.ones);
    const Index meet = (last - first + 1) / 2;

    const Ink ink(pixel);
    const std::ptrdiff_t stride = image.stride;
    const auto within = [&](double v) __attribute__((always_inline)) {
        const double reach = std::sqrt(outerSquared - v * v);
        return Span{ceilToInt(x - reach), static_cast<Index>(x + reach)};
    };
    // A row as the general path writes it.
    const auto general = [&](std::uint32_t* line, double v) __attribute__((always_inline)) {
        if (v * v > outerSquared) {
            return;
        }
        const Span w = within(v);
        if (v * v >= innerSquared) {
            if (!w.isEmpty()) {
                ink.longRun(line + w.left, line + w.right);
            }
            return;
        }
        const double h = std::sqrt(innerSquared - v * v);
        const Span gap{static_cast<Index>(x - h) + 1, ceilToInt(x + h) - 1};
        if (gap.isEmpty()) {
            ink.run(line + w.left, line + w.right);
        } else {
            ink.run(line + w.left, line + gap.left - 1);
            ink.run(line + gap.right + 1, line + w.right);
        }
    };
    std::uint32_t* upper = image.pixels + first * stride;
    std::uint32_t* lower = image.pixels + last * stride;
    Index k = 0;
    const auto generals = [&](Index to) __attribute__((always_inline)) {
        for (; k < to; ++k, upper += stride, lower -= stride) {
            general(upper, static_cast<double>(k) - above);
            general(lower, below - static_cast<double>(k));
        }
    };
    const Two xs(x);
    const Two outers(outerSquared);
    const Two inners(innerSquared);
    const auto blocks = [&]<int K>(Index to) __attribute__((always_inline)) {
        Two v(static_cast<double>(k) - above, below - static_cast<double>(k));
        const Two inwards(1.0, -1.0);
        for (; k < to; ++k, upper += stride, lower -= stride, v = v + inwards) {
            const Two squares = v * v;
            const Two reach = sqrt(outers - squares);
            const Two h = sqrt(inners - squares);
            Index upperFrom = 0;
            Index lowerFrom = 0;
            (xs - reach).roundUp(upperFrom, lowerFrom);
            Index upperTo = 0;
            Index lowerTo = 0;
            (xs - h).truncate(upperTo, lowerTo);
            ink.shortRun<K>(upper + upperFrom, upper + upperTo);
            ink.shortRun<K>(lower + lowerFrom, lower + lowerTo);
            (xs + h).roundUp(upperFrom, lowerFrom);
            (xs + reach).truncate(upperTo, lowerTo);
            ink.shortRun<K>(upper + upperFrom, upper + upperTo);
            ink.shortRun<K>(lower + lowerFrom, lower + lowerTo);
        }
    };
    generals(fours.from);
    blocks.template operator()<4>(fours.to);
    generals(twos.from);
    blocks.template operator()<2>(twos.to);
    generals(ones.from);
    blocks.template operator()<1>(ones.to);
    generals(meet);
    if (2 * meet == last - first) {
        general(upper, static_cast<double>(k) - above);
    }
    // The rows that hold pixels: the end row and the one next to it may hold none, the next
    // always holds some.
    const auto holds = [&](double v) __attribute__((always_inline)) {
        return v * v <= outerSquared && !within(v).isEmpty();
    };
    const Index top = holds(-above) ? first : holds(1.0 - above) ? first + 1 : first + 2;
    const Index bottom = holds(below) ? last : holds(below - 1.0) ? last - 1 : last - 2;
    const Span widest = within(static_cast<double>(floorToInt(y0 + 0.5)) - y0);
    return {static_cast<int>(widest.left), static_cast<int>(top), static_cast<int>(widest.right),
            static_cast<int>(bottom)};
}

} // namespace

PixelBox strokeRing(const PixelRows& rows, double centreX, double centreY, double radius,
                    double penWidth, std::uint32_t pixel)
{
    // Past this, a ring's columns would no longer fit in an int.
    constexpr double largest = 1 << 28;
    const double x = centreX - 0.5;
    const double y = centreY - 0.5;
    // Every row and column that the ring can reach, and perhaps one more at each end.
    const double extent = radius + std::max(0.5, penWidth / 2.0);
    // Nearly every ring lies wholly on the image, with a column clear of the left edge, which a
    // square root rounded up cannot cross; NaN and infinities fail these too.
    if (x - extent >= 1.0 && x + extent <= rows.width - 1 && y - extent >= 0.0
        && y + extent <= rows.height - 1 && radius >= 0.0 && penWidth >= 0.0
        && radius + penWidth <= largest) {
        if (penWidth <= 1.0) {
            return thinRingOnImage(rows, x, y, radius, static_cast<Index>(y - extent),
                                   ceilToInt(y + extent), pixel);
        }
        return wideRingOnImage(rows, x, y, radius, penWidth, static_cast<Index>(y - extent),
                               ceilToInt(y + extent), pixel);
    }
    const double reach = radius + penWidth;
    const bool touches = std::isfinite(centreX) && std::isfinite(centreY) && reach <= largest
                         && centreX + reach >= 0.0 && centreX - reach <= rows.width
                         && centreY + reach >= 0.0 && centreY - reach <= rows.height;
    // A negative pen would let a radius past the limit, and no pen is thinner than none.
    if (!touches || radius < 0.0 || !(penWidth >= 0.0)) {
        return {};
    }
    const Placed at{x,
                    y,
                    {std::max(floorToInt(y - extent), Index{0}),
                     std::min(ceilToInt(y + extent), Index{rows.height - 1})}};
    const bool cut = floorToInt(x - extent) < 1 || ceilToInt(x + extent) >= rows.width;
    if (penWidth <= 1.0) {
        return cut ? thinRing<true>(rows, pixel, at, radius)
                   : thinRing<false>(rows, pixel, at, radius);
    }
    return cut ? wideRing<true>(rows, pixel, at, radius, penWidth)
               : wideRing<false>(rows, pixel, at, radius, penWidth);
}

} // namespace kvarnel

// The raster against the one it replaced, over a million rings: the pixels written and the box
// returned must be the same in every one. The rings are the program's own at the pixel ratios a
// screen may have, with its float coordinates; rings of any radius and pen at centres anywhere
// within a pixel; whole and half-pixel centres with whole and half radii, where a pixel centre
// can fall exactly on an edge; and rings cut by every edge of images of many sizes and strides.
// KVARNEL_RINGS sets how many, for a longer hunt.
#include "ReferenceRingRaster.h"
#include "RingRaster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t background = 0xFFFFFFFFu;
constexpr std::uint32_t ink = 0xFF00FF00u;

struct Ring {
    int width;
    int height;
    int stride;
    double cx;
    double cy;
    double radius;
    double pen;
};

std::string describe(const Ring& r)
{
    std::ostringstream out;
    out.precision(17);
    out << "ring at " << r.cx << "," << r.cy << " radius " << r.radius << " pen " << r.pen
        << " in " << r.width << "x" << r.height << " (stride " << r.stride << ")";
    return out.str();
}

class Rings {
public:
    Ring next()
    {
        Ring r{};
        const double kind = uniform(0, 1);
        if (kind < 0.4) {
            programRing(r);
        } else if (kind < 0.7) {
            anyRing(r);
        } else if (kind < 0.85) {
            gridRing(r);
        } else {
            anyRing(r);
            // Across an edge, or just off it.
            sizeImage(r, 1, 160);
            const double reach = r.radius + r.pen;
            r.cx = uniform(-reach - 3, r.width + reach + 3);
            r.cy = uniform(-reach - 3, r.height + reach + 3);
        }
        r.stride = r.width + (uniform(0, 1) < 0.3 ? static_cast<int>(uniform(1, 9)) : 0);
        return r;
    }

private:
    double uniform(double low, double high)
    {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }

    int pick(int count) { return static_cast<int>(uniform(0, count)) % count; }

    // Wide enough for the ring most of the time, so that the paths for rings no edge cuts run.
    void sizeImage(Ring& r, int low, int high)
    {
        const int need = static_cast<int>(2 * (r.radius + r.pen)) + 4;
        if (uniform(0, 1) < 0.7) {
            low = std::max(low, need);
            high = std::max(high, low + 40);
        }
        r.width = static_cast<int>(uniform(low, high));
        r.height = static_cast<int>(uniform(low, high));
    }

    void placeInside(Ring& r, double offX, double offY)
    {
        const double reach = r.radius + std::max(0.5, r.pen / 2) + 1.5;
        const auto across = [&](int side, double off) {
            return side > 2 * reach ? std::floor(uniform(reach, side - reach)) + off
                                    : uniform(-reach, side + reach);
        };
        r.cx = across(r.width, offX);
        r.cy = across(r.height, offY);
    }

    // As the canvas strokes one: float twips to float pixels, scaled by the ratio in double.
    void programRing(Ring& r)
    {
        static const double ratios[] = {1.0, 1.0, 1.0, 1.25, 1.5, 1.75, 2.0, 2.0, 2.25, 2.5, 3.0};
        const double ratio = uniform(0, 1) < 0.9 ? ratios[pick(std::size(ratios))]
                                                 : uniform(0.5, 3.5);
        const float radius = 200.0f / 15.0f;
        r.radius = radius * ratio;
        r.pen = 1.0 * ratio;
        sizeImage(r, 1, 200);
        const auto logical = [&](int side) {
            const auto twips = static_cast<float>(uniform(-20, side / ratio + 20) * 15.0);
            return (twips / 15.0f) * ratio;
        };
        r.cx = logical(r.width);
        r.cy = logical(r.height);
    }

    void anyRing(Ring& r)
    {
        static const double pens[] = {0.0, 0.5, 0.99, 1.0, 1.0, 1.01, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
        r.radius = uniform(0, 1) < 0.1 ? uniform(0, 3) : uniform(0, 45);
        r.pen = uniform(0, 1) < 0.8 ? pens[pick(std::size(pens))] : uniform(0, 5);
        sizeImage(r, 1, 200);
        placeInside(r, uniform(0, 1), uniform(0, 1));
    }

    // Whole and half radii about whole and half-pixel centres: pixel centres on the edges.
    void gridRing(Ring& r)
    {
        static const double pens[] = {1.0, 1.0, 1.5, 2.0, 3.0, 0.5};
        r.radius = std::floor(uniform(0, 60)) / 2;
        r.pen = pens[pick(std::size(pens))];
        sizeImage(r, 1, 200);
        placeInside(r, pick(2) * 0.5, pick(2) * 0.5);
    }

    std::mt19937_64 random_{20261219};
};

struct Images {
    std::vector<std::uint32_t> reference;
    std::vector<std::uint32_t> tried;

    void clear(std::size_t pixels)
    {
        reference.assign(pixels, background);
        tried.assign(pixels, background);
    }
};

void clearBox(std::vector<std::uint32_t>& pixels, int stride, const kvarnel::PixelBox& box)
{
    for (int y = box.top; y <= box.bottom; ++y) {
        std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * stride + box.left,
                    box.right - box.left + 1, background);
    }
}

TEST(RingRaster, DrawsExactlyWhatTheRasterBeforeItDrew)
{
    const char* asked = std::getenv("KVARNEL_RINGS");
    const long count = asked != nullptr ? std::atol(asked) : 1'000'000;
    Rings rings;
    Images images;
    std::vector<std::uint32_t> blank;
    long different = 0;
    for (long i = 0; i < count; ++i) {
        const Ring r = rings.next();
        const auto pixels = static_cast<std::size_t>(r.stride) * static_cast<std::size_t>(r.height);
        if (images.reference.size() != pixels) {
            images.clear(pixels);
            blank.assign(pixels, background);
        }
        const kvarnel::PixelBox expected =
            kvarnel::reference::strokeRing({images.reference.data(), r.stride, r.width, r.height},
                                           r.cx, r.cy, r.radius, r.pen, ink);
        const kvarnel::PixelBox got = kvarnel::strokeRing(
            {images.tried.data(), r.stride, r.width, r.height}, r.cx, r.cy, r.radius, r.pen, ink);
        const bool sameBox = expected.isEmpty() ? got.isEmpty()
                                                : expected.left == got.left && expected.top == got.top
                                                      && expected.right == got.right
                                                      && expected.bottom == got.bottom;
        if (!sameBox || images.reference != images.tried) {
            if (++different <= 10) {
                ADD_FAILURE() << "ring " << i << ": " << describe(r)
                              << (sameBox ? ", pixels differ" : ", boxes differ");
            }
            images.clear(pixels);
            continue;
        }
        if (!expected.isEmpty()) {
            clearBox(images.reference, r.stride, expected);
            clearBox(images.tried, r.stride, got);
        }
        // Pixels outside the box would have stayed behind.
        if (images.reference != blank) {
            ADD_FAILURE() << "ring " << i << " wrote outside its box: " << describe(r);
            images.clear(pixels);
        }
    }
    EXPECT_EQ(different, 0) << "of " << count << " rings";
}

} // namespace

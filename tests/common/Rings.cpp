#include "Rings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace screen {

namespace {

double distanceToCircle(int x, int y, Point centre, double radius)
{
    // Pixel (x, y) covers [x, x + 1) x [y, y + 1); the pointer sits on a pixel corner.
    return std::abs(std::hypot(x + 0.5 - centre.x, y + 0.5 - centre.y) - radius);
}

} // namespace

std::vector<Point> separatedCentres()
{
    std::vector<Point> points;
    for (int row = 0; row < 9; ++row) {
        for (int column = 0; column < 13; ++column) {
            points.push_back({18 + 30 * column, 18 + 30 * row});
        }
    }
    return points;
}

int changedOnRing(const Snapshot& before, const Snapshot& after, Point centre, double radius)
{
    int changed = 0;
    const int reach = static_cast<int>(radius) + 3;
    for (int y = centre.y - reach; y <= centre.y + reach; ++y) {
        for (int x = centre.x - reach; x <= centre.x + reach; ++x) {
            if (after.contains(x, y) && distanceToCircle(x, y, centre, radius) <= 1.5
                && after.at(x, y) != before.at(x, y)) {
                ++changed;
            }
        }
    }
    return changed;
}

int changedElsewhere(const Snapshot& before, const Snapshot& after,
                     const std::vector<Point>& centres, double radius)
{
    int stray = 0;
    for (int y = 0; y < after.height; ++y) {
        for (int x = 0; x < after.width; ++x) {
            if (after.at(x, y) == before.at(x, y)) {
                continue;
            }
            bool onSomeRing = false;
            for (const Point& c : centres) {
                onSomeRing = onSomeRing || distanceToCircle(x, y, c, radius) <= 2.0;
            }
            stray += onSomeRing ? 0 : 1;
        }
    }
    return stray;
}

std::vector<WrongColour> wrongColours(const Snapshot& after, const std::vector<Point>& centres,
                                      std::size_t first, const golden::Sequence& colours,
                                      std::size_t* checked, double radius)
{
    // The raster leaves a few pixels this close to the circle unplotted where its two passes
    // meet, so the ring's colour is the one most of them show. A later ring reaches at most
    // its pen's width and a pixel past its circle.
    const double on = 0.5 * std::max(1.0, radius / ringRadius);
    const double clear = radius / ringRadius + 1.5;
    std::vector<WrongColour> wrong;
    std::size_t rings = 0;
    const int reach = static_cast<int>(radius) + 2;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        const Point c = centres[i];
        const std::uint32_t expected = colours[first + i].rgb;
        std::map<std::uint32_t, int> seen;
        int exposed = 0;
        for (int y = c.y - reach; y <= c.y + reach; ++y) {
            for (int x = c.x - reach; x <= c.x + reach; ++x) {
                if (!after.contains(x, y) || distanceToCircle(x, y, c, radius) > on) {
                    continue;
                }
                bool covered = false;
                for (std::size_t j = i + 1; j < centres.size() && !covered; ++j) {
                    covered = distanceToCircle(x, y, centres[j], radius) <= clear;
                }
                if (!covered) {
                    ++seen[after.at(x, y)];
                    ++exposed;
                }
            }
        }
        if (exposed == 0) {
            continue;
        }
        ++rings;
        if (2 * seen[expected] <= exposed) {
            const auto most =
                std::max_element(seen.begin(), seen.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            wrong.push_back({first + i, expected, most->first});
        }
    }
    if (checked != nullptr) {
        *checked = rings;
    }
    return wrong;
}

std::string describe(const std::vector<WrongColour>& wrong, std::size_t limit)
{
    std::string text;
    char line[80];
    for (std::size_t i = 0; i < wrong.size() && i < limit; ++i) {
        std::snprintf(line, sizeof line, "ring %zu: expected #%06X, found #%06X; ", wrong[i].ring,
                      wrong[i].expected, wrong[i].found);
        text += line;
    }
    if (wrong.size() > limit) {
        text += "and " + std::to_string(wrong.size() - limit) + " more";
    }
    return text;
}

} // namespace screen

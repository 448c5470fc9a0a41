/*
 * Compares pixel snapshots with ideal circles to judge whether rings were drawn, closed, thin and
 * in the right colour. Each test measures from a pixel's middle to a circle and accepts a
 * tolerance band around it. The functions keep no state between calls. Those that take two
 * snapshots index both with the same coordinates, so before and after must have the same size.
 * Faults come back as text or as a list, and an empty result means that none was found.
 */
#include "Rings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

namespace screen {

namespace {

double distanceToCircle(int x, int y, Point centre, double radius)
{
    // Pixel (x, y) covers [x, x + 1) x [y, y + 1); the pointer sits on a pixel corner.
    return std::abs(std::hypot(x + 0.5 - centre.x, y + 0.5 - centre.y) - radius);
}

// Unlike distanceToCircle this keeps inside and outside apart, which the flood search needs for
// its start and its end.
double distanceFromCentre(int x, int y, Centre centre)
{
    return std::hypot(x + 0.5 - centre.x, y + 0.5 - centre.y);
}

} // namespace

std::string ringFault(const Snapshot& before, const Snapshot& after,
                      const std::vector<Point>& centres, std::size_t which, double radius,
                      double pen)
{
    // Widening to Centre selects the other overload, so whole-pixel and fractional centres go
    // through the same checks.
    std::vector<Centre> exact;
    for (const Point& c : centres) {
        exact.push_back({static_cast<double>(c.x), static_cast<double>(c.y)});
    }
    return ringFault(before, after, exact, which, radius, pen);
}

std::string ringFault(const Snapshot& before, const Snapshot& after,
                      const std::vector<Centre>& centres, std::size_t which, double radius,
                      double pen)
{
    // An index past the end of centres throws std::out_of_range here.
    const Centre c = centres.at(which);
    // A ring's pixels lie within half the pen, or half a pixel, of its circle.
    const double half = std::max(pen, 1.0) / 2.0;
    const auto changed = [&](int x, int y) { return after.at(x, y) != before.at(x, y); };
    // For radius 13.33 and pen 1, half is 0.5 and reach is 13 + 2 = 15. That leaves room for the
    // search to step past radius + half without leaving the box.
    const int reach = static_cast<int>(radius + half) + 2;
    const int left = static_cast<int>(std::floor(c.x)) - reach;
    const int top = static_cast<int>(std::floor(c.y)) - reach;
    const int right = static_cast<int>(std::floor(c.x)) + reach;
    const int bottom = static_cast<int>(std::floor(c.y)) + reach;
    // Two opposite corners suffice for the whole box. The pixel reads and the index into seen
    // below have no bounds check of their own and depend on this one.
    if (!after.contains(left, top) || !after.contains(right, bottom)) {
        return "the ring is not wholly on the screen";
    }
    const auto offCircle = [&](int x, int y, Centre centre) {
        return std::abs(distanceFromCentre(x, y, centre) - radius);
    };
    // left + reach is the centre's whole-pixel column, so the text gives offsets from the centre,
    // negative to the left and above.
    const auto from = [&](int x, int y) {
        return std::to_string(x - left - reach) + "," + std::to_string(y - top - reach);
    };
    // From every unchanged pixel inside the ring at once, so that another ring's arc across the
    // inside cannot wall a gap off from the search.
    std::vector<bool> seen(after.pixels.size(), false);
    std::vector<std::pair<int, int>> frontier;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            if (distanceFromCentre(x, y, c) < radius - half && !changed(x, y)) {
                seen[static_cast<std::size_t>(y * after.width + x)] = true;
                frontier.emplace_back(x, y);
            }
        }
    }
    while (!frontier.empty()) {
        const auto [x, y] = frontier.back();
        frontier.pop_back();
        // Tested before the neighbours are pushed, so the search never expands from beyond the
        // ring and its steps stay inside the box.
        if (distanceFromCentre(x, y, c) > radius + half) {
            return "open: the inside reaches " + from(x, y) + " from the centre";
        }
        // Only side steps count, so changed pixels that touch just at their corners still close
        // the ring. Diagonal steps would slip between them.
        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            const auto at = static_cast<std::size_t>((y + dy) * after.width + x + dx);
            // Marking a pixel as it is pushed, not as it is popped, lets it enter the frontier
            // once at most.
            if (!seen[at] && !changed(x + dx, y + dy)) {
                seen[at] = true;
                frontier.emplace_back(x + dx, y + dy);
            }
        }
    }
    // A wider pen fills 2x2 blocks by its nature, so the thickness test applies only up to one
    // pixel.
    if (pen > 1.0) {
        return {};
    }
    // A block of four spans more than a pixel across the circle, so look a pixel either side.
    const auto onThisRingAlone = [&](int x, int y) {
        if (!changed(x, y) || offCircle(x, y, c) > half + 1.0) {
            return false;
        }
        for (std::size_t j = 0; j < centres.size(); ++j) {
            // With half at 0.5, a pixel within 3.0 of another circle is left out, since two rings
            // meeting there could form a block that neither made alone.
            if (j != which && offCircle(x, y, centres[j]) <= half + 2.5) {
                return false;
            }
        }
        return true;
    };
    // Stops one short of the right and bottom edges because each block also reads x + 1 and y + 1.
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            if (onThisRingAlone(x, y) && onThisRingAlone(x + 1, y) && onThisRingAlone(x, y + 1)
                && onThisRingAlone(x + 1, y + 1)) {
                return "thick: a 2x2 block at " + from(x, y) + " from the centre";
            }
        }
    }
    return {};
}

// Rows must lie within the snapshot, and bottom is exclusive. If nothing differs, the starting
// values remain and the size comes out negative: a 400 px wide snapshot gives -1 - 400 + 1 = -400.
Rect paintedBox(const Snapshot& shot, int top, int bottom)
{
    const std::uint32_t background = shot.at(1, 1);
    int left = shot.width;
    int right = -1;
    int highest = shot.height;
    int lowest = -1;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (shot.at(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
                highest = std::min(highest, y);
                lowest = std::max(lowest, y);
            }
        }
    }
    return {left, highest, right - left + 1, lowest - highest + 1};
}

// Row by row, from (18, 18) to (378, 258). Rings of radius 13.33 span 26.67, so 30 px spacing
// leaves over 3 px between neighbours.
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

// Counts within 1.5 px either side of the circle. Pixels off the snapshot are skipped, so a ring
// cut by the edge yields a smaller count, not an error.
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

// The band here is 2.0, wider than the 1.5 of changedOnRing, so a changed pixel between the two is
// neither counted on the ring nor reported as stray.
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
    // Pixels this near the circle are the ring's where it plotted them. Where it did not, they
    // show the background, which no ring of these tests reaches at the client area's corner, or
    // an earlier ring that passes there. A later ring reaches at most its pen's width and a
    // pixel past its circle.
    const double on = 0.5 * std::max(1.0, radius / ringRadius);
    // At the default radius on is 0.5 and clear is 2.5; at twice that radius they are 1.0 and 3.5.
    const double clear = radius / ringRadius + 1.5;
    const std::uint32_t background = after.at(0, 0);
    std::vector<WrongColour> wrong;
    std::size_t rings = 0;
    const int reach = static_cast<int>(radius) + 2;
    const auto near = [&](int x, int y, std::size_t j) {
        return distanceToCircle(x, y, centres[j], radius) <= clear;
    };
    for (std::size_t i = 0; i < centres.size(); ++i) {
        const Point c = centres[i];
        const std::uint32_t expected = colours[first + i].rgb;
        int exposed = 0;
        int matching = 0;
        std::optional<std::uint32_t> unexplained;
        for (int y = c.y - reach; y <= c.y + reach; ++y) {
            for (int x = c.x - reach; x <= c.x + reach; ++x) {
                if (!after.contains(x, y) || distanceToCircle(x, y, c, radius) > on) {
                    continue;
                }
                bool covered = false;
                // Only later rings can hide this one, so the search starts at i + 1.
                for (std::size_t j = i + 1; j < centres.size() && !covered; ++j) {
                    covered = near(x, y, j);
                }
                if (covered) {
                    continue;
                }
                ++exposed;
                const std::uint32_t found = after.at(x, y);
                if (found == expected) {
                    ++matching;
                    continue;
                }
                // Background or an earlier ring's own colour near its circle is tolerated as a
                // spot this ring did not plot. It does not count as a match either.
                bool earlier = found == background;
                for (std::size_t j = 0; j < i && !earlier; ++j) {
                    earlier = near(x, y, j) && found == colours[first + j].rgb;
                }
                if (!earlier) {
                    unexplained = found;
                }
            }
        }
        // A ring wholly hidden or off the snapshot cannot be judged, so it is neither reported nor
        // included in checked.
        if (exposed == 0) {
            continue;
        }
        ++rings;
        // One unexplained pixel condemns the ring even if others match. With none unexplained but
        // no match either, the background is given as the colour found.
        if (unexplained || matching == 0) {
            wrong.push_back({first + i, expected, unexplained.value_or(background)});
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
        // Even a 20-digit ring number and two 8-digit colours come to 64 characters, which fits
        // the buffer.
        std::snprintf(line, sizeof line, "ring %zu: expected #%06X, found #%06X; ", wrong[i].ring,
                      wrong[i].expected, wrong[i].found);
        text += line;
    }
    // With 11 wrong rings and a limit of 8, the text ends in "and 3 more".
    if (wrong.size() > limit) {
        text += "and " + std::to_string(wrong.size() - limit) + " more";
    }
    return text;
}

} // namespace screen

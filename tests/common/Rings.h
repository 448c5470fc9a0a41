#pragma once

// Reading rings back from a screenshot, whatever display server took it.

#include "ColourSequence.h"
#include "Snapshot.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace screen {

using screen::Snapshot;

// 200 twips at 15 twips to the pixel.
inline constexpr double ringRadius = 200.0 / 15.0;

// A pointer position in the client area, in device pixels.
struct Point {
    int x;
    int y;
};

// 117 ring centres 30 px apart over the designed client area, clear of the button: no two
// rings among them touch, so each ring's colour can be read whole.
std::vector<Point> separatedCentres();

// Pixels near the ideal circle around `centre` that differ between the two snapshots.
int changedOnRing(const Snapshot& before, const Snapshot& after, Point centre,
                  double radius = ringRadius);

// Changed pixels that no ring in `centres` accounts for.
int changedElsewhere(const Snapshot& before, const Snapshot& after,
                     const std::vector<Point>& centres, double radius = ringRadius);

// Empty when ring `which` of `centres` is whole as `after` shows it against `before`, else what is
// wrong with it. Whole means closed: no way leads from inside the ring to outside it through
// pixels that did not change, stepping from side to side; and, at a pen one pixel wide, one pixel
// thick: no 2x2 block of changed pixels on it where no other ring of `centres` comes near. Only
// for rings wholly on the snapshot.
std::string ringFault(const Snapshot& before, const Snapshot& after,
                      const std::vector<Point>& centres, std::size_t which,
                      double radius = ringRadius, double pen = 1.0);

// The same for a centre anywhere within a pixel, as a window may report it.
struct Centre {
    double x;
    double y;
};
std::string ringFault(const Snapshot& before, const Snapshot& after,
                      const std::vector<Centre>& centres, std::size_t which, double radius,
                      double pen);

// The smallest rectangle holding every pixel in rows [top, bottom) that differs from the
// window's background, as its top-left corner shows it.
Rect paintedBox(const Snapshot& shot, int top, int bottom);

struct WrongColour {
    std::size_t ring;       // ring number in the colour sequence
    std::uint32_t expected; // 0xRRGGBB
    std::uint32_t found;
};

// Checks each ring's colour where no later ring can have painted over it: pixels right on its
// circle and clear of every later circle. `centres[i]` is ring `first + i` of the sequence.
// A lost or extra move shifts every later colour, so it shows as a run of wrong rings.
// `checked` counts the rings that had such pixels at all.
std::vector<WrongColour> wrongColours(const Snapshot& after, const std::vector<Point>& centres,
                                      std::size_t first, const golden::Sequence& colours,
                                      std::size_t* checked = nullptr, double radius = ringRadius);

// "ring 12: expected #FF0000, found #008000; ..." for a test's failure message.
std::string describe(const std::vector<WrongColour>& wrong, std::size_t limit = 8);

} // namespace screen

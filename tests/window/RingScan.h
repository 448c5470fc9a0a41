#pragma once

// Reading one ring back from a grab of the window.

#include "Rings.h"

#include <QtGui/QColor>
#include <QtGui/QImage>

#include <cmath>
#include <optional>

// What is painted around one ring, in device pixels of a grab of the window.
struct RingScan {
    int onRing = 0;      // pixels of the ring's colour near the ideal circle
    int stray = 0;       // changed pixels anywhere else in the scanned box
    int wrongColour = 0; // changed pixels near the circle but not in the ring's colour
};

// `tolerance` is how far from the ideal circle, in device pixels, a pixel still counts as on it.
// By default half the pen, one logical pixel wide, and a little for rounding: a centre half a
// device pixel off puts part of the ring beyond it.
inline RingScan scanRing(const QImage& image, QPointF centre, QColor colour, QColor background,
                         std::optional<double> tolerance = {})
{
    const double ratio = image.devicePixelRatio();
    const double radius = 200.0 / 15.0 * ratio;
    const QPointF c = centre * ratio;
    const double within = tolerance.value_or(0.5 * ratio + 0.25);
    RingScan scan;
    const int reach = static_cast<int>(radius + 4 * ratio);
    for (int y = static_cast<int>(c.y()) - reach; y <= static_cast<int>(c.y()) + reach; ++y) {
        for (int x = static_cast<int>(c.x()) - reach; x <= static_cast<int>(c.x()) + reach; ++x) {
            if (!image.rect().contains(x, y)) {
                continue;
            }
            const QColor pixel = image.pixelColor(x, y);
            if (pixel == background) {
                continue;
            }
            const double distance = std::hypot(x + 0.5 - c.x(), y + 0.5 - c.y());
            if (std::abs(distance - radius) > within) {
                ++scan.stray;
            } else if (pixel == colour) {
                ++scan.onRing;
            } else {
                ++scan.wrongColour;
            }
        }
    }
    return scan;
}

// A grab of the window as the screen readers of the end-to-end tests take it, 0xRRGGBB a pixel.
inline screen::Snapshot snapshotOf(const QImage& image)
{
    screen::Snapshot shot{image.width(), image.height(), {}};
    shot.pixels.reserve(static_cast<std::size_t>(image.width() * image.height()));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            shot.pixels.push_back(image.pixel(x, y) & 0xFFFFFFu);
        }
    }
    return shot;
}

// Closed, and one device pixel thick where the pen is one device pixel, at the canvas's ratio.
inline std::string ringFault(const QImage& before, const QImage& after, QPointF centre)
{
    const double ratio = after.devicePixelRatio();
    return screen::ringFault(snapshotOf(before), snapshotOf(after),
                             std::vector<screen::Centre>{{centre.x() * ratio, centre.y() * ratio}},
                             0, 200.0 / 15.0 * ratio, ratio);
}

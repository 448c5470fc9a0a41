#pragma once

// Reading one ring back from a grab of the window.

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

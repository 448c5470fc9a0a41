#pragma once

// mutter lays windows out and takes input in logical pixels, as the harness counts; its
// screencast, and the positions that the remote-desktop calls take on the screencast's stream,
// are in the monitor's device pixels. Every crossing between the two is here.

#include "Snapshot.h"

#include <cmath>

namespace session {

struct MutterScaling {
    double scale = 1;

    double toStream(int logical) const { return logical * scale; }
    int toStreamLength(int logical) const
    {
        return static_cast<int>(std::lround(logical * scale));
    }
    screen::Rect toStream(const screen::Rect& logical) const
    {
        return {toStreamLength(logical.x), toStreamLength(logical.y),
                toStreamLength(logical.x + logical.width) - toStreamLength(logical.x),
                toStreamLength(logical.y + logical.height) - toStreamLength(logical.y)};
    }
    int toLogical(int device) const { return static_cast<int>(std::lround(device / scale)); }
    screen::Rect toLogical(const screen::Rect& device) const
    {
        return {toLogical(device.x), toLogical(device.y),
                toLogical(device.x + device.width) - toLogical(device.x),
                toLogical(device.y + device.height) - toLogical(device.y)};
    }
    // Whether logical pixel `logical` begins on a device pixel's edge.
    bool onTheGrid(int logical) const
    {
        const double device = logical * scale;
        return std::abs(device - std::round(device)) < 1e-6;
    }
};

} // namespace session

#pragma once

// Qt 6.8.0 to 6.8.2 round each margin of their own frame to device pixels on its own, so that on
// mutter at 1.5, where both margins of a side are half pixels, the client's image comes out a
// device pixel short: its last device column and row are never drawn and show the desktop.
// qt_frame_test holds Qt to exactly that with a minimal Qt program, and wants none once Qt mends
// it; the program's own tests there leave those pixels out and check the rest.

#include <QtCore/qglobal.h>

namespace e2e {

inline constexpr bool qtLeavesTheLastColumnAndRowAt1_5 =
    QT_VERSION >= QT_VERSION_CHECK(6, 8, 0) && QT_VERSION <= QT_VERSION_CHECK(6, 8, 2);

} // namespace e2e

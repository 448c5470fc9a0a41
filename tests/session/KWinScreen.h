#pragma once

#include "Snapshot.h"

#include <optional>
#include <string>
#include <utility>

namespace kwin {
class ShmProxy;
}

namespace session {

class KWinBus;
class KWinScripts;

// Why KWin, once running, will give no screenshots, and whether the machine has a render node
// it could have used; nullopt while it may yet give them.
std::optional<std::pair<std::string, bool>> screenshotsRefused(KWinBus& bus);

// The screen's pixels in `area`, of logical pixels, through KWin's ScreenShot2; empty when it
// could not be read.
screen::Snapshot screenshot(KWinBus& bus, const screen::Rect& area);

// The same made of what the program committed through `proxy`, at its window's place in KWin,
// on black, for an output of `scale`.
screen::Snapshot committedPictures(const kwin::ShmProxy& proxy, KWinScripts& scripts,
                                   const screen::Rect& area, double scale);

} // namespace session

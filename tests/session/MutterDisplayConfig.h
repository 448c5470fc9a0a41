#pragma once

#include <QtCore/QString>

#include <functional>
#include <string>

namespace session {

// Sets the one monitor of the mutter on bus connection `busName` to `scale` in a logical layout,
// for as long as mutter runs. Throws Unavailable where mutter offers no such scale for its
// `width` x `height` monitor, and std::runtime_error, with `mutterLog()`, where it refuses.
void applyScale(const QString& busName, double scale, int monitorWidth, int monitorHeight,
                const std::function<std::string()>& mutterLog);

} // namespace session

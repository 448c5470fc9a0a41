#include "Sessions.h"

namespace session {

std::unique_ptr<Desktop> startKWinWayland(const Options&)
{
    throw Unavailable("KWinWayland sessions are not built yet");
}

} // namespace session

#include "Sessions.h"

namespace session {

std::unique_ptr<Desktop> startMutterWayland(const Options&)
{
    throw Unavailable("MutterWayland sessions are not built yet");
}

} // namespace session

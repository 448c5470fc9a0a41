#include "CompositorDecorations.h"

#include <QtCore/QtGlobal>

#include <wayland-client.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kvarnel {

namespace {

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

void noteGlobal(void* data, wl_registry* /*registry*/, std::uint32_t /*name*/,
                const char* interface, std::uint32_t /*version*/)
{
    if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0) {
        *static_cast<bool*>(data) = true;
    }
}

void ignoreRemoval(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/)
{
}

const wl_registry_listener globalsListener{noteGlobal, ignoreRemoval};

// A connection of its own, closed again before Qt opens one: a round trip, well under a
// millisecond.
bool compositorDecorates()
{
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return false;
    }
    bool decorates = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &globalsListener, &decorates);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return answered && decorates;
}

// Unless told which platforms to try, Qt takes Wayland where it can connect to a compositor.
// Should it take X11 after all, the variable set here goes unread.
bool qtMayUseWayland()
{
    return !isSet("QT_QPA_PLATFORM")
           || std::string_view(std::getenv("QT_QPA_PLATFORM")).find("wayland")
                  != std::string_view::npos;
}

} // namespace

void leaveDecorationsToTheCompositor()
{
    // Qt 6.8 asks without loading the integration, and there the question would only cost a
    // connection of its own, which KWin takes 20 to 60 ms over.
    if constexpr (QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)) {
        return;
    }
    // A socket handed over in WAYLAND_SOCKET serves one connection only, and that is Qt's.
    if (!isSet("WAYLAND_DISPLAY") || isSet("WAYLAND_SOCKET") || !qtMayUseWayland()
        || isSet("QT_WAYLAND_DISABLE_WINDOWDECORATION")
        || isSet("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION")) {
        return;
    }
    if (compositorDecorates()) {
        setenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1", 0);
    }
}

} // namespace kvarnel

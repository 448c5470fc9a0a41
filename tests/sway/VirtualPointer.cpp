/*
 * Drives a virtual mouse over a Wayland connection of its own. The constructor connects, lets the
 * registry callback bind the pointer manager, then creates the device from it. Moves and button
 * changes then queue as requests on that connection, each closed by a frame, until a flush or sync
 * sends them.
 */
#include "VirtualPointer.h"

#include "Compositor.h"
#include "WaylandClient.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace sway {

namespace {

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t)
{
    static_cast<VirtualPointer*>(data)->offered(registry, name, interface);
}

// Must exist though it does nothing: libwayland aborts on an event whose listener entry is null.
void globalRemove(void*, wl_registry*, std::uint32_t)
{
}

const wl_registry_listener registryListener{global, globalRemove};

} // namespace

VirtualPointer::VirtualPointer(const Compositor& compositor)
    : VirtualPointer(compositor, compositor.width(), compositor.height())
{
}

VirtualPointer::VirtualPointer(const Compositor& compositor, int width, int height)
    : width_(width), height_(height), display_(wl_display_connect(compositor.socketPath().c_str()))
{
    if (display_ == nullptr) {
        throw std::runtime_error("cannot connect to " + compositor.socketPath());
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registryListener, this);
    // The globals are announced during this round trip, so offered() has set manager_ by its
    // return if the compositor has one.
    wl_display_roundtrip(display_);
    if (manager_ == nullptr) {
        // Released by hand, as the destructor does not run when a constructor throws.
        wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
        throw std::runtime_error("the compositor offers no virtual pointers");
    }
    // No seat named: the compositor's default seat.
    pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, nullptr);
    sync();
}

VirtualPointer::~VirtualPointer()
{
    zwlr_virtual_pointer_v1_destroy(pointer_);
    zwlr_virtual_pointer_manager_v1_destroy(manager_);
    wl_registry_destroy(registry_);
    // The destroy requests above are only queued, and disconnecting does not send them.
    wl_display_flush(display_);
    wl_display_disconnect(display_);
}

void VirtualPointer::offered(wl_registry* registry, std::uint32_t name, const char* interface)
{
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
}

// Milliseconds on a clock that never steps back, cut to 32 bits: the value wraps to 0 after
// 4294967296 ms, about 49.7 days.
std::uint32_t VirtualPointer::now() const
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Coordinates must not be negative: the cast would turn -1 into 4294967295.
void VirtualPointer::moveTo(int screenX, int screenY)
{
    // The extent spans the layout, so a position is a whole pixel of it.
    zwlr_virtual_pointer_v1_motion_absolute(
        pointer_, now(), static_cast<std::uint32_t>(screenX), static_cast<std::uint32_t>(screenY),
        static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_));
    zwlr_virtual_pointer_v1_frame(pointer_);
}

void VirtualPointer::button(std::uint32_t code, bool down)
{
    zwlr_virtual_pointer_v1_button(pointer_, now(), code, down ? 1 : 0);
    zwlr_virtual_pointer_v1_frame(pointer_);
}

void VirtualPointer::flush()
{
    harness::flushAll(display_);
}

void VirtualPointer::sync()
{
    harness::roundtrip(display_);
}

} // namespace sway

#pragma once

#include <cstdint>
#include <string>

struct wl_display;
struct wl_registry;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace sway {

class Compositor;

// A pointer device of the compositor's seat, driven by this process. The device and its
// button state go with the connection, so one object carries a test's every stroke.
class VirtualPointer final {
public:
    // The compositor's own size as the extent: a position is a pixel of its one output at
    // scale 1.
    explicit VirtualPointer(const Compositor& compositor);
    // Positions count in parts of `width` x `height` of the whole layout: its size in logical
    // pixels makes a position one logical pixel, whatever the outputs' scales.
    VirtualPointer(const Compositor& compositor, int width, int height);
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    // Linux input event codes.
    static constexpr std::uint32_t left = 0x110;
    static constexpr std::uint32_t right = 0x111;
    static constexpr std::uint32_t middle = 0x112;

    // Requests are buffered until flush() or sync(), as a burst sent in one go needs.
    void moveTo(int screenX, int screenY);
    void button(std::uint32_t code, bool down);
    // Sends what is buffered without waiting for the compositor.
    void flush();
    // Returns once the compositor has handled everything sent.
    void sync();

    // For the registry's callback.
    void offered(wl_registry* registry, std::uint32_t name, const char* interface);

private:
    std::uint32_t now() const;

    int width_;
    int height_;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
};

} // namespace sway

#pragma once

#include <cstdint>
#include <string>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace sway {

class Compositor;

// A keyboard of the compositor's seat, driven by this process, that sends keys by their place,
// as Linux input codes, read through the keymap of a layout: what a real keyboard under that
// layout sends. One for the session, so that clients need not bind a new one for each key.
class VirtualKeyboard final {
public:
    // Starts with the US layout.
    explicit VirtualKeyboard(const Compositor& compositor);
    ~VirtualKeyboard();
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    // The keymap of `layout` with `variant`, as setxkbmap takes them ("ru,us", "us" and
    // "dvorak"), for the keys from now on.
    void setLayout(const std::string& layout, const std::string& variant);
    // Linux input event codes; buffered until flush() or sync().
    void key(std::uint32_t code, bool down);
    void flush();
    // Returns once the compositor has handled everything sent.
    void sync();

    // For the registry's callback.
    void offered(wl_registry* registry, std::uint32_t name, const char* interface);

private:
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    std::uint32_t held_ = 0; // the modifiers held down
};

// The keymap, in XKB's text form, that setxkbmap would give an X server for `layout` and
// `variant`, compiled by xkbcomp on the evdev keycodes that Wayland compositors use.
std::string keymapOf(const std::string& layout, const std::string& variant);

} // namespace sway

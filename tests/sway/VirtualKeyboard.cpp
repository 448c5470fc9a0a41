/*
 * Types keys into a running compositor by acting as a Wayland client with a virtual keyboard of
 * its own. The constructor connects, and the registry callbacks hand each announced global to
 * offered(), which binds the two that the keyboard is made from. A keymap comes next: keymapOf()
 * has xkbcomp compile the layout to text, and setLayout() passes that text on in a memory file.
 * key() then queues key events and, for modifier keys, the new modifier state kept in held_.
 * Queued keys wait for flush() or sync().
 */
#include "VirtualKeyboard.h"

#include "Command.h"
#include "Compositor.h"
#include "Files.h"
#include "WaylandClient.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#ifndef XKBCOMP_PATH
#error "XKBCOMP_PATH must name xkbcomp"
#endif

namespace sway {

namespace {

namespace fs = std::filesystem;

// The listener carries the object as its user pointer, so this only turns the C callback into a
// member call.
void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t)
{
    static_cast<VirtualKeyboard*>(data)->offered(registry, name, interface);
}

// Removals are ignored, but the entry must be there: libwayland aborts on an event whose listener
// is null.
void globalRemove(void*, wl_registry*, std::uint32_t)
{
}

// libwayland keeps the pointer to this table rather than a copy, so it must outlive the registry.
const wl_registry_listener registryListener{global, globalRemove};

// Empty parts between commas are kept, so ",dvorak" gives "" and "dvorak" and variants stay in
// step with their layouts. An empty text gives no parts.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) {
        parts.push_back(part);
    }
    return parts;
}

// Milliseconds of a steady clock, cut to the protocol's 32 bits; the value wraps after about 49
// days.
std::uint32_t now()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

} // namespace

std::string keymapOf(const std::string& layout, const std::string& variant)
{
    // setxkbmap's rules, written out: each layout after the first in a group of its own.
    const std::vector<std::string> layouts = split(layout);
    const std::vector<std::string> variants = split(variant);
    std::string symbols = "pc";
    // For "ru,us" with ",dvorak" this builds "pc+ru+us(dvorak):2+inet(evdev)". Variants may be
    // fewer than layouts.
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        symbols += "+" + layouts[i];
        if (i < variants.size() && !variants[i].empty()) {
            symbols += "(" + variants[i] + ")";
        }
        if (i > 0) {
            symbols += ":" + std::to_string(i + 1);
        }
    }
    symbols += "+inet(evdev)";
    std::string dir = (fs::temp_directory_path() / "kvarnel-keymap-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so dir names the real directory from
    // here on.
    if (mkdtemp(dir.data()) == nullptr) {
        throw std::runtime_error("cannot make a directory for the keymap");
    }
    const fs::path names = fs::path(dir) / "names.xkb";
    const fs::path compiled = fs::path(dir) / "keymap.xkb";
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // xkbcomp reads it.
    std::ofstream(names) << "xkb_keymap {\n"
                            "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
                            "  xkb_types { include \"complete\" };\n"
                            "  xkb_compat { include \"complete\" };\n"
                            "  xkb_symbols { include \""
                         << symbols << "\" };\n};\n";
    const auto done =
        harness::runCommand({XKBCOMP_PATH, "-w", "0", "-xkb", names.string(), compiled.string()},
                            {}, std::chrono::seconds(20));
    const std::string keymap = files::readAll(compiled.string());
    // Removed ahead of the check, so that the throw below leaves no directory behind.
    fs::remove_all(dir);
    if (done.status != 0 || keymap.empty()) {
        throw std::runtime_error("xkbcomp compiled no keymap for " + symbols);
    }
    return keymap;
}

VirtualKeyboard::VirtualKeyboard(const Compositor& compositor)
    : display_(wl_display_connect(compositor.socketPath().c_str()))
{
    if (display_ == nullptr) {
        throw std::runtime_error("cannot connect to " + compositor.socketPath());
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registryListener, this);
    // The globals arrive during this round trip, and offered() fills manager_ and seat_ before it
    // returns.
    wl_display_roundtrip(display_);
    if (manager_ == nullptr || seat_ == nullptr) {
        if (seat_ != nullptr) {
            wl_seat_destroy(seat_);
        }
        wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
        throw std::runtime_error("the compositor offers no virtual keyboards");
    }
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
    // The protocol refuses keys from a keyboard that has no keymap, so one is set before any
    // caller can send a key.
    setLayout("us", "");
}

VirtualKeyboard::~VirtualKeyboard()
{
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    zwp_virtual_keyboard_manager_v1_destroy(manager_);
    wl_seat_destroy(seat_);
    wl_registry_destroy(registry_);
    // Disconnecting does not send what is still queued, so the destroy requests are flushed first.
    wl_display_flush(display_);
    wl_display_disconnect(display_);
}

void VirtualKeyboard::offered(wl_registry* registry, std::uint32_t name, const char* interface)
{
    if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && seat_ == nullptr) {
        seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
}

void VirtualKeyboard::setLayout(const std::string& layout, const std::string& variant)
{
    const std::string keymap = keymapOf(layout, variant);
    // With its terminating null, which the compositor's parser looks for.
    const std::size_t size = keymap.size() + 1;
    const int fd = memfd_create("kvarnel-keymap", MFD_CLOEXEC);
    // A short write counts as failure too, since the compositor is told the full size.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0
        || pwrite(fd, keymap.c_str(), size, 0) != static_cast<ssize_t>(size)) {
        if (fd >= 0) {
            close(fd);
        }
        throw std::runtime_error("cannot hold the keymap");
    }
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
    sync();
    close(fd);
}

void VirtualKeyboard::key(std::uint32_t code, bool down)
{
    zwp_virtual_keyboard_v1_key(keyboard_, now(), code,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED
                                     : WL_KEYBOARD_KEY_STATE_RELEASED);
    // wlroots reads no modifier state from a virtual keyboard's keys, so it is told it, as a
    // real keyboard's would change: by the real modifiers of XKB's keymaps, Shift, Control and
    // Mod1 (Alt), which xkbcomp numbers 0, 2 and 3.
    std::uint32_t mask = 0;
    switch (code) {
    case 42: // left Shift
    case 54:
        mask = 1U << 0;
        break;
    case 29: // left Ctrl
    case 97:
        mask = 1U << 2;
        break;
    case 56: // left Alt
    case 100:
        mask = 1U << 3;
        break;
    default:
        return;
    }
    // Ctrl down gives 4, Shift down as well gives 5, and Ctrl up again leaves 1.
    held_ = down ? held_ | mask : held_ & ~mask;
    // The zeros are the latched and locked modifiers and the group, so keys are read in the first
    // layout: "ru" of "ru,us".
    zwp_virtual_keyboard_v1_modifiers(keyboard_, held_, 0, 0, 0);
}

void VirtualKeyboard::flush()
{
    harness::flushAll(display_);
}

void VirtualKeyboard::sync()
{
    harness::roundtrip(display_);
}

} // namespace sway

#pragma once

#include <cstdint>
#include <optional>

namespace kvarnel {

// The letter, A to Z, that a US layout gives the key of `keycode`, as X11 and Wayland both
// number keys (the Linux input code plus 8); nullopt for a key without one.
std::optional<char> usLetterAt(std::uint32_t keycode);

} // namespace kvarnel

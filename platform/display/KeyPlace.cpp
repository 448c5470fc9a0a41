#include "KeyPlace.h"

#include <string_view>

namespace kvarnel {

std::optional<char> usLetterAt(std::uint32_t keycode)
{
    // The three rows of letters, each from the keycode of its leftmost key on.
    struct Row {
        std::uint32_t first;
        std::string_view letters;
    };
    constexpr Row rows[] = {{24, "QWERTYUIOP"}, {38, "ASDFGHJKL"}, {52, "ZXCVBNM"}};
    for (const Row& row : rows) {
        if (keycode >= row.first && keycode - row.first < row.letters.size()) {
            return row.letters[keycode - row.first];
        }
    }
    return std::nullopt;
}

} // namespace kvarnel

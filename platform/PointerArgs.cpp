/*
 * Translates Qt's held buttons and modifiers into 16-bit masks: each public function passes maskOf
 * its own table of flag and bit pairs, and flags not in the table add nothing.
 */
#include "PointerArgs.h"

#include "CircleBrush.h"

namespace kvarnel {

namespace {

// Flag is deduced from the table, so its pairs must all have one type.
template <typename Flags, typename Flag>
std::int16_t maskOf(Flags held, std::initializer_list<std::pair<Flag, std::int16_t>> bits)
{
    std::int16_t mask = 0;
    for (const auto& [flag, bit] : bits) {
        if (held.testFlag(flag)) {
            // The | works in int, hence the cast back.
            mask = static_cast<std::int16_t>(mask | bit);
        }
    }
    return mask;
}

} // namespace

std::int16_t buttonMask(Qt::MouseButtons buttons)
{
    return maskOf(buttons,
                  {std::pair{Qt::LeftButton, leftButton}, std::pair{Qt::RightButton, rightButton},
                   std::pair{Qt::MiddleButton, middleButton}});
}

std::int16_t shiftMask(Qt::KeyboardModifiers modifiers)
{
    return maskOf(modifiers,
                  {std::pair{Qt::ShiftModifier, shiftKey}, std::pair{Qt::ControlModifier, ctrlKey},
                   std::pair{Qt::AltModifier, altKey}});
}

} // namespace kvarnel

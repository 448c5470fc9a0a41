/*
 * Translates Qt's button and modifier flag sets into 16-bit masks, each a stateless function of
 * its argument alone.
 */
#include "PointerArgs.h"

#include "CircleBrush.h"

namespace kvarnel {

// A bit test each, with no loop: these run at every move.
std::int16_t buttonMask(Qt::MouseButtons buttons)
{
    return static_cast<std::int16_t>((buttons.testFlag(Qt::LeftButton) ? leftButton : 0)
                                     | (buttons.testFlag(Qt::RightButton) ? rightButton : 0)
                                     | (buttons.testFlag(Qt::MiddleButton) ? middleButton : 0));
}

std::int16_t shiftMask(Qt::KeyboardModifiers modifiers)
{
    // Or-ing widens the operands to at least int, hence the explicit cast back; Shift and Alt held
    // together give shiftKey | altKey, no modifier gives 0.
    return static_cast<std::int16_t>((modifiers.testFlag(Qt::ShiftModifier) ? shiftKey : 0)
                                     | (modifiers.testFlag(Qt::ControlModifier) ? ctrlKey : 0)
                                     | (modifiers.testFlag(Qt::AltModifier) ? altKey : 0));
}

} // namespace kvarnel

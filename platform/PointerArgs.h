#pragma once

#include <QtCore/qnamespace.h>

#include <cstdint>

namespace kvarnel {

// Only left, right and middle count; back, forward and the rest stay out of the mask.
std::int16_t buttonMask(Qt::MouseButtons buttons);
// Only Shift, Ctrl and Alt count; Meta and keypad flags stay out of the mask.
std::int16_t shiftMask(Qt::KeyboardModifiers modifiers);

} // namespace kvarnel

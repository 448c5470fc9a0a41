#pragma once

#include "BrushPort.h"

#include <cstdint>

namespace kvarnel {

inline constexpr float brushRadiusTwips = 200.0f;
inline constexpr float colourIndexFactor = 15.0f;

// Mouse-button mask bits, as Form_MouseMove receives them.
inline constexpr std::int16_t leftButton = 1;
inline constexpr std::int16_t rightButton = 2;
inline constexpr std::int16_t middleButton = 4;

// Modifier mask bits.
inline constexpr std::int16_t shiftKey = 1;
inline constexpr std::int16_t ctrlKey = 2;
inline constexpr std::int16_t altKey = 4;

// Maps r in [0, 1) to 0..15; the end indexes get half-width bands, so they are half as likely.
std::int16_t colourIndex(float r);

// One pointer move over the canvas. Paints one ring when the left button alone is held.
void Form_MouseMove(BrushPort& port, std::int16_t Button, std::int16_t Shift, float X, float Y);

} // namespace kvarnel

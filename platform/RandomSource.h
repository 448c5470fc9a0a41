#pragma once

#include <random>

namespace kvarnel {

// Uniform floats in [0, 1) from a fixed start state, so every run paints the same colours.
// mt19937's output for its default seed is fixed by the C++ standard, so the sequence is the
// same with every compiler and standard library.
class RandomSource final {
public:
    float next();

private:
    std::mt19937 engine_;
};

} // namespace kvarnel

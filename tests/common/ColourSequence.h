#pragma once

// The colours the program must paint, ring by ring, worked out apart from its code: the first
// rings as literals printed by colour_sequence.py beside this file, and any later ring from a
// reference that follows the same steps with exact integer arithmetic.

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace golden {

// The 16-colour palette's exact shades, 0xRRGGBB, by index.
inline constexpr std::array<std::uint32_t, 16> palette{
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
    0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
};

struct Ring {
    int index;
    std::uint32_t rgb;
};

// Printed by `colour_sequence.py 48`.
inline constexpr std::array<Ring, 48> firstRings{{
    {12, 0xFF0000}, // ring 0
    {2, 0x008000},  // ring 1
    {14, 0xFFFF00}, // ring 2
    {13, 0xFF00FF}, // ring 3
    {2, 0x008000},  // ring 4
    {15, 0xFFFFFF}, // ring 5
    {14, 0xFFFF00}, // ring 6
    {3, 0x008080},  // ring 7
    {9, 0x0000FF},  // ring 8
    {5, 0x800080},  // ring 9
    {1, 0x000080},  // ring 10
    {8, 0x808080},  // ring 11
    {4, 0x800000},  // ring 12
    {3, 0x008080},  // ring 13
    {8, 0x808080},  // ring 14
    {15, 0xFFFFFF}, // ring 15
    {14, 0xFFFF00}, // ring 16
    {15, 0xFFFFFF}, // ring 17
    {14, 0xFFFF00}, // ring 18
    {15, 0xFFFFFF}, // ring 19
    {2, 0x008000},  // ring 20
    {11, 0x00FFFF}, // ring 21
    {15, 0xFFFFFF}, // ring 22
    {15, 0xFFFFFF}, // ring 23
    {14, 0xFFFF00}, // ring 24
    {2, 0x008000},  // ring 25
    {7, 0xC0C0C0},  // ring 26
    {12, 0xFF0000}, // ring 27
    {12, 0xFF0000}, // ring 28
    {4, 0x800000},  // ring 29
    {2, 0x008000},  // ring 30
    {0, 0x000000},  // ring 31
    {6, 0x808000},  // ring 32
    {2, 0x008000},  // ring 33
    {14, 0xFFFF00}, // ring 34
    {10, 0x00FF00}, // ring 35
    {12, 0xFF0000}, // ring 36
    {13, 0xFF00FF}, // ring 37
    {14, 0xFFFF00}, // ring 38
    {8, 0x808080},  // ring 39
    {10, 0x00FF00}, // ring 40
    {12, 0xFF0000}, // ring 41
    {1, 0x000080},  // ring 42
    {5, 0x800080},  // ring 43
    {13, 0xFF00FF}, // ring 44
    {3, 0x008080},  // ring 45
    {14, 0xFFFF00}, // ring 46
    {10, 0x00FF00}, // ring 47
}};

// A digest of the colour indexes of a run's first `rings` rings, one byte each.
struct RunDigest {
    std::size_t rings;
    std::uint64_t fnv1a;
};

// Printed by `colour_sequence.py --digest`: through the engine's first and second state of 624
// words, and far into a run.
inline constexpr std::array<RunDigest, 4> longRuns{{
    {624, 0xFD3C6D6D930A653A},
    {1248, 0xCDA5470189A2285C},
    {10000, 0xC762911E2569A10E},
    {200000, 0x14F234DAAE634DAA},
}};

// FNV-1a, 64 bits, as colour_sequence.py computes it. Each step is a bijection of the state for
// a given byte, so any one wrong index changes the digest.
class Fnv1a {
public:
    void add(int index) { value_ = (value_ ^ static_cast<std::uint8_t>(index)) * 0x100000001B3; }
    std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 0xCBF29CE484222325;
};

// The colour index of r = k / 2^24 for a 24-bit k: k * 15 / 2^24 rounded half to even.
constexpr int colourIndexOf(std::uint32_t k)
{
    const std::uint64_t scaled = std::uint64_t{k} * 15;
    std::uint64_t index = scaled >> 24;
    const std::uint64_t rest = scaled & 0xFFFFFF;
    constexpr std::uint64_t half = 0x800000;
    if (rest > half || (rest == half && index % 2 == 1)) {
        ++index;
    }
    return static_cast<int>(index);
}

// Ring n's colour, for as many rings as a test paints. mt19937's output for its default seed
// is fixed by the C++ standard; the literals and the digests above hold this to it.
class Sequence {
public:
    explicit Sequence(std::size_t count)
    {
        std::mt19937 engine;
        rings_.reserve(count);
        for (std::size_t n = 0; n < count; ++n) {
            const int index = colourIndexOf(static_cast<std::uint32_t>(engine() >> 8));
            rings_.push_back({index, palette[static_cast<std::size_t>(index)]});
        }
    }

    const Ring& operator[](std::size_t n) const { return rings_.at(n); }
    std::size_t size() const { return rings_.size(); }

private:
    std::vector<Ring> rings_;
};

} // namespace golden

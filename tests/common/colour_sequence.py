#!/usr/bin/python3
"""Prints the first rings' colours as a C++ table, worked out from first principles: the
Mersenne Twister's recurrence as the C++ standard defines mt19937 (default seed 5489), the top
24 bits of each output as r = k / 2**24, r * 15 rounded half to even in exact arithmetic, and
the palette's RGB values. Kept beside the tests so that anyone can check their golden values.

With --digest it prints, instead, the FNV-1a digests of the colour indexes for long runs."""
from fractions import Fraction
import sys

PALETTE = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0x80), (0x00, 0x80, 0x00), (0x00, 0x80, 0x80),
    (0x80, 0x00, 0x00), (0x80, 0x00, 0x80), (0x80, 0x80, 0x00), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0x00, 0x00, 0xFF), (0x00, 0xFF, 0x00), (0x00, 0xFF, 0xFF),
    (0xFF, 0x00, 0x00), (0xFF, 0x00, 0xFF), (0xFF, 0xFF, 0x00), (0xFF, 0xFF, 0xFF),
]


def mt19937(seed=5489):
    n, m, mask = 624, 397, 0xFFFFFFFF
    state = [seed]
    for i in range(1, n):
        state.append((1812433253 * (state[-1] ^ (state[-1] >> 30)) + i) & mask)
    index = n
    while True:
        if index == n:
            for i in range(n):
                y = (state[i] & 0x80000000) | (state[(i + 1) % n] & 0x7FFFFFFF)
                state[i] = state[(i + m) % n] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            index = 0
        y = state[index]
        index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        yield y


def colour_index(output):
    p = Fraction(output >> 8, 1 << 24) * 15
    return round(p)  # Fraction rounds half to even


def main(count):
    source = mt19937()
    outputs = [next(source) for _ in range(max(count, 10000))]
    assert outputs[9999] == 4123659995, "not the standard's mt19937"
    for n in range(count):
        i = colour_index(outputs[n])
        red, green, blue = PALETTE[i]
        print(f"    {{{i}, 0x{red:02X}{green:02X}{blue:02X}}}, // ring {n}")


# Through the engine's first and second state of 624 words, and far into a run.
DIGEST_RUNS = [624, 1248, 10000, 200000]


def fnv1a64(data):
    """FNV-1a, 64 bits: each step is a bijection of the state for a given byte, so any one
    wrong byte changes the digest."""
    h = 0xCBF29CE484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def digests():
    source = mt19937()
    outputs = [next(source) for _ in range(DIGEST_RUNS[-1])]
    assert outputs[9999] == 4123659995, "not the standard's mt19937"
    indexes = bytes(colour_index(output) for output in outputs)
    for rings in DIGEST_RUNS:
        print(f"    {{{rings}, 0x{fnv1a64(indexes[:rings]):016X}}},")


if __name__ == "__main__":
    if sys.argv[1:] == ["--digest"]:
        digests()
    else:
        main(int(sys.argv[1]) if len(sys.argv) > 1 else 48)

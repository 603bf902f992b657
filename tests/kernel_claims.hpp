// The exactness claims the kernels' lane arithmetic rests on, checked on
// the kernels' own lane routines as each variant compiles them
// (kernel_claims.cpp, once per variant), over input sets that reach every
// rounding case the claims argue about.
#pragma once

#include "reference_perform.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

namespace claims {

// What a check found: how many inputs it compared and, of those that broke
// the claim, how many and the first, with the bits it gave and should.
struct result {
    std::uint64_t tried = 0;
    std::uint64_t broken = 0;
    std::uint32_t first = 0, got = 0, want = 0;

    void note(std::uint32_t input, float g, float w)
    {
        tried++;
        if (std::bit_cast<std::uint32_t>(g) != std::bit_cast<std::uint32_t>(w) && !broken++) {
            first = input;
            got = std::bit_cast<std::uint32_t>(g);
            want = std::bit_cast<std::uint32_t>(w);
        }
    }
};

// The fraction the one-sample oscillator takes from an accumulator whose
// low word is w: the word under the unit high word, less unit_bit, rounded
// once to a float.
inline float fraction_of(std::uint32_t w)
{
    const double c =
        reference::with_high_word(std::bit_cast<double>(std::uint64_t{w}), reference::unit_high);
    return static_cast<float>(c - reference::unit_bit);
}

// Low words, eight at a time. The fraction sums the high half's part and
// the low half's, so its rounding depends on where the high half's leading
// bit sets the result's last place and on the low half's bits below it:
// every high half meets the low halves at the ends and the middle of
// their range and a few others, and every low half meets the high halves
// at and around each power of two (every position of the last place, ties
// and carries into the next binade included).
template <class Check>
void for_low_words(Check check)
{
    std::uint32_t block[8];
    int filled = 0;
    const auto add = [&](std::uint32_t w) {
        block[filled++] = w;
        if (filled == 8) {
            check(block);
            filled = 0;
        }
    };
    constexpr std::uint32_t ends[] = {0, 1, 2, 0x7fff, 0x8000, 0x8001, 0xfffe, 0xffff};
    std::uint32_t x = 0x9e3779b9;
    for (std::uint32_t high = 0; high < 0x10000; high++) {
        for (std::uint32_t low : ends)
            add(high << 16 | low);
        for (int k = 0; k < 8; k++) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            add(high << 16 | (x & 0xffff));
        }
    }
    std::uint32_t highs[3 * 17 + 1] = {0};
    int high_count = 1;
    for (int k = 0; k <= 16; k++)
        for (std::uint32_t high : {(1u << k) - 1, 1u << k, (1u << k) + 1})
            if (high > highs[high_count - 1] && high < 0x10000)
                highs[high_count++] = high;
    for (std::uint32_t low = 0; low < 0x10000; low++)
        for (int k = 0; k < high_count; k++)
            add(highs[k] << 16 | low);
}

// Hold fractions, four at a time. Every significand of 1 - h goes through
// the division once (1 - h = d for every float d in [1, 2)), every h in
// [0.5, 1) gives the small d that make the large scales, and a sweep over
// every binade of both signs brings h where 1 - h is inexact, h below -1,
// infinities and NaN. A scale is used only for h < 1 (frac <= 1 holds
// every other sample; a NaN h makes the sample NaN whatever the scale), so
// only those lanes are compared.
template <class Check>
void for_hold_fractions(Check check)
{
    float block[4];
    int filled = 0;
    const auto add = [&](float h) {
        block[filled++] = h;
        if (filled == 4) {
            check(block);
            filled = 0;
        }
    };
    for (std::uint32_t s = 0; s < 1u << 23; s++)
        add(1.0f - std::bit_cast<float>(0x3f800000u | s));
    for (std::uint32_t s = 0; s < 1u << 23; s++)
        add(std::bit_cast<float>(0x3f000000u | s));
    for (std::uint64_t b = 0; b < 1ull << 32; b += 4093)
        add(std::bit_cast<float>(std::uint32_t(b)));
}

// The same eight at a time, two of its blocks of four side by side: the
// first two sets give registers whose every lane is exact, the sweep
// registers with inexact lanes in either half or both.
template <class Check>
void for_hold_fraction_pairs(Check check)
{
    float pair[8];
    bool second = false;
    for_hold_fractions([&](const float *h) {
        for (int k = 0; k < 4; k++)
            pair[4 * second + k] = h[k];
        second = !second;
        if (!second)
            check(pair);
    });
}

inline bool scale_used(float h)
{
    return h < 1.0f;
}

// Whether the scan may take an advance a, under a bound `limit` that
// keeps the sums in the accumulator's binade: a is 0, or its magnitude is
// at least 2^-9 and at most limit (NaN and infinity never).
inline bool scan_takes(float a, float limit)
{
    const float size = a < 0 ? -a : a;
    return size == 0 || (size >= 0x1p-9f && size <= limit);
}

// The scan's test, register by register: around each end of the range
// (each neighbour of 2^-9 and of the limit), zero of both signs,
// subnormals, infinities and NaNs, each in every lane and register of a
// two-register chunk whose other lanes pass, and in pairs across the lanes
// of one register (a lane of 0 beside one just below 2^-9, where the
// smallest magnitude less one wraps). `check` takes the limit, the eight
// advances and the outcome the test should give.
template <class Check>
void for_scan_advances(Check check)
{
    for (const float limit : {0x1p-10f, 0x1p-9f, 0.01f, 0.25f, 3.0e38f}) {
        const float values[] = {0.0f,
                                -0.0f,
                                std::bit_cast<float>(1u),
                                std::bit_cast<float>(0x007fffffu),
                                std::nextafter(0x1p-9f, 0.0f),
                                0x1p-9f,
                                std::nextafter(0x1p-9f, 1.0f),
                                std::nextafter(limit, 0.0f),
                                limit,
                                std::nextafter(limit, std::numeric_limits<float>::infinity()),
                                std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN(),
                                std::bit_cast<float>(0x7f800001u),
                                std::bit_cast<float>(0xffffffffu)};
        const float fill = limit >= 0x1p-9f ? 0x1p-9f : 0.0f;
        for (const float v : values)
            for (const float a : {v, -v})
                for (int k = 0; k < 8; k++) {
                    float block[8] = {fill, fill, fill, fill, fill, fill, fill, fill};
                    block[k] = a;
                    check(limit, block, scan_takes(a, limit));
                }
        for (const float a : values)
            for (const float b : values) {
                const float block[8] = {a, b, a, -b, fill, fill, fill, fill};
                check(limit, block, scan_takes(a, limit) && scan_takes(b, limit));
            }
    }
}

// One variant's lane routines under the claims.
struct variant {
    result (*fractions)();       // four lanes
    result (*wide_fractions)();  // eight lanes (AVX2 only; else null)
    result (*ramp_scales)();
    result (*wide_ramp_scales)();  // eight lanes, and the hold's copy (AVX2 only; else null)
    result (*scan_test)();         // this variant's, and lane_extremes
};

extern const variant baseline;
#if defined(__x86_64__) || defined(__i386__)
extern const variant avx2;
#endif

}  // namespace claims

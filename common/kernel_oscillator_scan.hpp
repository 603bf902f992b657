// The oscillator's positions pass for one channel, over the phase
// accumulator (phase_accumulator.hpp describes its words), then its blend
// pass: four samples at a time by a prefix scan while the accumulator's
// binade makes every add of the chain exact, a steady frequency's
// positions as integer adds of its rounded advance, else sample by sample.
// Exactness: the scan and the steady path form the bits the one-sample
// chain forms, only where their tests show the chain's adds to be exact
// (scan_limit and steady_advance say why); the rest is that chain itself.
// Compiled once per kernel variant, through block_kernels_impl.hpp:
// everything here has internal linkage.
#pragma once

#include "block_kernels.hpp"
#include "kernel_blend.hpp"
#include "kernel_lanes.hpp"
#include "phase_accumulator.hpp"

#include <utility>

namespace {

// One sample in the defined order: the position before the advance is used.
inline void advance_one(double &acc, t_sample freq, t_float step, std::int32_t mask,
                        std::int32_t &base, t_sample &frac)
{
    split_position(acc, mask, base, frac);
    const double a = double(freq * step);
    acc = a == a ? acc + a : __builtin_bit_cast(double, default_nan_bits);
}

// While the accumulator lies in [2^20, 2^21) its unit in the last place is
// 2^-32, and a float advance is a multiple of 2^-32 when it is 0 or at
// least 2^-9 in magnitude (24 bits from 2^-9 down reach 2^-32). Then every
// add of the chain is exact as long as every partial sum stays inside that
// interval, so the positions are the start plus prefix sums in any
// association, and the chain carries one add per four samples. `limit`
// bounds each advance so that n of them keep the sums inside; NaN and
// infinity fail the test.
struct scan_limit {
    bool on;
    float limit;
};

scan_limit scan_limit_for(double acc, int n)
{
    if (!(acc >= 0x1p20 && acc < 0x1p21) || n <= 0)
        return {false, 0.0f};
    const double room = acc - 0x1p20 < 0x1p21 - acc ? acc - 0x1p20 : 0x1p21 - acc;
    // room / 2^k with 2^k >= n, an exact scaling that needs no division
    // (which would cost a block of 64 samples a tenth of a cycle per sample
    // in latency alone); lowered a little, so that the float limit rounds down.
    const int k = 32 - __builtin_clz(static_cast<unsigned>(n) | 1u);
    const double per_sample = __builtin_bit_cast(double, std::uint64_t(1023 - k) << 52);
    return {true, static_cast<float>(room * per_sample * (1.0 - 0x1p-20))};
}

// The scan's test over a chunk. Where lane_set::ordered_scan_test, it
// keeps the extremes of the advances' magnitudes' bits, as 32-bit integers
// (a float's magnitude orders as its bits, NaN above infinity): two lane
// operations per four samples in place of five comparisons and their
// combination (3 % faster at block 64 with AVX2). Elsewhere it keeps each
// lane's outcome: with SSE2 alone the ordered form measured slower.
struct scan_test {
    lane_extremes sizes;
    i32x4 ok = i32x4{} == 0;

    // What add takes of four advances: with the ordered test their
    // magnitudes' bits, else each lane's outcome.
    static i32x4 kept(f32x4 advance, float limit)
    {
        const i32x4 size_bits = reinterpret_cast<i32x4>(advance) & 0x7fffffff;
        if constexpr (lane_set::ordered_scan_test) {
            return size_bits;
        } else {
            const f32x4 size = reinterpret_cast<f32x4>(size_bits);
            return ((size >= 0x1p-9f) & (size <= limit)) | (size == 0.0f);
        }
    }

    void add(i32x4 kept)
    {
        if constexpr (lane_set::ordered_scan_test)
            sizes.add(kept);
        else
            ok &= kept;
    }

    bool passed(float limit) const
    {
        if constexpr (lane_set::ordered_scan_test)
            return sizes.zero_or_within(__builtin_bit_cast(std::int32_t, 0x1p-9f),
                                        __builtin_bit_cast(std::int32_t, limit));
        else
            return all_lanes(ok);
    }
};

// Four samples by the prefix scan; returns what scan_test keeps of their
// advances. Where one fails the test, what was written is to be done again.
inline i32x4 scan4(f64x2 &acc, f32x4 advance, float limit, std::int32_t mask, std::int32_t *base,
                   float *frac)
{
    const i32x4 kept = scan_test::kept(advance, limit);
    const f64x2 a01 = widen_low(advance), a23 = widen_high(advance);
    const f64x2 sum01 = a01 + swap_lanes(a01);
    const f64x2 sum23 = a23 + swap_lanes(a23);
    const f64x2 c01 = acc + shift_up(a01);
    const f64x2 c23 = acc + (shift_up(a23) + sum01);
    acc = acc + (sum01 + sum23);

    if constexpr (lane_set::word_blend) {
        // With c in [2^20, 2^21] the low word is the fraction in units of 2^-32.
        store_lanes(frac, fraction_of_low_words(reinterpret_cast<i32x4>(even_lanes(
                              reinterpret_cast<f32x4>(c01), reinterpret_cast<f32x4>(c23)))));
    } else {
        // With c in [2^20, 2^21], c less its low word is exact and is the
        // fraction in units of 2^-32, the value the definition forms by
        // giving c the high word of unit_bit and taking unit_bit away.
        const std::uint64_t high = 0xffffffff00000000u;
        const u64x2 high_half{high, high};
        const f64x2 whole01 = reinterpret_cast<f64x2>(reinterpret_cast<u64x2>(c01) & high_half);
        const f64x2 whole23 = reinterpret_cast<f64x2>(reinterpret_cast<u64x2>(c23) & high_half);
        store_lanes(frac, narrow(c01 - whole01, c23 - whole23));
    }
    const i32x4 high_words = reinterpret_cast<i32x4>(
        odd_lanes(reinterpret_cast<f32x4>(c01), reinterpret_cast<f32x4>(c23)));
    *reinterpret_cast<i32x4 *>(base) = high_words & mask;
    return kept;
}

// The positions of one chunk; returns the accumulator after it. Once an
// advance fails the scan's test, the rest of the block goes sample by
// sample from the exact accumulator.
template <class S>
double oscillator_positions(const S *freq, int len, double acc, t_float step, std::int32_t mask,
                            scan_limit &scan, chunk_positions<S> &p)
{
    int i = 0;
    if constexpr (float_lanes) {
        if (scan.on) {
            // The test's outcome is looked at once per chunk: a failed lane
            // sends the whole chunk back to the sequential form.
            f64x2 acc2{acc, acc};
            scan_test test;
            for (; i + 4 <= len; i += 4)
                test.add(scan4(acc2, load_lanes(freq + i) * step, scan.limit, mask, p.base + i,
                               p.frac + i));
            const bool exact = test.passed(scan.limit);
            const double after = acc2[0];
            if (exact) {
                acc = after;
            } else {
                scan.on = false;
                i = 0;
            }
        }
    }
    for (; i < len; i++)
        advance_one(acc, freq[i], step, mask, p.base[i], p.frac[i]);
    return acc;
}

// ------------------------------------------------------------ steady frequency

// A block whose frequency input holds one value has one advance a. While
// the accumulator lies in [2^20, 2^21) (see scan_limit_for) its values are
// the multiples of 2^-32, and an add of a rounds to the nearest one, acc +
// a', where a' is a rounded to that grid, the same a' from every position
// unless a lies halfway between two multiples. So, as long as every sum
// stays inside (they move one way: the last one, acc + n * a', tells), the
// chain's k-th position is acc + k * a' exactly. In that binade a double's
// bit pattern is its value in units of 2^-32 plus a constant, so position
// k's bits are the start's plus k * (a' * 2^32): 64-bit integer adds, with
// no chain through the floating-point adder and no scan, in either sample
// precision. A position 2^19 points or more into a long table lies past
// the binade, and a phase may leave it within the block: those blocks, a
// halfway advance and NaN take the general path.
struct steady_advance {
    bool on;
    std::uint64_t units;  // a' * 2^32, two's complement
};

// Every sample == the first (NaN never is; -0 and 0 are: both leave the
// accumulator as it is). Looked at in groups of 16 so that a moving
// frequency costs one group.
template <class S>  // t_sample
bool steady_frequency(const S *freq, int n)
{
    using V = lanes_of<S>;
    constexpr int width = sizeof(V) / sizeof(S);
    const V first = splat(freq[0]);
    int i = 0;
    for (; i + 4 * width <= n; i += 4 * width) {
        const auto same = (load_lanes(freq + i) == first) &
                          (load_lanes(freq + i + width) == first) &
                          (load_lanes(freq + i + 2 * width) == first) &
                          (load_lanes(freq + i + 3 * width) == first);
        if (!all_lanes(reinterpret_cast<i32x4>(same)))
            return false;
    }
    for (; i < n; i++)
        if (!(freq[i] == freq[0]))
            return false;
    return true;
}

// The same in 32-byte registers, eight float samples a comparison
// (lane_set::wide_steady_test).
inline bool steady_floats_wide(const float *freq, int n)
{
    const f32x8 first = splat8(freq[0]);
    return every_sample_alike(
        n, [&](int i) { return equal_lanes(freq + i, first); },
        [&](int i) { return freq[i] == freq[0]; });
}

template <class S>  // t_sample
[[gnu::always_inline]] inline steady_advance steady_advance_of(const oscillator_block &b,
                                                               double acc)
{
    if constexpr (lane_set::wide_steady_test && sizeof(S) == 4) {
        if (!(acc >= 0x1p20 && acc < 0x1p21) ||
            !steady_floats_wide(static_cast<const S *>(b.freq), b.n))
            return {false, 0};
    } else if (!(acc >= 0x1p20 && acc < 0x1p21) || !steady_frequency(b.freq, b.n)) {
        return {false, 0};
    }
    // a in units of 2^-32, exactly; rounded to a whole number of them by an
    // add into [2^52, 2^53), whose unit is 1: a' * 2^32, found from a alone
    // so that the positions wait on acc no longer than they must.
    const double units = double(b.freq[0] * b.step) * 0x1p32;
    if (!(units > -0x1p51 && units < 0x1p51))
        return {false, 0};
    constexpr double whole_bias = 0x1.8p52;
    const double rounded = units + whole_bias;
    const double whole = rounded - whole_bias;
    // Halfway, each add's rounding would depend on the low bit of the
    // position it starts from. (whole - units is exact: Sterbenz, or 0.)
    if (whole - units == 0.5 || whole - units == -0.5)
        return {false, 0};
    // a' on the grid: n * a' is exact below 2^21 and rounds to 2^21 or
    // beyond above it, and an exact end, a multiple of 2^-32, rounds to
    // itself below 2^20: the rounded end is outside exactly when the exact
    // one is. Above 2^20, not at it: a sum that a' puts at 2^20 would round
    // on the finer grid below it.
    const double end = acc + double(b.n) * (whole * 0x1p-32);
    if (!(end > 0x1p20 && end < 0x1p21))
        return {false, 0};
    return {true, bits_of(rounded) - bits_of(whole_bias)};
}

// The registers of the steady path's positions (their bits as integers),
// and how many positions one holds. (A specialization, not a conditional:
// the intrinsics' types lose their attributes as template arguments.)
template <bool Wide>
struct position_register {
    using type = u64x2;
};

template <>
struct position_register<true> {
    using type = u64x4;
};

using position_lanes = position_register<lane_set::wide_positions>::type;
constexpr int position_width = sizeof(position_lanes) / sizeof(std::uint64_t);

// The high words of one step's positions: float samples take two
// registers a step (their low words make one register of fractions),
// double ones one.
[[gnu::always_inline]] inline auto step_high_words(const position_lanes (&c)[2])
{
    return high_words(c[0], c[1]);
}

[[gnu::always_inline]] inline auto step_high_words(const position_lanes (&c)[1])
{
    return high_words(c[0]);
}

template <class S>
using step_words =
    decltype(step_high_words(std::declval<const position_lanes (&)[sizeof(S) == 4 ? 2 : 1]>()));

// One step's positions into the chunk at sample i, the high words under
// the table's mask. Float samples: the low words are the fractions in
// units of 2^-32.
[[gnu::always_inline]] inline void split_positions(const position_lanes (&c)[2],
                                                   step_words<float> masks,
                                                   chunk_positions<float> &p, int i)
{
    store_words(p.base + i, both_lanes(step_high_words(c), masks));
    store_lanes(p.frac + i, fraction_of_low_words(low_words(c[0], c[1])));
}

// Double samples: each fraction from its position's bits.
[[gnu::always_inline]] inline void split_positions(const position_lanes (&c)[1],
                                                   step_words<double> masks,
                                                   chunk_positions<double> &p, int i)
{
    store_first_words<position_width>(p.base + i, both_lanes(step_high_words(c), masks));
    store_lanes(p.frac + i, fraction_of_positions(as_doubles(c[0])));
}

// The positions of one chunk from the bits `at` of its first one; writes
// len rounded up to the step (8 at most: the chunk has room), returns the
// bits after len.
template <class S>  // t_sample
inline std::uint64_t steady_positions(std::uint64_t at, std::uint64_t units, int len,
                                      std::int32_t mask, chunk_positions<S> &p)
{
    constexpr int registers = sizeof(S) == 4 ? 2 : 1;
    constexpr int step = registers * position_width;
    const position_lanes advance = splat_lanes<position_lanes>(step * units);
    position_lanes c[registers];
    first_positions(c, at, units);
    const step_words<S> masks = step_words<S>{} + mask;
    for (int i = 0; i < len; i += step) {
        split_positions(c, masks, p, i);
        c[0] = add_lanes(c[0], advance);
        if constexpr (registers == 2)
            c[1] = add_lanes(c[1], advance);
    }
    return at + std::uint64_t(len) * units;
}

// A varying hold's blend, kept out of line: inlined into the steady path
// it measured 8 % slower.
template <class S>
[[gnu::noinline]] void blend_varying_chunk(const t_word *words, chunk_positions<S> &p,
                                           const S *hold, S *out, int len, hold_cache &cache)
{
    blend_chunk<S>(hold_mode::varying, words, p, hold, out, len, cache);
}

// Flattened, so that a fixed hold's blend takes no call per chunk (7 %
// faster at h = 0, block 64).
template <class S>
[[gnu::noinline, gnu::flatten]] double play_steady_samples(const oscillator_block &b, double acc,
                                                           std::uint64_t units, hold_cache &cache)
{
    chunk_positions<S> p;
    std::uint64_t at = bits_of(acc);
    for (int start = 0; start < b.n; start += chunk_len) {
        const int len = b.n - start < chunk_len ? b.n - start : chunk_len;
        const S *hold = b.hold + start;
        at = steady_positions(at, units, len, b.mask, p);
        const hold_mode mode = classify_hold(hold, len, cache);
        if (mode == hold_mode::varying)
            blend_varying_chunk<S>(b.words, p, hold, b.out + start, len, cache);
        else
            blend_chunk<S>(mode, b.words, p, hold, b.out + start, len, cache);
    }
    return __builtin_bit_cast(double, at);
}

template <class S>
double play_short_block(const oscillator_block &b, double acc, hold_cache &cache)
{
    for (int i = 0; i < b.n; i++) {
        std::int32_t base;
        S frac;
        advance_one(acc, b.freq[i], b.step, b.mask, base, frac);
        const t_word *pair = b.words + base;
        b.out[i] = hold_blend(cache, frac, b.hold[i], pair[0].w_float, pair[1].w_float);
    }
    return acc;
}

// Out of line: its frame (the chunk's positions) is not for short blocks.
template <class S>
[[gnu::noinline]] double play_oscillator_samples(const oscillator_block &b, double acc,
                                                 hold_cache &cache)
{
    scan_limit scan = scan_limit_for(acc, b.n);
    chunk_positions<S> p;
    for (int start = 0; start < b.n; start += chunk_len) {
        const int len = b.n - start < chunk_len ? b.n - start : chunk_len;
        const S *hold = b.hold + start;
        // freq is read for the whole chunk before any output is written.
        acc = oscillator_positions<S>(b.freq + start, len, acc, b.step, b.mask, scan, p);
        blend_chunk<S>(classify_hold(hold, len, cache), b.words, p, hold, b.out + start, len,
                       cache);
    }
    return acc;
}

// Blocks of at least short_block samples: the steady path where it is
// exact, else the general one.
void play_long_block(const oscillator_block &b, double &acc, hold_cache &cache)
{
    const steady_advance steady = steady_advance_of<t_sample>(b, acc);
    acc = steady.on ? play_steady_samples<t_sample>(b, acc, steady.units, cache)
                    : play_oscillator_samples<t_sample>(b, acc, cache);
}

void play_oscillator(const oscillator_block &b, double &acc, hold_cache &cache)
{
    if (b.n < short_block)
        acc = play_short_block<t_sample>(b, acc, cache);
    else
        play_long_block(b, acc, cache);
}

}  // namespace

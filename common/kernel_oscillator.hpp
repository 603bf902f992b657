// The oscillator's kernels: the positions pass over the phase accumulator
// (phase_accumulator.hpp describes its words), one channel at a time with a
// four-sample scan where its adds are exact, or channels side by side, one
// per vector lane; then the blend pass. Compiled once per kernel variant,
// through block_kernels_impl.hpp: everything here has internal linkage.
#pragma once

#include "block_kernels.hpp"
#include "kernel_blend.hpp"
#include "kernel_lanes.hpp"
#include "phase_accumulator.hpp"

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

// The scan's test over a chunk, with AVX2: it keeps the largest magnitude's
// bits and the smallest of (bits - 1), where 0 wraps to the top, as 32-bit
// integers (a float's magnitude orders as its bits, NaN above infinity),
// two lane operations per four samples in place of five comparisons and
// their combination (3 % faster at block 64). The baseline keeps each
// lane's outcome instead: there the same change measured slower.
#if defined(__AVX2__)
struct scan_test {
    __m128i largest = _mm_setzero_si128();
    __m128i smallest_less_one = _mm_set1_epi32(-1);

    void add(i32x4 size_bits)
    {
        const __m128i s = reinterpret_cast<__m128i>(size_bits);
        largest = _mm_max_epi32(largest, s);
        smallest_less_one = _mm_min_epu32(smallest_less_one, _mm_sub_epi32(s, _mm_set1_epi32(1)));
    }

    bool passed(float limit) const
    {
        const __m128i top = _mm_set1_epi32(__builtin_bit_cast(std::int32_t, limit));
        const __m128i bottom = _mm_set1_epi32(__builtin_bit_cast(std::int32_t, 0x1p-9f) - 1);
        const __m128i above = _mm_cmpgt_epi32(largest, top);
        // smallest_less_one >= bottom, unsigned: the maximum leaves it unchanged.
        const __m128i below =
            ~_mm_cmpeq_epi32(_mm_max_epu32(smallest_less_one, bottom), smallest_less_one);
        return _mm_testz_si128(above | below, above | below);
    }
};
#endif

// Four samples by the prefix scan; returns the lanes whose advance passes
// the test (with AVX2 the advances' magnitudes, for scan_test). Where one
// fails, what was written is to be done again.
inline i32x4 scan4(f64x2 &acc, f32x4 advance, [[maybe_unused]] float limit, std::int32_t mask,
                   std::int32_t *base, float *frac)
{
#if defined(__AVX2__)
    const i32x4 ok = reinterpret_cast<i32x4>(advance) & 0x7fffffff;
#else
    const f32x4 size = reinterpret_cast<f32x4>(reinterpret_cast<i32x4>(advance) & 0x7fffffff);
    const i32x4 ok = ((size >= 0x1p-9f) & (size <= limit)) | (size == 0.0f);
#endif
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
    return ok;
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
#if defined(__AVX2__)
            scan_test test;
            for (; i + 4 <= len; i += 4)
                test.add(scan4(acc2, load_lanes(freq + i) * step, scan.limit, mask, p.base + i,
                               p.frac + i));
            const bool exact = test.passed(scan.limit);
#else
            i32x4 ok = i32x4{} == 0;
            for (; i + 4 <= len; i += 4)
                ok &= scan4(acc2, load_lanes(freq + i) * step, scan.limit, mask, p.base + i,
                            p.frac + i);
            const bool exact = all_lanes(ok);
#endif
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

// With AVX2, eight samples a comparison, 32 a group.
#if defined(__AVX2__)
inline bool steady_frequency(const float *freq, int n)
{
    const __m256 first = _mm256_set1_ps(freq[0]);
    const auto same = [&](int i) {
        return _mm256_cmp_ps(_mm256_loadu_ps(freq + i), first, _CMP_EQ_OQ);
    };
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256 all = _mm256_and_ps(_mm256_and_ps(same(i), same(i + 8)),
                                         _mm256_and_ps(same(i + 16), same(i + 24)));
        if (_mm256_movemask_ps(all) != 0xff)
            return false;
    }
    for (; i < n; i++)
        if (!(freq[i] == freq[0]))
            return false;
    return true;
}
#endif

template <class S>  // t_sample
[[gnu::always_inline]] inline steady_advance steady_advance_of(const oscillator_block &b,
                                                               double acc)
{
    if (!(acc >= 0x1p20 && acc < 0x1p21) || !steady_frequency(b.freq, b.n))
        return {false, 0};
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

#if defined(__AVX2__)
// The bits of positions k = 0 to 3 from the first's.
inline __m256i four_positions(std::uint64_t at, std::uint64_t units)
{
    const auto u = std::int64_t(units);
    return _mm256_add_epi64(_mm256_set1_epi64x(std::int64_t(at)),
                            _mm256_setr_epi64x(0, u, 2 * u, 3 * u));
}
#endif

// The positions of one chunk from the bits `at` of its first one; writes
// len rounded up to the step (8 at most: the chunk has room), returns the
// bits after len.
inline std::uint64_t steady_positions(std::uint64_t at, std::uint64_t units, int len,
                                      std::int32_t mask, chunk_positions<float> &p)
{
#if defined(__AVX2__)
    // Eight positions a step, in two registers of four: each one's words
    // sorted into (low | high), then the halves of both gathered.
    const __m256i sort = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i step8 = _mm256_set1_epi64x(std::int64_t(8 * units));
    const __m256i masks = _mm256_set1_epi32(mask);
    __m256i c0 = four_positions(at, units);
    __m256i c1 = _mm256_add_epi64(c0, _mm256_set1_epi64x(std::int64_t(4 * units)));
    for (int i = 0; i < len; i += 8) {
        const __m256i s0 = _mm256_permutevar8x32_epi32(c0, sort);
        const __m256i s1 = _mm256_permutevar8x32_epi32(c1, sort);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p.base + i),
                            _mm256_and_si256(_mm256_permute2x128_si256(s0, s1, 0x31), masks));
        _mm256_storeu_ps(p.frac + i,
                         fraction_of_low_words(_mm256_permute2x128_si256(s0, s1, 0x20)));
        c0 = _mm256_add_epi64(c0, step8);
        c1 = _mm256_add_epi64(c1, step8);
    }
#else
    const u64x2 step4 = u64x2{} + 4 * units;
    u64x2 c01{at, at + units}, c23{at + 2 * units, at + 3 * units};
    for (int i = 0; i < len; i += 4) {
        const f32x4 w01 = reinterpret_cast<f32x4>(c01), w23 = reinterpret_cast<f32x4>(c23);
        *reinterpret_cast<i32x4 *>(p.base + i) =
            reinterpret_cast<i32x4>(odd_lanes(w01, w23)) & mask;
        store_lanes(p.frac + i,
                    fraction_of_low_words(reinterpret_cast<i32x4>(even_lanes(w01, w23))));
        c01 += step4;
        c23 += step4;
    }
#endif
    return at + std::uint64_t(len) * units;
}

inline std::uint64_t steady_positions(std::uint64_t at, std::uint64_t units, int len,
                                      std::int32_t mask, chunk_positions<double> &p)
{
#if defined(__AVX2__)
    // Four positions a step; their high words gathered into the low half.
    const __m256i high_words = _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7);
    const __m256i step4 = _mm256_set1_epi64x(std::int64_t(4 * units));
    const __m128i masks = _mm_set1_epi32(mask);
    __m256i c = four_positions(at, units);
    for (int i = 0; i < len; i += 4) {
        const __m256i high = _mm256_permutevar8x32_epi32(c, high_words);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p.base + i),
                         _mm_and_si128(_mm256_castsi256_si128(high), masks));
        _mm256_storeu_pd(p.frac + i, fraction_of_positions(_mm256_castsi256_pd(c)));
        c = _mm256_add_epi64(c, step4);
    }
#else
    const u64x2 step2 = u64x2{} + 2 * units;
    u64x2 c01{at, at + units};
    for (int i = 0; i < len; i += 2) {
        const f32x4 w = reinterpret_cast<f32x4>(c01);
        const i32x4 high = reinterpret_cast<i32x4>(odd_lanes(w, w)) & mask;
        *reinterpret_cast<i32x2 *>(p.base + i) = __builtin_shufflevector(high, high, 0, 1);
        store_lanes(p.frac + i, fraction_of_positions(reinterpret_cast<f64x2>(c01)));
        c01 += step2;
    }
#endif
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

// ------------------------------------------------------------ channels side by side

// The channels of a multichannel block side by side, one vector lane per
// channel. Each lane's accumulator takes its channel's advances one at a
// time, in the defined order: every add is the one advance_one makes, so no
// exactness test is needed as in the scan, and the chain's latency is
// hidden by running independent channels in the lanes of several
// registers. Each channel's chunk of positions is then blended on its own.

// What the positions pass needs of one channel, its freq moved to the chunk.
template <class S>  // t_sample
struct lane_channel {
    const S *freq;
    chunk_positions<S> *p;
};

// The pair's constants in the lane order (a, b, a, b) of the interleaved
// products and high words.
template <class S>  // t_sample
struct pair_constants {
    lanes_of<S> step;
    i32x4 mask;
};

template <class S>
pair_constants<S> constants_of(const oscillator_block &a, const oscillator_block &b)
{
    const i32x4 mask{a.mask, b.mask, a.mask, b.mask};
    if constexpr (sizeof(S) == 4)
        // A no-op conversion: written out, as clang checks the narrowing
        // in the branch that double samples discard.
        return {f32x4{float(a.step), float(b.step), float(a.step), float(b.step)}, mask};
    else
        return {f64x2{a.step, b.step}, mask};
}

// Positions c0..c3 of channels a and b (lanes 0 and 1) into their chunks at
// sample i: the high words masked, the low words made fractions, each
// channel's four then gathered from the pairs.
inline void split_pair(const f64x2 (&c)[4], i32x4 mask, chunk_positions<float> &a,
                       chunk_positions<float> &b, int i)
{
    const f64x2 c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
    const f32x4 w0 = reinterpret_cast<f32x4>(c0), w1 = reinterpret_cast<f32x4>(c1);
    const f32x4 w2 = reinterpret_cast<f32x4>(c2), w3 = reinterpret_cast<f32x4>(c3);
    const f32x4 high01 = reinterpret_cast<f32x4>(reinterpret_cast<i32x4>(odd_lanes(w0, w1)) & mask);
    const f32x4 high23 = reinterpret_cast<f32x4>(reinterpret_cast<i32x4>(odd_lanes(w2, w3)) & mask);
    *reinterpret_cast<f32x4 *>(a.base + i) = even_lanes(high01, high23);
    *reinterpret_cast<f32x4 *>(b.base + i) = odd_lanes(high01, high23);
    const f32x4 frac01 = fraction_of_low_words(reinterpret_cast<i32x4>(even_lanes(w0, w1)));
    const f32x4 frac23 = fraction_of_low_words(reinterpret_cast<i32x4>(even_lanes(w2, w3)));
    *reinterpret_cast<f32x4 *>(a.frac + i) = even_lanes(frac01, frac23);
    *reinterpret_cast<f32x4 *>(b.frac + i) = odd_lanes(frac01, frac23);
}

inline void split_pair(const f64x2 (&c)[2], i32x4 mask, chunk_positions<double> &a,
                       chunk_positions<double> &b, int i)
{
    const f64x2 c0 = c[0], c1 = c[1];
    const f32x4 w0 = reinterpret_cast<f32x4>(c0), w1 = reinterpret_cast<f32x4>(c1);
    // (a0, b0, a1, b1) masked; i is even, so each pair is 8-byte aligned.
    const i32x4 high = reinterpret_cast<i32x4>(odd_lanes(w0, w1)) & mask;
    *reinterpret_cast<i32x2 *>(a.base + i) = __builtin_shufflevector(high, high, 0, 2);
    *reinterpret_cast<i32x2 *>(b.base + i) = __builtin_shufflevector(high, high, 1, 3);
    store_lanes(a.frac + i, fraction_of_positions(interleave_low(c0, c1)));
    store_lanes(b.frac + i, fraction_of_positions(interleave_high(c0, c1)));
}

// The advances of a register of products in the accumulator's precision:
// (a0, b0), (a1, b1), ... from the pair's interleaved lanes.
inline void widen_advances(f32x4 low, f32x4 high, f64x2 (&advance)[4])
{
    advance[0] = widen_low(low);
    advance[1] = widen_high(low);
    advance[2] = widen_low(high);
    advance[3] = widen_high(high);
}

inline void widen_advances(f64x2 low, f64x2 high, f64x2 (&advance)[2])
{
    advance[0] = low;
    advance[1] = high;
}

// The samples of one pair that a register of each channel holds (four
// floats, two doubles), from accumulator lanes acc; returns the lanes
// whose advance is NaN.
template <class S>  // t_sample
inline i32x4 advance_pair(f64x2 &acc, const S *fa, const S *fb, const pair_constants<S> &k,
                          chunk_positions<S> &a, chunk_positions<S> &b, int i)
{
    constexpr int count = 16 / sizeof(S);
    // (a0, b0, a1, b1, ...), products in the sample precision as defined.
    const lanes_of<S> low = interleave_low(load_lanes(fa + i), load_lanes(fb + i)) * k.step;
    const lanes_of<S> high = interleave_high(load_lanes(fa + i), load_lanes(fb + i)) * k.step;
    f64x2 advance[count];
    widen_advances(low, high, advance);
    f64x2 c[count];
    c[0] = acc;
    for (int j = 1; j < count; j++)
        c[j] = c[j - 1] + advance[j - 1];
    acc = c[count - 1] + advance[count - 1];
    split_pair(c, k.mask, a, b, i);
    return either_nan(low, high);
}

// With AVX2, four channels (a, b, c, d) per register of four doubles, as
// ramp_lanes uses them: about a third fewer operations per channel-sample than
// two registers of pairs (8 channels at h = 0, block 64: 0.74 x 8
// single-channel objects, against 0.78 x with pairs; with double samples
// 0.68 x against 0.73 x).
#if defined(__AVX2__)
using f64x4 = double __attribute__((vector_size(32)));

template <class S>  // t_sample
struct quad_constants {
    std::conditional_t<sizeof(S) == 4, f32x4, f64x4> step;  // (a, b, c, d)
    __m256i mask;  // (a, b, a, b | c, d, c, d), the order of the high words
};

template <class S>
quad_constants<S> constants_of(const oscillator_channel *q)
{
    const oscillator_block &a = q[0].block, &b = q[1].block, &c = q[2].block, &d = q[3].block;
    const __m256i mask =
        _mm256_setr_epi32(a.mask, b.mask, a.mask, b.mask, c.mask, d.mask, c.mask, d.mask);
    if constexpr (sizeof(S) == 4)
        return {_mm_setr_ps(a.step, b.step, c.step, d.step), mask};
    else
        return {_mm256_setr_pd(a.step, b.step, c.step, d.step), mask};
}

// Positions c0..c3 of four channels: each 128-bit half holds two channels'
// words, (a, b) below and (c, d) above, so the in-lane shuffles gather
// (a0, a1, a2, a3 | c0, c1, c2, c3) and the same of b and d.
inline void split_quad(__m256d c0, __m256d c1, __m256d c2, __m256d c3, __m256i mask,
                       chunk_positions<float> *const *p, int i)
{
    const __m256 w0 = _mm256_castpd_ps(c0), w1 = _mm256_castpd_ps(c1);
    const __m256 w2 = _mm256_castpd_ps(c2), w3 = _mm256_castpd_ps(c3);
    const __m256 high01 = _mm256_and_ps(_mm256_shuffle_ps(w0, w1, _MM_SHUFFLE(3, 1, 3, 1)),
                                        _mm256_castsi256_ps(mask));
    const __m256 high23 = _mm256_and_ps(_mm256_shuffle_ps(w2, w3, _MM_SHUFFLE(3, 1, 3, 1)),
                                        _mm256_castsi256_ps(mask));
    const __m256 base_ac = _mm256_shuffle_ps(high01, high23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 base_bd = _mm256_shuffle_ps(high01, high23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 frac01 = fraction_of_low_words(
        _mm256_castps_si256(_mm256_shuffle_ps(w0, w1, _MM_SHUFFLE(2, 0, 2, 0))));
    const __m256 frac23 = fraction_of_low_words(
        _mm256_castps_si256(_mm256_shuffle_ps(w2, w3, _MM_SHUFFLE(2, 0, 2, 0))));
    const __m256 frac_ac = _mm256_shuffle_ps(frac01, frac23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 frac_bd = _mm256_shuffle_ps(frac01, frac23, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_store_ps(reinterpret_cast<float *>(p[0]->base + i), _mm256_castps256_ps128(base_ac));
    _mm_store_ps(reinterpret_cast<float *>(p[1]->base + i), _mm256_castps256_ps128(base_bd));
    _mm_store_ps(reinterpret_cast<float *>(p[2]->base + i), _mm256_extractf128_ps(base_ac, 1));
    _mm_store_ps(reinterpret_cast<float *>(p[3]->base + i), _mm256_extractf128_ps(base_bd, 1));
    _mm_store_ps(p[0]->frac + i, _mm256_castps256_ps128(frac_ac));
    _mm_store_ps(p[1]->frac + i, _mm256_castps256_ps128(frac_bd));
    _mm_store_ps(p[2]->frac + i, _mm256_extractf128_ps(frac_ac, 1));
    _mm_store_ps(p[3]->frac + i, _mm256_extractf128_ps(frac_bd, 1));
}

// Four samples of four channels; returns the lanes whose advance is NaN.
inline i32x4 advance_quad(__m256d &acc, const lane_channel<float> *ch,
                          const quad_constants<float> &k, int i)
{
    const __m128 fa = load_lanes(ch[0].freq + i), fb = load_lanes(ch[1].freq + i);
    const __m128 fc = load_lanes(ch[2].freq + i), fd = load_lanes(ch[3].freq + i);
    const __m128 ab01 = _mm_unpacklo_ps(fa, fb), ab23 = _mm_unpackhi_ps(fa, fb);
    const __m128 cd01 = _mm_unpacklo_ps(fc, fd), cd23 = _mm_unpackhi_ps(fc, fd);
    // Sample s of the four channels, times each one's step.
    const __m128 s0 = _mm_mul_ps(_mm_movelh_ps(ab01, cd01), k.step);
    const __m128 s1 = _mm_mul_ps(_mm_movehl_ps(cd01, ab01), k.step);
    const __m128 s2 = _mm_mul_ps(_mm_movelh_ps(ab23, cd23), k.step);
    const __m128 s3 = _mm_mul_ps(_mm_movehl_ps(cd23, ab23), k.step);
    const __m256d c0 = acc;
    const __m256d c1 = _mm256_add_pd(c0, _mm256_cvtps_pd(s0));
    const __m256d c2 = _mm256_add_pd(c1, _mm256_cvtps_pd(s1));
    const __m256d c3 = _mm256_add_pd(c2, _mm256_cvtps_pd(s2));
    acc = _mm256_add_pd(c3, _mm256_cvtps_pd(s3));
    chunk_positions<float> *const p[4] = {ch[0].p, ch[1].p, ch[2].p, ch[3].p};
    split_quad(c0, c1, c2, c3, k.mask, p, i);
    return reinterpret_cast<i32x4>(_mm_or_ps(_mm_cmpunord_ps(s0, s1), _mm_cmpunord_ps(s2, s3)));
}

inline i32x4 advance_quad(__m256d &acc, const lane_channel<double> *ch,
                          const quad_constants<double> &k, int i)
{
    const __m128d fa = load_lanes(ch[0].freq + i), fb = load_lanes(ch[1].freq + i);
    const __m128d fc = load_lanes(ch[2].freq + i), fd = load_lanes(ch[3].freq + i);
    const __m256d s0 =
        _mm256_mul_pd(_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpacklo_pd(fa, fb)),
                                           _mm_unpacklo_pd(fc, fd), 1),
                      k.step);
    const __m256d s1 =
        _mm256_mul_pd(_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpackhi_pd(fa, fb)),
                                           _mm_unpackhi_pd(fc, fd), 1),
                      k.step);
    const __m256d c0 = acc;
    const __m256d c1 = _mm256_add_pd(c0, s0);
    acc = _mm256_add_pd(c1, s1);
    // High words (a0, b0, a1, b1 | c0, d0, c1, d1) masked, then each
    // channel's two side by side.
    const __m256 high = _mm256_and_ps(
        _mm256_shuffle_ps(_mm256_castpd_ps(c0), _mm256_castpd_ps(c1), _MM_SHUFFLE(3, 1, 3, 1)),
        _mm256_castsi256_ps(k.mask));
    const __m256 sorted = _mm256_permute_ps(high, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128 ab = _mm256_castps256_ps128(sorted), cd = _mm256_extractf128_ps(sorted, 1);
    _mm_storel_pi(reinterpret_cast<__m64 *>(ch[0].p->base + i), ab);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(ch[1].p->base + i), ab);
    _mm_storel_pi(reinterpret_cast<__m64 *>(ch[2].p->base + i), cd);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(ch[3].p->base + i), cd);
    // (a0, a1 | c0, c1) and (b0, b1 | d0, d1).
    const __m256d frac_ac = fraction_of_positions(_mm256_unpacklo_pd(c0, c1));
    const __m256d frac_bd = fraction_of_positions(_mm256_unpackhi_pd(c0, c1));
    _mm_storeu_pd(ch[0].p->frac + i, _mm256_castpd256_pd128(frac_ac));
    _mm_storeu_pd(ch[1].p->frac + i, _mm256_castpd256_pd128(frac_bd));
    _mm_storeu_pd(ch[2].p->frac + i, _mm256_extractf128_pd(frac_ac, 1));
    _mm_storeu_pd(ch[3].p->frac + i, _mm256_extractf128_pd(frac_bd, 1));
    const __m256d nan = _mm256_cmp_pd(s0, s1, _CMP_UNORD_Q);
    return reinterpret_cast<i32x4>(
        _mm_or_pd(_mm256_castpd256_pd128(nan), _mm256_extractf128_pd(nan, 1)));
}

// Float samples come four to a load, double ones two.
template <int Quads, class S>
bool quad_positions(const oscillator_channel *group, const lane_channel<S> *ch, int len,
                    double *acc)
{
    constexpr int per_load = 16 / int(sizeof(S));
    quad_constants<S> k[Quads];
    __m256d lanes[Quads];
    for (int q = 0; q < Quads; q++) {
        k[q] = constants_of<S>(group + 4 * q);
        lanes[q] = _mm256_loadu_pd(acc + 4 * q);
    }
    i32x4 nan = {};
    int i = 0;
    for (; i + per_load <= len; i += per_load) {
#pragma GCC unroll 4
        for (int q = 0; q < Quads; q++)
            nan |= advance_quad(lanes[q], ch + 4 * q, k[q], i);
    }
    if (any_lane(nan))
        return false;
    for (int q = 0; q < Quads; q++)
        _mm256_storeu_pd(acc + 4 * q, lanes[q]);
    return true;
}
#endif

// The positions of one chunk of 2 * Pairs channels, lanes (0, 1), (2, 3)
// and so on; acc[] moves on past the chunk. A NaN advance enters the
// accumulator as default_nan_bits, which a lane's add does not make, so a
// chunk that has one returns false, with acc[] untouched, to be done again
// sample by sample.
template <class S, int Pairs>
bool lane_positions(const oscillator_channel *group, const lane_channel<S> *ch, int len,
                    double *acc)
{
#if defined(__AVX2__)
    if constexpr (Pairs % 2 == 0)
        return quad_positions<Pairs / 2>(group, ch, len, acc);
#endif
    pair_constants<S> k[Pairs];
    for (int r = 0; r < Pairs; r++)
        k[r] = constants_of<S>(group[2 * r].block, group[2 * r + 1].block);
    constexpr int step = float_lanes ? 4 : 2;
    f64x2 lanes[Pairs];
    for (int r = 0; r < Pairs; r++)
        lanes[r] = f64x2{acc[2 * r], acc[2 * r + 1]};
    i32x4 nan = {};
    int i = 0;
    for (; i + step <= len; i += step) {
#pragma GCC unroll 8
        for (int r = 0; r < Pairs; r++)
            nan |= advance_pair(lanes[r], ch[2 * r].freq, ch[2 * r + 1].freq, k[r], *ch[2 * r].p,
                                *ch[2 * r + 1].p, i);
    }
    if (any_lane(nan))
        return false;
    for (int r = 0; r < Pairs; r++) {
        acc[2 * r] = lanes[r][0];
        acc[2 * r + 1] = lanes[r][1];
    }
    return true;
}

// The chunk's last samples past the lanes' steps, and a chunk with a NaN
// advance from its start: sample by sample.
template <class S>
void sequential_positions(const lane_channel<S> &ch, const oscillator_block &b, int from, int len,
                          double &acc)
{
    for (int i = from; i < len; i++)
        advance_one(acc, ch.freq[i], b.step, b.mask, ch.p->base[i], ch.p->frac[i]);
}

// Each channel's blend of one chunk. Neighbours reading the same hold
// signal (one hold channel for all, the common case) test it and form its
// ramp scales once.
template <class S>
void blend_channels(oscillator_channel *group, int count, chunk_positions<S> *p, int start, int len)
{
    shared_hold<S> shared;
    for (int g = 0; g < count; g++) {
        const oscillator_block &b = group[g].block;
        const S *hold = b.hold + start;
        const hold_mode mode = shared.mode_of(hold, len, group[g].cache);
        blend_chunk<S>(mode, b.words, p[g], hold, b.out + start, len, group[g].cache,
                       shared.prepared);
        shared.blended(mode, p[g]);
    }
}

// Whether every channel of the group may take the steady path, each one's
// advance into steady[]; stops at the first that may not.
inline bool all_steady(const oscillator_channel *group, int count, steady_advance *steady)
{
    for (int g = 0; g < count; g++) {
        steady[g] = steady_advance_of<t_sample>(group[g].block, group[g].acc);
        if (!steady[g].on)
            return false;
    }
    return true;
}

// A group whose channels all have a steady frequency: each one's positions
// as on its own, then the blends as in the lanes (sharing a hold signal's
// scales), for less than the lanes' adds cost.
template <class S>
void play_steady_group(oscillator_channel *group, int count, const steady_advance *steady,
                       chunk_positions<S> *p)
{
    std::uint64_t at[8];
    for (int g = 0; g < count; g++)
        at[g] = bits_of(group[g].acc);
    const int n = group[0].block.n;
    for (int start = 0; start < n; start += chunk_len) {
        const int len = n - start < chunk_len ? n - start : chunk_len;
        for (int g = 0; g < count; g++)
            at[g] = steady_positions(at[g], steady[g].units, len, group[g].block.mask, p[g]);
        blend_channels<S>(group, count, p, start, len);
    }
    for (int g = 0; g < count; g++)
        group[g].acc = __builtin_bit_cast(double, at[g]);
}

// 2 * Pairs channels of one block of at least short_block samples, chunk
// by chunk: the lanes' positions of every channel, then each channel's
// blend (its freq read for the chunk before any of its output is written).
template <class S, int Pairs>
[[gnu::noinline]] void play_channel_group(oscillator_channel *group)
{
    constexpr int count = 2 * Pairs;
    constexpr int step = float_lanes ? 4 : 2;
    const int n = group[0].block.n;
    chunk_positions<S> p[count];
    lane_channel<S> ch[count];
    double acc[count];
    for (int g = 0; g < count; g++) {
        ch[g].p = &p[g];
        acc[g] = group[g].acc;
    }
    steady_advance steady[count];
    // Double samples keep the lanes: their steady groups measured no
    // faster, and the test made the moving ones 7 % slower.
    if (float_lanes && all_steady(group, count, steady)) {
        play_steady_group<S>(group, count, steady, p);
        return;
    }
    for (int start = 0; start < n; start += chunk_len) {
        const int len = n - start < chunk_len ? n - start : chunk_len;
        for (int g = 0; g < count; g++)
            ch[g].freq = group[g].block.freq + start;
        int done = len & -step;
        if (!lane_positions<S, Pairs>(group, ch, len, acc))
            done = 0;
        for (int g = 0; g < count; g++)
            sequential_positions<S>(ch[g], group[g].block, done, len, acc[g]);
        blend_channels<S>(group, count, p, start, len);
    }
    for (int g = 0; g < count; g++)
        group[g].acc = acc[g];
}

// Groups of eight, four and two channels in lanes; a channel left over,
// and blocks too short for chunks, on their own.
void play_oscillators(oscillator_channel *channels, int count)
{
    int c = 0;
    if (count > 1 && channels[0].block.n >= short_block) {
        for (; c + 8 <= count; c += 8)
            play_channel_group<t_sample, 4>(channels + c);
        if (c + 4 <= count) {
            play_channel_group<t_sample, 2>(channels + c);
            c += 4;
        }
        if (c + 2 <= count) {
            play_channel_group<t_sample, 1>(channels + c);
            c += 2;
        }
    }
    for (; c < count; c++)
        play_oscillator(channels[c].block, channels[c].acc, channels[c].cache);
}

}  // namespace

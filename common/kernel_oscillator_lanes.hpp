// The oscillator's positions pass for a multichannel block: its channels
// side by side, one per vector lane, each lane's accumulator taking its
// channel's advances one at a time in the defined order, and then each
// channel's chunk of positions blended on its own.
// Exactness: every add is the one advance_one makes, so no test is needed
// as in the scan (kernel_oscillator_scan.hpp); the lanes only hide the
// chain's latency by running independent channels in several registers.
// Compiled once per kernel variant, through block_kernels_impl.hpp:
// everything here has internal linkage.
#pragma once

#include "block_kernels.hpp"
#include "kernel_blend.hpp"
#include "kernel_lanes.hpp"
#include "kernel_oscillator_scan.hpp"
#include "phase_accumulator.hpp"

namespace {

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

// Where lane_set::channel_quads, four channels (a, b, c, d) per register
// of four doubles, as ramp_lanes uses them: about a third fewer operations
// per channel-sample than two registers of pairs (with AVX2, 8 channels at
// h = 0, block 64: 0.74 x 8 single-channel objects, against 0.78 x with
// pairs; with double samples 0.68 x against 0.73 x). Only variants with
// the 32-byte registers call these; they are inline, not always_inline:
// forced early, the eight-channel loop's registers came out otherwise.

// The four channels' steps in the sample precision. (A specialization,
// not a conditional: the intrinsics' types lose their attributes as
// template arguments.)
template <class S>  // t_sample
struct quad_steps {
    using type = f32x4;
};

template <>
struct quad_steps<double> {
    using type = f64x4;
};

template <class S>  // t_sample
struct quad_constants {
    typename quad_steps<S>::type step;  // (a, b, c, d)
    i32x8 mask;                         // (a, b, a, b | c, d, c, d), the order of the high words
};

template <class S>
quad_constants<S> constants_of(const oscillator_channel *q)
{
    const oscillator_block &a = q[0].block, &b = q[1].block, &c = q[2].block, &d = q[3].block;
    const i32x8 mask{a.mask, b.mask, a.mask, b.mask, c.mask, d.mask, c.mask, d.mask};
    if constexpr (sizeof(S) == 4)
        return {f32x4{float(a.step), float(b.step), float(c.step), float(d.step)}, mask};
    else
        return {f64x4{a.step, b.step, c.step, d.step}, mask};
}

// Positions c0..c3 of four channels: each 16-byte half holds two channels'
// words, (a, b) below and (c, d) above, so the in-half shuffles gather
// (a0, a1, a2, a3 | c0, c1, c2, c3) and the same of b and d.
inline void split_quad(f64x4 c0, f64x4 c1, f64x4 c2, f64x4 c3, i32x8 mask,
                       chunk_positions<float> *const *p, int i)
{
    const f32x8 w0 = reinterpret_cast<f32x8>(c0), w1 = reinterpret_cast<f32x8>(c1);
    const f32x8 w2 = reinterpret_cast<f32x8>(c2), w3 = reinterpret_cast<f32x8>(c3);
    const f32x8 high01 = both_lanes(odd_lanes(w0, w1), reinterpret_cast<f32x8>(mask));
    const f32x8 high23 = both_lanes(odd_lanes(w2, w3), reinterpret_cast<f32x8>(mask));
    const f32x8 base_ac = even_lanes(high01, high23);
    const f32x8 base_bd = odd_lanes(high01, high23);
    const f32x8 frac01 = fraction_of_low_words(reinterpret_cast<i32x8>(even_lanes(w0, w1)));
    const f32x8 frac23 = fraction_of_low_words(reinterpret_cast<i32x8>(even_lanes(w2, w3)));
    const f32x8 frac_ac = even_lanes(frac01, frac23);
    const f32x8 frac_bd = odd_lanes(frac01, frac23);
    store_aligned(p[0]->base + i, low_half(base_ac));
    store_aligned(p[1]->base + i, low_half(base_bd));
    store_aligned(p[2]->base + i, high_half(base_ac));
    store_aligned(p[3]->base + i, high_half(base_bd));
    store_aligned(p[0]->frac + i, low_half(frac_ac));
    store_aligned(p[1]->frac + i, low_half(frac_bd));
    store_aligned(p[2]->frac + i, high_half(frac_ac));
    store_aligned(p[3]->frac + i, high_half(frac_bd));
}

// Four samples of four channels; returns the lanes whose advance is NaN.
inline i32x4 advance_quad(f64x4 &acc, const lane_channel<float> *ch, const quad_constants<float> &k,
                          int i)
{
    const f32x4 fa = load_lanes(ch[0].freq + i), fb = load_lanes(ch[1].freq + i);
    const f32x4 fc = load_lanes(ch[2].freq + i), fd = load_lanes(ch[3].freq + i);
    const f32x4 ab01 = interleave_low(fa, fb), ab23 = interleave_high(fa, fb);
    const f32x4 cd01 = interleave_low(fc, fd), cd23 = interleave_high(fc, fd);
    // Sample s of the four channels, times each one's step.
    const f32x4 s0 = low_halves(ab01, cd01) * k.step;
    const f32x4 s1 = high_halves(ab01, cd01) * k.step;
    const f32x4 s2 = low_halves(ab23, cd23) * k.step;
    const f32x4 s3 = high_halves(ab23, cd23) * k.step;
    const f64x4 c0 = acc;
    const f64x4 c1 = c0 + widen(s0);
    const f64x4 c2 = c1 + widen(s1);
    const f64x4 c3 = c2 + widen(s2);
    acc = c3 + widen(s3);
    chunk_positions<float> *const p[4] = {ch[0].p, ch[1].p, ch[2].p, ch[3].p};
    split_quad(c0, c1, c2, c3, k.mask, p, i);
    return either_nan(s0, s1, s2, s3);
}

inline i32x4 advance_quad(f64x4 &acc, const lane_channel<double> *ch,
                          const quad_constants<double> &k, int i)
{
    const f64x2 fa = load_lanes(ch[0].freq + i), fb = load_lanes(ch[1].freq + i);
    const f64x2 fc = load_lanes(ch[2].freq + i), fd = load_lanes(ch[3].freq + i);
    const f64x4 s0 = join(interleave_low(fa, fb), interleave_low(fc, fd)) * k.step;
    const f64x4 s1 = join(interleave_high(fa, fb), interleave_high(fc, fd)) * k.step;
    const f64x4 c0 = acc;
    const f64x4 c1 = c0 + s0;
    acc = c1 + s1;
    // High words (a0, b0, a1, b1 | c0, d0, c1, d1) masked, then each
    // channel's two side by side.
    const f32x8 high =
        both_lanes(odd_lanes(reinterpret_cast<f32x8>(c0), reinterpret_cast<f32x8>(c1)),
                   reinterpret_cast<f32x8>(k.mask));
    const f32x8 sorted = pairs_apart(high);
    const f32x4 ab = low_half(sorted), cd = high_half(sorted);
    store_low_pair(ch[0].p->base + i, ab);
    store_high_pair(ch[1].p->base + i, ab);
    store_low_pair(ch[2].p->base + i, cd);
    store_high_pair(ch[3].p->base + i, cd);
    // (a0, a1 | c0, c1) and (b0, b1 | d0, d1).
    const f64x4 frac_ac = fraction_of_positions(interleave_low(c0, c1));
    const f64x4 frac_bd = fraction_of_positions(interleave_high(c0, c1));
    store_lanes(ch[0].p->frac + i, low_half(frac_ac));
    store_lanes(ch[1].p->frac + i, low_half(frac_bd));
    store_lanes(ch[2].p->frac + i, high_half(frac_ac));
    store_lanes(ch[3].p->frac + i, high_half(frac_bd));
    return either_nan(s0, s1);
}

// Float samples come four to a load, double ones two.
template <int Quads, class S>
bool quad_positions(const oscillator_channel *group, const lane_channel<S> *ch, int len,
                    double *acc)
{
    constexpr int per_load = 16 / int(sizeof(S));
    quad_constants<S> k[Quads];
    f64x4 lanes[Quads];
    for (int q = 0; q < Quads; q++) {
        k[q] = constants_of<S>(group + 4 * q);
        lanes[q] = load4(acc + 4 * q);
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
        store_lanes(acc + 4 * q, lanes[q]);
    return true;
}

// The positions of one chunk of 2 * Pairs channels, lanes (0, 1), (2, 3)
// and so on; acc[] moves on past the chunk. A NaN advance enters the
// accumulator as default_nan_bits, which a lane's add does not make, so a
// chunk that has one returns false, with acc[] untouched, to be done again
// sample by sample.
template <class S, int Pairs>
bool lane_positions(const oscillator_channel *group, const lane_channel<S> *ch, int len,
                    double *acc)
{
    if constexpr (lane_set::channel_quads && Pairs % 2 == 0)
        return quad_positions<Pairs / 2>(group, ch, len, acc);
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

// The reader's kernels: the positions pass that clamps index plus onset
// to the table, with float or double lanes as the onset allows, then the
// blend pass; channels side by side share a hold signal's ramp scales.
// Compiled once per kernel variant, through block_kernels_impl.hpp:
// everything here has internal linkage.
#pragma once

#include "block_kernels.hpp"
#include "kernel_blend.hpp"
#include "kernel_lanes.hpp"

namespace {

// Base and fraction of one position. The comparisons are done on the
// double before any conversion: a float-to-int conversion of NaN, infinity
// or anything beyond the int range is undefined, so those never reach it.
// NaN fails `x >= 1` and so reads as a position below the start; +infinity
// and huge positions clamp to the end like any position past maxindex.
template <class S>  // t_sample, or float in the four-lane paths
inline void clamp_position(double x, int maxindex, std::int32_t &base, S &frac)
{
    if (!(x >= 1.0)) {
        base = 1;
        frac = 0;
    } else if (x >= double(maxindex) + 1.0) {
        // Truncation gives k > maxindex exactly when x >= maxindex + 1.
        base = maxindex;
        frac = 1;
    } else {
        base = static_cast<int>(x);
        frac = static_cast<S>(x - base);
    }
}

// Four (two double) positions of which one at least lies outside
// [1, maxindex + 1): each clamped on its own, out of line to keep the
// common loop small.
template <int Count, class S>
[[gnu::noinline]] void clamp_positions(const S *index, double onset, int maxindex,
                                       std::int32_t *base, S *frac)
{
    for (int j = 0; j < Count; j++)
        clamp_position(double(index[j]) + onset, maxindex, base[j], frac[j]);
}

// With onset ±0, x = index exactly, its truncation is the float's, and
// index - k is exact in single precision for index >= 1 (k <= index < 2k),
// so no lane needs double precision. Needs maxindex + 1 exact in float.
[[maybe_unused]] void float_positions(const float *index, int len, int maxindex,
                                      chunk_positions<float> &p)
{
    const float top = float(maxindex + 1);
    for (int i = 0; i + 4 <= len; i += 4) {
        const f32x4 x = load_lanes(index + i);
        if (!all_lanes((x >= 1.0f) & (x < top))) {
            clamp_positions<4>(index + i, 0.0, maxindex, p.base + i, p.frac + i);
            continue;
        }
        const i32x4 k = __builtin_convertvector(x, i32x4);
        *reinterpret_cast<i32x4 *>(p.base + i) = k;
        store_lanes(p.frac + i, x - __builtin_convertvector(k, f32x4));
    }
}

// Any onset: x in double, as defined. Inlined like reader_positions.
[[maybe_unused, gnu::always_inline]] inline void
double_positions(const float *index, int len, double onset, int maxindex, chunk_positions<float> &p)
{
    const double top = double(maxindex) + 1.0;
    for (int i = 0; i + 4 <= len; i += 4) {
        const f32x4 in = load_lanes(index + i);
        const f64x2 x01 = widen_low(in) + onset, x23 = widen_high(in) + onset;
        const auto inside = (x01 >= 1.0) & (x01 < top) & (x23 >= 1.0) & (x23 < top);
        if (!(inside[0] & inside[1])) {
            clamp_positions<4>(index + i, onset, maxindex, p.base + i, p.frac + i);
            continue;
        }
        const whole_lanes k = truncate_to(p.base, i, x01, x23);
        store_lanes(p.frac + i, narrow(x01 - k.low, x23 - k.high));
    }
}

// Double samples, two at a time: x = index + onset and its truncation as
// clamp_position forms them. No single-precision path: the float one above
// relies on the index having 24 bits.
[[maybe_unused]] void sample_positions(const double *index, int len, double onset, int maxindex,
                                       chunk_positions<double> &p)
{
    const double top = double(maxindex) + 1.0;
    for (int i = 0; i + 2 <= len; i += 2) {
        const f64x2 x = load_lanes(index + i) + onset;
        if (!both_within(x, 1.0, top)) {
            clamp_positions<2>(index + i, onset, maxindex, p.base + i, p.frac + i);
            continue;
        }
        const f64x2 whole = truncate_to(p.base, i, x);
        store_lanes(p.frac + i, x - whole);
    }
}

// Inlined into both callers, as when the single-channel reader was its
// only one.
template <class S>
[[gnu::always_inline]] inline void reader_positions(const S *index, int len, double onset,
                                                    int maxindex, chunk_positions<S> &p)
{
    int i = 0;
    if constexpr (float_lanes) {
        i = len & ~3;
        if (bits_of(onset) << 1 == 0 && maxindex < (1 << 24))
            float_positions(index, len, maxindex, p);
        else
            double_positions(index, len, onset, maxindex, p);
    } else {
        i = len & ~1;
        sample_positions(index, len, onset, maxindex, p);
    }
    for (; i < len; i++)
        clamp_position(double(index[i]) + onset, maxindex, p.base[i], p.frac[i]);
}

// The upper point of every interval is read, holding samples included:
// bases stay within [1, maxindex] (0 for a 3-point table), so base + 1 is
// at most points - 2 (points - 1 for 3 points), inside the array, and a
// holding sample still gives y1's exact bits.
template <class S>
void read_short_block(const reader_block &b, hold_cache &cache)
{
    for (int i = 0; i < b.n; i++) {
        std::int32_t base;
        S frac;
        clamp_position(double(b.index[i]) + b.onset, b.maxindex, base, frac);
        const t_word *pair = b.words + base;
        b.out[i] = hold_blend(cache, frac, b.hold[i], pair[0].w_float, pair[1].w_float);
    }
}

template <class S>
[[gnu::noinline]] void read_table_samples(const reader_block &b, hold_cache &cache)
{
    chunk_positions<S> p;
    for (int start = 0; start < b.n; start += chunk_len) {
        const int len = b.n - start < chunk_len ? b.n - start : chunk_len;
        const S *hold = b.hold + start;
        reader_positions<S>(b.index + start, len, b.onset, b.maxindex, p);
        blend_chunk<S>(classify_hold(hold, len, cache), b.words, p, hold, b.out + start, len,
                       cache);
    }
}

void read_table(const reader_block &b, hold_cache &cache)
{
    if (b.n < short_block)
        read_short_block<t_sample>(b, cache);
    else
        read_table_samples<t_sample>(b, cache);
}

// Channels of one block in turn, chunk by chunk, so that neighbours
// reading the same hold signal test it and form its ramp scales once, as
// blend_channels does for the oscillator. One chunk serves them all: a
// channel that takes the prepared hold copy and scales writes only the
// chunk's positions.
template <class S>
[[gnu::noinline]] void read_channel_chunks(reader_channel *channels, int count)
{
    chunk_positions<S> p;
    const int n = channels[0].block.n;
    for (int start = 0; start < n; start += chunk_len) {
        const int len = n - start < chunk_len ? n - start : chunk_len;
        shared_hold<S> shared;
        for (int c = 0; c < count; c++) {
            const reader_block &b = channels[c].block;
            const S *hold = b.hold + start;
            reader_positions<S>(b.index + start, len, b.onset, b.maxindex, p);
            const hold_mode mode = shared.mode_of(hold, len, channels[c].cache);
            blend_chunk<S>(mode, b.words, p, hold, b.out + start, len, channels[c].cache,
                           shared.prepared);
            shared.blended(mode, p);
        }
    }
}

// Neighbours reading the same hold signal go chunk by chunk; without any,
// the channels go one after the other, each block in one stretch as a
// single-channel object's (with a hold channel each at block 1024, chunk
// by chunk measured 1.02 to 1.06 x 8 single-channel objects, this 1.00 x).
void read_tables(reader_channel *channels, int count)
{
    bool shared = false;
    for (int c = 1; c < count; c++)
        shared |= channels[c].block.hold == channels[c - 1].block.hold;
    if (shared && channels[0].block.n >= short_block) {
        read_channel_chunks<t_sample>(channels, count);
        return;
    }
    for (int c = 0; c < count; c++)
        read_table(channels[c].block, channels[c].cache);
}

}  // namespace

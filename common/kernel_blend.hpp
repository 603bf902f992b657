// The blend pass of the kernels: out[i] from a chunk's bases and
// fractions, the two points of each interval and the hold signal, with the
// bits the one-sample blend (hold_blend) gives, the cache included. Both
// objects' kernels end in it. Compiled once per kernel variant, through
// block_kernels_impl.hpp: everything here has internal linkage.
#pragma once

#include "block_kernels.hpp"
#include "kernel_lanes.hpp"

namespace {

constexpr bool float_lanes = sizeof(t_sample) == 4;

// A block is done in chunks: a pass that forms the chunk's bases and
// fractions, then a pass that reads and blends them. Two short loops keep
// each within the processor's reordering window, where one fused loop
// would not.
constexpr int chunk_len = 64;

// Blocks this short go sample by sample: the chunk passes would cost more
// to set up than they save (a block of 1 sample took twice as long).
constexpr int short_block = 8;

template <class S>  // t_sample
struct chunk_positions {
    alignas(16) std::int32_t base[chunk_len];
    alignas(16) S frac[chunk_len];
    // A varying hold signal as read, for the cache once the chunk is out:
    // the output may be the hold signal's own buffer.
    alignas(16) S hold[chunk_len];
    alignas(16) t_float scale[chunk_len];  // and the ramp scale of each sample's h
};

// How a chunk's hold signal lets the blend pass skip the per-sample cache.
enum class hold_mode {
    steps,    // h >= 1 on every sample: every sample holds, the cache is not touched
    fixed,    // the same h on every sample, already cached: the cache stays as it is
    varying,  // anything else
};

// Whether a comparison with the first sample holds on all n, eight
// samples at a time in 32-byte registers (lane_set::wide_steady_test):
// `same8(i)`, the comparison's mask for the eight from i, in every lane,
// and `same1(i)` on the last samples. Looked at 32 samples a group, so
// that a block that moves costs one. The uniform hold's test and the
// oscillator's steady frequency test.
template <class Same8, class Same1>
[[gnu::always_inline]] inline bool every_sample_alike(int n, Same8 same8, Same1 same1)
{
    int i = 0;
    for (; i + 32 <= n; i += 32)
        if (!all_lanes(both_lanes(both_lanes(same8(i), same8(i + 8)),
                                  both_lanes(same8(i + 16), same8(i + 24)))))
            return false;
    for (; i + 8 <= n; i += 8)
        if (!all_lanes(same8(i)))
            return false;
    for (; i < n; i++)
        if (!same1(i))
            return false;
    return true;
}

// Whether every sample has the bits of the first. Bit equality, not ==:
// -0 and 0 would not give the same t, and the cache must keep the bits the
// definition leaves in it. Eight floats a comparison where the variant
// has them: a fixed hold, tested to the block's end, then costs half the
// operations (the reader at h = 0 spent 7 % of its time here).
inline bool uniform_floats_wide(const float *hold, int n)
{
    const auto bits = [&](int i) { return __builtin_bit_cast(std::int32_t, hold[i]); };
    const i32x8 first = i32x8{} + bits(0);
    return every_sample_alike(
        n, [&](int i) { return same_bits_lanes(hold + i, first); },
        [&](int i) { return bits(i) == bits(0); });
}

template <class S>  // t_sample
bool uniform_hold(const S *hold, int n)
{
    if constexpr (float_lanes && lane_set::wide_steady_test)
        return uniform_floats_wide(hold, n);
    using bits = std::conditional_t<float_lanes, std::uint32_t, std::uint64_t>;
    const auto first = __builtin_bit_cast(bits, hold[0]);
    int same = 1;
    int i = 1;
    if constexpr (float_lanes) {
        // Looked at every 16 samples, so that a varying hold costs one group.
        const i32x4 first4 = i32x4{} + std::int32_t(first);
        const auto equal = [&](int j) {
            return reinterpret_cast<i32x4>(load_lanes(hold + j)) == first4;
        };
        for (; i + 16 <= n; i += 16)
            if (!all_lanes(equal(i) & equal(i + 4) & equal(i + 8) & equal(i + 12)))
                return false;
        i32x4 all = i32x4{} == 0;
        for (; i + 4 <= n; i += 4)
            all &= equal(i);
        same = all_lanes(all);
    } else {
        // As 32-bit halves: SSE2 has no 64-bit integer compare.
        const i32x4 first2 = reinterpret_cast<i32x4>(i64x2{} + std::int64_t(first));
        i32x4 all = i32x4{} == 0;
        for (; i + 2 <= n; i += 2)
            all &= reinterpret_cast<i32x4>(load_lanes(hold + i)) == first2;
        same = all_lanes(all);
    }
    for (; i < n; i++)
        same &= __builtin_bit_cast(bits, hold[i]) == first;
    return same;
}

template <class S>
hold_mode mode_of(bool uniform, const S *hold, const hold_cache &cache)
{
    if (!uniform)
        return hold_mode::varying;
    if (hold[0] >= 1.0f)
        return hold_mode::steps;
    // A NaN never equals the cached h.
    return hold[0] == cache.cached_hold ? hold_mode::fixed : hold_mode::varying;
}

template <class S>
hold_mode classify_hold(const S *hold, int n, const hold_cache &cache)
{
    return mode_of(uniform_hold(hold, n), hold, cache);
}

// The ramp of four samples at weights t: the weight of y1 and its product
// in double, t * y2 a float product, one rounding of the sum.
inline f32x4 ramp_lanes(f32x4 t, f32x4 y1, f32x4 y2)
{
    const f32x4 ty2 = t * y2;
    if constexpr (lane_set::wide_ramp) {
        const auto ramp = [](auto wt, auto wy1, auto wty2)
                              [[gnu::always_inline]] { return (1.0 - wt) * wy1 + wty2; };
        return in_wide_lanes(ramp, t, y1, ty2);
    }
    const f64x2 low = (1.0 - widen_low(t)) * widen_low(y1) + widen_low(ty2);
    const f64x2 high = (1.0 - widen_high(t)) * widen_high(y1) + widen_high(ty2);
    return narrow(low, high);
}

// The same for two double samples: t, its product with y2, the weight of
// y1 and the sum all in double, as the one-sample blend forms them.
inline f64x2 ramp_lanes(f64x2 t, f64x2 y1, f64x2 y2)
{
    const f64x2 ty2 = t * y2;
    return (1.0 - t) * y1 + ty2;
}

// The blend of a register of samples, with `scale` the ramp scale of each
// lane's h. A holding lane gives y1 with its exact bits (select_bits).
template <class V>  // f32x4 or f64x2
inline V blend_lanes(V frac, V h, V scale, V y1, V y2)
{
    return select_bits(h >= frac, y1, ramp_lanes((frac - h) * scale, y1, y2));
}

// h = ±0 with scale 1, plain linear interpolation: t = (frac - 0) * 1 is
// frac itself (also for frac = +0), and a sample holds where frac is 0.
template <class V>
inline V blend_lanes_linear(V frac, V y1, V y2)
{
    return select_bits(frac <= V{}, y1, ramp_lanes(frac, y1, y2));
}

// The ramp scale 1/(1 - h) of each lane, as the cache would hold it for
// that h: on a ramp sample h < frac <= 1, and for h < 1 the cached scale is
// always that of the cached h (a NaN h makes the output NaN whatever the
// scale). Where 1 - h is exact in single precision, a float division gives
// the double division's bits once rounded (53 >= 2 * 24 + 2); the Fast2Sum
// error (d - 1) + h, exact for |h| <= 1, tells where it is. Lanes with
// h >= 1 hold, so their scale is never used.
template <class V>  // f32x4 or f32x8
[[gnu::always_inline]] inline auto float_division_exact(V h)
{
    const V d = 1.0f - h;
    const V error = (d - 1.0f) + h;
    return ((error == 0.0f) & (h >= -1.0f)) | (h >= 1.0f);
}

inline f32x4 ramp_scales_in_double(f32x4 h)
{
    if constexpr (lane_set::wide_ramp)
        return in_wide_lanes([](auto wh) [[gnu::always_inline]] { return 1.0 / (1.0 - wh); }, h);
    return narrow(1.0 / (1.0 - widen_low(h)), 1.0 / (1.0 - widen_high(h)));
}

inline f32x4 ramp_scales(f32x4 h)
{
    if (all_lanes(float_division_exact(h)))
        return 1.0f / (1.0f - h);
    return ramp_scales_in_double(h);
}

// Eight at a time where lane_set::wide_ramp: one float division of eight
// lanes costs what one of four does, so a register of eight exact lanes
// halves the divider's time (a hold between 0.5 and 0.9: 9 % less per
// sample in the real host); where any lane is inexact both halves divide
// in double without testing again.
[[gnu::always_inline]] inline void ramp_scales_wide(const float *hold, float *copy, float *scale)
{
    const f32x8 h = load8(hold);
    store_lanes(copy, h);
    if (all_lanes(float_division_exact(h))) {
        store_lanes(scale, 1.0f / (1.0f - h));
    } else {
        store_lanes(scale, ramp_scales_in_double(low_half(h)));
        store_lanes(scale + 4, ramp_scales_in_double(high_half(h)));
    }
}

static_assert(sizeof(t_word) == 8 || (sizeof(t_word) == 4 && offsetof(t_word, w_float) == 0),
              "a word is its float, or its float and a pointer");

// Both points of four intervals. words[base] and words[base + 1] are next
// to each other, so one load takes both; shuffles sort them into lanes.
template <class Word>  // t_word, a template only so that double samples skip it
inline void read_pairs(const Word *words, const std::int32_t *base, f32x4 &y1, f32x4 &y2)
{
    f32x4 ab, cd;  // the pairs of samples 0 and 1, 2 and 3
    if constexpr (sizeof(Word) == 8 && offsetof(Word, w_float) == 0) {
        const f32x4 w0 = load_lanes(&words[base[0]].w_float),
                    w1 = load_lanes(&words[base[1]].w_float);
        const f32x4 w2 = load_lanes(&words[base[2]].w_float),
                    w3 = load_lanes(&words[base[3]].w_float);
        ab = even_lanes(w0, w1);
        cd = even_lanes(w2, w3);
    } else {
        ab = low_halves(load2(&words[base[0]].w_float), load2(&words[base[1]].w_float));
        cd = low_halves(load2(&words[base[2]].w_float), load2(&words[base[3]].w_float));
    }
    y1 = even_lanes(ab, cd);
    y2 = odd_lanes(ab, cd);
}

// Double samples, the precision following the host's: 1/(1 - h) as a
// double division, with no single-precision shortcut.
inline f64x2 ramp_scales(f64x2 h)
{
    return 1.0 / (1.0 - h);
}

// A double word is its sample: one load takes an interval's two points.
template <class Word>
inline void read_pairs(const Word *words, const std::int32_t *base, f64x2 &y1, f64x2 &y2)
{
    static_assert(sizeof(Word) == sizeof(double) && offsetof(Word, w_float) == 0);
    const f64x2 a = load_lanes(&words[base[0]].w_float), b = load_lanes(&words[base[1]].w_float);
    y1 = __builtin_shufflevector(a, b, 0, 2);
    y2 = __builtin_shufflevector(a, b, 1, 3);
}

// The last sample in [0, len) that takes the ramp, or -1. Whether a
// sample ramps is a coin toss where the fraction moves fast, so the last
// register's samples are looked at together: a branch per sample there
// cost 2 to 4 % of a varying hold's blocks in holdlerp_bench (5 points a
// sample), mostly in mispredictions.
template <class S>  // t_sample
[[gnu::always_inline]] inline int last_ramp(const S *frac, const S *hold, int len)
{
    using V = lanes_of<S>;
    constexpr int width = sizeof(V) / sizeof(S);
    constexpr unsigned all = (1u << width) - 1;
    int last = len - 1;
    if (len >= width) {
        // Lane order is sample order; a double lane is two bits.
        const unsigned holds = lane_bits(reinterpret_cast<i32x4>(load_lanes(hold + len - width) >=
                                                                 load_lanes(frac + len - width)));
        const unsigned ramp = ~(float_lanes ? holds : (holds & 1u) | (holds >> 2 & 2u)) & all;
        if (ramp)
            return len - width + (31 - __builtin_clz(ramp));
        last = len - width - 1;
    }
    while (last >= 0 && hold[last] >= frac[last])
        last--;
    return last;
}

// The cache as the sample-by-sample blend leaves it after `len` samples
// whose outputs were formed with each lane's own scale. Only the last ramp
// sample's h and the last ramp scale computed count, so the chunk is read
// from its end. That scale is taken from `scale`, the lanes' own: a ramp h
// is below 1, where ramp_scales gives the cache's bits, and a division
// fewer per chunk keeps the divider on the lanes' quotients. A zero h
// equal to a cached zero leaves the cached one's sign, so a run of zero
// holds keeps the sign of the zero before it.
// Inlined into each blend, as when the single-channel one was its only
// caller.
template <class S>  // t_sample
[[gnu::always_inline]] inline void settle_cache(hold_cache &cache, const S *frac, const S *hold,
                                                const t_float *scale, int len)
{
    const auto ramps = [&](int i) { return !(hold[i] >= frac[i]); };
    const int last = last_ramp(frac, hold, len);
    if (last < 0)
        return;
    // The scale moves on at ramp samples with h < 1 (every ramp h but NaN);
    // one equal to the cached h keeps the scale that h already has.
    for (int m = last; m >= 0; m--) {
        if (ramps(m) && hold[m] == hold[m]) {
            cache.ramp_scale = scale[m];
            break;
        }
    }
    if (hold[last] != 0.0f) {
        cache.cached_hold = hold[last];
        return;
    }
    int zero_run = last;
    for (int p = last - 1; p >= 0; p--) {
        if (!ramps(p))
            continue;
        if (hold[p] != 0.0f) {
            cache.cached_hold = hold[zero_run];
            return;
        }
        zero_run = p;
    }
    if (cache.cached_hold != 0.0f)
        cache.cached_hold = hold[zero_run];
}

// A varying hold's copy and ramp scales for a chunk, in a loop of their
// own, so that the divider is kept busy rather than waited on. Out of line,
// so that the blends' own loops keep their frame and their placement: with
// these loops inlined the Pd64 reader's 8-channel blocks at h = 0, which
// never come here, ran 40 % slower on identical loop code.
template <class S>  // t_sample
[[gnu::noinline]] void prepare_ramp_scales(const S *hold, chunk_positions<S> &p, int vector_len)
{
    using V = lanes_of<S>;
    constexpr int width = sizeof(V) / sizeof(S);
    int j = 0;
    if constexpr (float_lanes && lane_set::wide_ramp) {
        for (; j + 8 <= vector_len; j += 8)
            ramp_scales_wide(hold + j, p.hold + j, p.scale + j);
    }
    for (; j < vector_len; j += width) {
        const V h = load_lanes(hold + j);
        store_lanes(p.hold + j, h);
        store_lanes(p.scale + j, ramp_scales(h));
    }
}

// The blend pass over one chunk: out[i] from words[base[i]] and
// words[base[i] + 1]. hold[i] is read before out[i] is written. With
// `prepared` (channels side by side), a varying hold signal's copy and
// ramp scales may come from there, the chunk of another channel that read
// the same signal (which then no output overwrites); null: none has yet.
// A pack, so that the single-channel instantiation keeps its parameters
// and its machine code.
template <class S, class... Prepared>  // nothing, or const chunk_positions<S> *
void blend_chunk(hold_mode mode, const t_word *words, chunk_positions<S> &p, const S *hold, S *out,
                 int len, hold_cache &cache, Prepared... prepared)
{
    constexpr bool shared = sizeof...(Prepared) > 0;
    int i = 0;
    if (mode == hold_mode::steps) {
        for (; i < len; i++)
            out[i] = words[p.base[i]].w_float;
        return;
    }
    using V = lanes_of<S>;
    constexpr int width = sizeof(V) / sizeof(S);
    const int vector_len = len & -width;
    if (mode == hold_mode::fixed && cache.cached_hold == 0.0f && cache.ramp_scale == 1.0f) {
        for (; i < vector_len; i += width) {
            V y1, y2;
            read_pairs(words, p.base + i, y1, y2);
            store_lanes(out + i, blend_lanes_linear(load_lanes(p.frac + i), y1, y2));
        }
    } else if (mode == hold_mode::fixed) {
        const V h = splat(cache.cached_hold);
        const V scale = splat(cache.ramp_scale);
        for (; i < vector_len; i += width) {
            V y1, y2;
            read_pairs(words, p.base + i, y1, y2);
            store_lanes(out + i, blend_lanes(load_lanes(p.frac + i), h, scale, y1, y2));
        }
    } else {
        // The divisions first, skipped where another channel's chunk
        // already holds them (never for one channel, where `given` is a
        // constant null).
        const chunk_positions<S> *given = nullptr;
        if constexpr (shared)
            given = (prepared, ...);
        const chunk_positions<S> *held = given ? given : &p;
        if (!given)
            prepare_ramp_scales(hold, p, vector_len);
        for (; i < vector_len; i += width) {
            V y1, y2;
            read_pairs(words, p.base + i, y1, y2);
            store_lanes(out + i, blend_lanes(load_lanes(p.frac + i), load_lanes(held->hold + i),
                                             load_lanes(held->scale + i), y1, y2));
        }
        settle_cache(cache, p.frac, held->hold, held->scale, vector_len);
    }
    for (; i < len; i++) {
        const t_word *pair = words + p.base[i];
        out[i] = hold_blend(cache, p.frac[i], hold[i], pair[0].w_float, pair[1].w_float);
    }
}

// Neighbouring channels that read the same hold signal (one hold channel
// for all, the common case) test it once per chunk, and the first of them
// whose blend forms the ramp scales leaves them for the others.
template <class S>
struct shared_hold {
    const S *tested = nullptr;
    bool uniform = false;
    const chunk_positions<S> *prepared = nullptr;

    hold_mode mode_of(const S *hold, int len, const hold_cache &cache)
    {
        if (hold != tested) {
            tested = hold;
            uniform = uniform_hold(hold, len);
            prepared = nullptr;
        }
        return ::mode_of(uniform, hold, cache);
    }

    void blended(hold_mode mode, const chunk_positions<S> &p)
    {
        if (mode == hold_mode::varying && !prepared)
            prepared = &p;
    }
};

}  // namespace

// The kernels of both objects, included once per variant by
// block_kernels_<variant>.cpp, each compiled for its own instruction set
// after defining HOLDLERP_KERNELS (the table's name) and
// HOLDLERP_KERNELS_LABEL. Everything here but that table has internal
// linkage, so that no function compiled for a wider set can stand in for a
// baseline one at link time.
//
// Exactness: each vector lane rounds as the scalar operation does, and
// every reordering below is one that changes no bit (each says why).
#include "block_kernels.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__AVX__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace {

constexpr bool float_lanes = sizeof(t_sample) == 4;

// A block is done in chunks: a pass that forms the chunk's bases and
// fractions, then a pass that reads and blends them. Two short loops keep
// each within the processor's reordering window, where one fused loop
// would not.
constexpr int chunk_len = 64;

template <class S>  // t_sample
struct chunk_positions {
    alignas(16) std::int32_t base[chunk_len];
    alignas(16) S frac[chunk_len];
    // A varying hold signal as read, for the cache once the chunk is out:
    // the output may be the hold signal's own buffer.
    alignas(16) S hold[chunk_len];
    alignas(16) t_float scale[chunk_len];  // and the ramp scale of each sample's h
};

// ------------------------------------------------------------ lanes

using f32x4 = float __attribute__((vector_size(16)));
using f32x2 = float __attribute__((vector_size(8)));
using f64x2 = double __attribute__((vector_size(16)));
using i32x4 = std::int32_t __attribute__((vector_size(16)));
using i32x2 = std::int32_t __attribute__((vector_size(8)));
using u32x4 = std::uint32_t __attribute__((vector_size(16)));
using u64x2 = std::uint64_t __attribute__((vector_size(16)));

// Host buffers and table words need not be 16-byte aligned.
struct __attribute__((packed, may_alias)) unaligned_f32x4 {
    f32x4 v;
};
struct __attribute__((packed, may_alias)) unaligned_f32x2 {
    f32x2 v;
};

inline f32x4 load4(const float *p)
{
    return reinterpret_cast<const unaligned_f32x4 *>(p)->v;
}

inline void store4(float *p, f32x4 v)
{
    reinterpret_cast<unaligned_f32x4 *>(p)->v = v;
}

// Conversions and shuffles through the SSE2 intrinsics on x86: GCC's
// generic forms of them go lane by lane there. Elsewhere the generic forms.
#if defined(__SSE2__)
inline f64x2 widen_low(f32x4 f)
{
    return _mm_cvtps_pd(f);
}

inline f64x2 widen_high(f32x4 f)
{
    return _mm_cvtps_pd(_mm_movehl_ps(f, f));
}

inline f32x4 narrow(f64x2 low, f64x2 high)
{
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

// (a1, a0)
inline f64x2 swap_lanes(f64x2 a)
{
    return _mm_shuffle_pd(a, a, 1);
}

// (0, a0)
inline f64x2 shift_up(f64x2 a)
{
    return _mm_unpacklo_pd(_mm_setzero_pd(), a);
}

// (a0, a2, b0, b2) and (a1, a3, b1, b3)
inline f32x4 even_lanes(f32x4 a, f32x4 b)
{
    return _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
}

inline f32x4 odd_lanes(f32x4 a, f32x4 b)
{
    return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

// (a0, a1, b0, b1)
inline f32x4 low_halves(f32x4 a, f32x4 b)
{
    return _mm_movelh_ps(a, b);
}

// p[0] and p[1] in the low lanes.
inline f32x4 load2(const float *p)
{
    return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(p)));
}
#else
inline f64x2 widen_low(f32x4 f)
{
    return __builtin_convertvector(__builtin_shufflevector(f, f, 0, 1), f64x2);
}

inline f64x2 widen_high(f32x4 f)
{
    return __builtin_convertvector(__builtin_shufflevector(f, f, 2, 3), f64x2);
}

inline f32x4 narrow(f64x2 low, f64x2 high)
{
    return __builtin_shufflevector(__builtin_convertvector(low, f32x2),
                                   __builtin_convertvector(high, f32x2), 0, 1, 2, 3);
}

inline f64x2 swap_lanes(f64x2 a)
{
    return __builtin_shufflevector(a, a, 1, 0);
}

inline f64x2 shift_up(f64x2 a)
{
    return __builtin_shufflevector(f64x2{}, a, 0, 2);
}

inline f32x4 even_lanes(f32x4 a, f32x4 b)
{
    return __builtin_shufflevector(a, b, 0, 2, 4, 6);
}

inline f32x4 odd_lanes(f32x4 a, f32x4 b)
{
    return __builtin_shufflevector(a, b, 1, 3, 5, 7);
}

inline f32x4 low_halves(f32x4 a, f32x4 b)
{
    return __builtin_shufflevector(a, b, 0, 1, 4, 5);
}

inline f32x4 load2(const float *p)
{
    const f32x2 v = reinterpret_cast<const unaligned_f32x2 *>(p)->v;
    return __builtin_shufflevector(v, v, 0, 1, 0, 1);
}
#endif

inline bool all_lanes(i32x4 m)
{
#if defined(__SSE2__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(m)) == 0xf;
#elif defined(__aarch64__)
    return vminvq_u32(reinterpret_cast<uint32x4_t>(m)) != 0;
#else
    return (m[0] & m[1] & m[2] & m[3]) != 0;
#endif
}

inline f32x4 select_bits(i32x4 m, f32x4 yes, f32x4 no)
{
    return reinterpret_cast<f32x4>((m & reinterpret_cast<i32x4>(yes)) |
                                   (~m & reinterpret_cast<i32x4>(no)));
}

// Two doubles per register, for double-precision samples: SSE2 on x86,
// NEON on aarch64. Every operation on them is the scalar one lane by lane.
using i64x2 = std::int64_t __attribute__((vector_size(16)));

// The vector type of a sample type's lanes, and its unaligned loads and
// stores.
template <class S>
using lanes_of = std::conditional_t<sizeof(S) == 4, f32x4, f64x2>;

template <class S>
struct __attribute__((packed, may_alias)) unaligned_lanes {
    lanes_of<S> v;
};

template <class S>
inline lanes_of<S> load_lanes(const S *p)
{
    return reinterpret_cast<const unaligned_lanes<S> *>(p)->v;
}

template <class S>
inline void store_lanes(S *p, lanes_of<S> v)
{
    reinterpret_cast<unaligned_lanes<S> *>(p)->v = v;
}

// Both lanes of x in [lo, hi). Through the intrinsics on x86, where GCC
// takes the generic form's 64-bit masks apart lane by lane.
inline bool both_within(f64x2 x, double lo, double hi)
{
#if defined(__SSE2__)
    const __m128d inside = _mm_and_pd(_mm_cmpge_pd(x, _mm_set1_pd(lo)),
                                      _mm_cmplt_pd(x, _mm_set1_pd(hi)));
    return _mm_movemask_pd(inside) == 0x3;
#else
    const i64x2 inside = (x >= lo) & (x < hi);
    return (inside[0] & inside[1]) != 0;
#endif
}

inline f64x2 select_bits(i64x2 m, f64x2 yes, f64x2 no)
{
    return reinterpret_cast<f64x2>((m & reinterpret_cast<i64x2>(yes)) |
                                   (~m & reinterpret_cast<i64x2>(no)));
}

// ------------------------------------------------------------ blend

// How a chunk's hold signal lets the blend pass skip the per-sample cache.
enum class hold_mode {
    steps,    // h >= 1 on every sample: every sample holds, the cache is not touched
    fixed,    // the same h on every sample, already cached: the cache stays as it is
    varying,  // anything else
};

// Whether every sample has the bits of the first. Bit equality, not ==:
// -0 and 0 would not give the same t, and the cache must keep the bits the
// definition leaves in it.
template <class S>  // t_sample
bool uniform_hold(const S *hold, int n)
{
    using bits = std::conditional_t<float_lanes, std::uint32_t, std::uint64_t>;
    const auto first = __builtin_bit_cast(bits, hold[0]);
    int same = 1;
    int i = 1;
    if constexpr (float_lanes) {
        const i32x4 first4 = i32x4{} + std::int32_t(first);
        i32x4 all = i32x4{} == 0;
        for (; i + 4 <= n; i += 4)
            all &= reinterpret_cast<i32x4>(load4(hold + i)) == first4;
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
inline f32x4 ramp4(f32x4 t, f32x4 y1, f32x4 y2)
{
    const f32x4 ty2 = t * y2;
#if defined(__AVX__) && HOLDLERP_WIDE_BLEND
    const __m256d sum = (1.0 - _mm256_cvtps_pd(t)) * _mm256_cvtps_pd(y1) + _mm256_cvtps_pd(ty2);
    return _mm256_cvtpd_ps(sum);
#else
    const f64x2 low = (1.0 - widen_low(t)) * widen_low(y1) + widen_low(ty2);
    const f64x2 high = (1.0 - widen_high(t)) * widen_high(y1) + widen_high(ty2);
    return narrow(low, high);
#endif
}

// The blend of four samples, with `scale` the ramp scale of each lane's h.
// A select on the bits, not a branch: a holding lane gives y1 with its
// exact bits, signalling NaNs included.
inline f32x4 blend_lanes(f32x4 frac, f32x4 h, f32x4 scale, f32x4 y1, f32x4 y2)
{
    return select_bits(h >= frac, y1, ramp4((frac - h) * scale, y1, y2));
}

// h = ±0 with scale 1, plain linear interpolation: t = (frac - 0) * 1 is
// frac itself (also for frac = +0), and a sample holds where frac is 0.
inline f32x4 blend_lanes_linear(f32x4 frac, f32x4 y1, f32x4 y2)
{
    return select_bits(frac <= 0.0f, y1, ramp4(frac, y1, y2));
}

// The ramp scale 1/(1 - h) of each lane, as the cache would hold it for
// that h: on a ramp sample h < frac <= 1, and for h < 1 the cached scale is
// always that of the cached h (a NaN h makes the output NaN whatever the
// scale). Where 1 - h is exact in single precision, a float division gives
// the double division's bits once rounded (53 >= 2 * 24 + 2); the Fast2Sum
// error (d - 1) + h, exact for |h| <= 1, tells where it is. Lanes with
// h >= 1 hold, so their scale is never used.
inline f32x4 ramp_scales(f32x4 h)
{
    const f32x4 d = 1.0f - h;
    const f32x4 error = (d - 1.0f) + h;
    if (all_lanes(((error == 0.0f) & (h >= -1.0f)) | (h >= 1.0f)))
        return 1.0f / d;
#if defined(__AVX__) && HOLDLERP_WIDE_BLEND
    return _mm256_cvtpd_ps(1.0 / (1.0 - _mm256_cvtps_pd(h)));
#else
    return narrow(1.0 / (1.0 - widen_low(h)), 1.0 / (1.0 - widen_high(h)));
#endif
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
        const f32x4 w0 = load4(&words[base[0]].w_float), w1 = load4(&words[base[1]].w_float);
        const f32x4 w2 = load4(&words[base[2]].w_float), w3 = load4(&words[base[3]].w_float);
        ab = even_lanes(w0, w1);
        cd = even_lanes(w2, w3);
    } else {
        ab = low_halves(load2(&words[base[0]].w_float), load2(&words[base[1]].w_float));
        cd = low_halves(load2(&words[base[2]].w_float), load2(&words[base[3]].w_float));
    }
    y1 = even_lanes(ab, cd);
    y2 = odd_lanes(ab, cd);
}

// The same for two double samples, the precision following the host's: t,
// its product with y2, the weight of y1 and the sum all in double, as the
// one-sample blend forms them; and 1/(1 - h) as a double division, with no
// single-precision shortcut.
inline f64x2 ramp_lanes(f64x2 t, f64x2 y1, f64x2 y2)
{
    const f64x2 ty2 = t * y2;
    return (1.0 - t) * y1 + ty2;
}

inline f64x2 blend_lanes(f64x2 frac, f64x2 h, f64x2 scale, f64x2 y1, f64x2 y2)
{
    return select_bits(h >= frac, y1, ramp_lanes((frac - h) * scale, y1, y2));
}

inline f64x2 blend_lanes_linear(f64x2 frac, f64x2 y1, f64x2 y2)
{
    return select_bits(frac <= 0.0, y1, ramp_lanes(frac, y1, y2));
}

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

// Every lane x, its sign bit included (0 + x would turn -0 into +0).
inline f32x4 splat(float x)
{
    return f32x4{x, x, x, x};
}

inline f64x2 splat(double x)
{
    return f64x2{x, x};
}

// The cache as the sample-by-sample blend leaves it after `len` samples
// whose outputs were formed with each lane's own scale. Only the last ramp
// sample's h and the last ramp scale computed count, so the chunk is read
// from its end. A zero h equal to a cached zero leaves the cached one's
// sign, so a run of zero holds keeps the sign of the zero before it.
// Inlined into each blend, as when the single-channel one was its only
// caller.
template <class S>  // t_sample
[[gnu::always_inline]] inline void settle_cache(hold_cache &cache, const S *frac, const S *hold,
                                                int len)
{
    const auto ramps = [&](int i) { return !(hold[i] >= frac[i]); };
    int last = len - 1;
    while (last >= 0 && !ramps(last))
        last--;
    if (last < 0)
        return;
    // The scale moves on at ramp samples with h < 1 (every ramp h but NaN);
    // one equal to the cached h keeps the scale that h already has.
    for (int m = last; m >= 0; m--) {
        if (ramps(m) && hold[m] == hold[m]) {
            cache.ramp_scale = ramp_scale_of(hold[m]);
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

// The blend pass over one chunk: out[i] from words[base[i]] and
// words[base[i] + 1]. hold[i] is read before out[i] is written. With
// `prepared` (channels side by side), a varying hold signal's copy and
// ramp scales may come from there, the chunk of another channel that read
// the same signal (which then no output overwrites); null: none has yet.
// A pack, so that the single-channel instantiation keeps its parameters
// and its machine code.
template <class S, class... Prepared>  // nothing, or const chunk_positions<S> *
void blend_chunk(hold_mode mode, const t_word *words, chunk_positions<S> &p, const S *hold,
                 S *out, int len, hold_cache &cache, Prepared... prepared)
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
        // The divisions first, in a loop of their own, so that the
        // divider is kept busy rather than waited on; skipped where another
        // channel's chunk already holds them (never for one channel, where
        // `given` is a constant null).
        const chunk_positions<S> *given = nullptr;
        if constexpr (shared)
            given = (prepared, ...);
        const chunk_positions<S> *held = given ? given : &p;
        if (!given) {
            for (int j = 0; j < vector_len; j += width) {
                const V h = load_lanes(hold + j);
                store_lanes(p.hold + j, h);
                store_lanes(p.scale + j, ramp_scales(h));
            }
        }
        for (; i < vector_len; i += width) {
            V y1, y2;
            read_pairs(words, p.base + i, y1, y2);
            store_lanes(out + i, blend_lanes(load_lanes(p.frac + i), load_lanes(held->hold + i),
                                             load_lanes(held->scale + i), y1, y2));
        }
        settle_cache(cache, p.frac, held->hold, vector_len);
    }
    for (; i < len; i++) {
        const t_word *pair = words + p.base[i];
        out[i] = hold_blend(cache, p.frac[i], hold[i], pair[0].w_float, pair[1].w_float);
    }
}

// ------------------------------------------------------------ oscillator

// Any NaN advance enters the accumulator as this one quiet NaN: which of
// two NaN payloads an add passes on is the compiler's and the processor's
// choice, and the payload would pick the table point and the phase. With it
// the position reads idx 0 at fraction 0 and the block-end wrap gives phase 0.
constexpr std::uint64_t default_nan_bits = 0x7ff8000000000000;

inline std::uint64_t bits_of(double d)
{
    return __builtin_bit_cast(std::uint64_t, d);
}

// The index and fraction of one position, as block_kernels.hpp describes.
inline void split_position(double c, std::int32_t mask, std::int32_t &base, t_sample &frac)
{
    base = static_cast<std::int32_t>(bits_of(c) >> 32) & mask;
    frac = static_cast<t_sample>(
        __builtin_bit_cast(double, (bits_of(c) & 0xffffffffu) | std::uint64_t{unit_high} << 32) -
        unit_bit);
}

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
        const __m128i below = ~_mm_cmpeq_epi32(_mm_max_epu32(smallest_less_one, bottom),
                                               smallest_less_one);
        return _mm_testz_si128(above | below, above | below);
    }
};
#endif

// The fraction of four positions from their low words w, w * 2^-32 rounded
// once to float. Each 16-bit half goes into a float's significand below a
// power of two whose unit is that half's place value (2^-32 for the low one
// under 2^-9, 2^-16 for the high one under 2^7); taking both powers away
// from the high one is exact (a multiple of 2^-16 below 1), and the one add
// left rounds the exact sum, as narrowing the double w * 2^-32 does (no
// subnormal: the smallest nonzero fraction is 2^-32). The scan uses it only
// where one blend sets the low half: with SSE2 alone it measured 4 % slower
// there than the double form, which needs just two operations on positions
// the scan keeps in range.
#if defined(__SSE4_1__)
#define HOLDLERP_FRACTION_FROM_LOW_WORDS 1
#endif
inline f32x4 fraction_of_low_words(i32x4 w)
{
#if defined(__SSE4_1__)
    const i32x4 low = reinterpret_cast<i32x4>(
        _mm_blend_epi16(reinterpret_cast<__m128i>(w), _mm_set1_epi32(0x3b000000), 0xaa));
#else
    const i32x4 low = (w & 0xffff) | 0x3b000000;
#endif
    const i32x4 high = reinterpret_cast<i32x4>(reinterpret_cast<u32x4>(w) >> 16) | 0x43000000;
    return (reinterpret_cast<f32x4>(high) - (0x1p7f + 0x1p-9f)) + reinterpret_cast<f32x4>(low);
}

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

#if HOLDLERP_FRACTION_FROM_LOW_WORDS
    // With c in [2^20, 2^21] the low word is the fraction in units of 2^-32.
    store4(frac, fraction_of_low_words(reinterpret_cast<i32x4>(
                     even_lanes(reinterpret_cast<f32x4>(c01), reinterpret_cast<f32x4>(c23)))));
#else
    // With c in [2^20, 2^21], c less its low word is exact and is the
    // fraction in units of 2^-32, the value the definition forms by giving c
    // the high word of unit_bit and taking unit_bit away.
    const std::uint64_t high = 0xffffffff00000000u;
    const u64x2 high_word{high, high};
    const f64x2 whole01 = reinterpret_cast<f64x2>(reinterpret_cast<u64x2>(c01) & high_word);
    const f64x2 whole23 = reinterpret_cast<f64x2>(reinterpret_cast<u64x2>(c23) & high_word);
    store4(frac, narrow(c01 - whole01, c23 - whole23));
#endif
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
                test.add(scan4(acc2, load4(freq + i) * step, scan.limit, mask, p.base + i,
                               p.frac + i));
            const bool exact = test.passed(scan.limit);
#else
            i32x4 ok = i32x4{} == 0;
            for (; i + 4 <= len; i += 4)
                ok &= scan4(acc2, load4(freq + i) * step, scan.limit, mask, p.base + i,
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

// Blocks this short go sample by sample: the chunk passes would cost more
// to set up than they save (a block of 1 sample took twice as long).
constexpr int short_block = 8;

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

void play_oscillator(const oscillator_block &b, double &acc, hold_cache &cache)
{
    acc = b.n < short_block ? play_short_block<t_sample>(b, acc, cache)
                            : play_oscillator_samples<t_sample>(b, acc, cache);
}

// ------------------------------------------------------------ oscillator channels

// The channels of a multichannel block side by side, one vector lane per
// channel. Each lane's accumulator takes its channel's advances one at a
// time, in the defined order: every add is the one advance_one makes, so no
// exactness test is needed as in the scan, and the chain's latency is
// hidden by running independent channels in the lanes of several
// registers. Each channel's chunk of positions is then blended on its own.

// The first and the second halves of two registers, interleaved:
// (a0, b0, a1, b1) and (a2, b2, a3, b3); (a0, b0) and (a1, b1).
#if defined(__SSE2__)
inline f32x4 interleave_low(f32x4 a, f32x4 b)
{
    return _mm_unpacklo_ps(a, b);
}

inline f32x4 interleave_high(f32x4 a, f32x4 b)
{
    return _mm_unpackhi_ps(a, b);
}

inline f64x2 interleave_low(f64x2 a, f64x2 b)
{
    return _mm_unpacklo_pd(a, b);
}

inline f64x2 interleave_high(f64x2 a, f64x2 b)
{
    return _mm_unpackhi_pd(a, b);
}

// Lanes where a or b is NaN.
inline i32x4 either_nan(f32x4 a, f32x4 b)
{
    return reinterpret_cast<i32x4>(_mm_cmpunord_ps(a, b));
}

inline i32x4 either_nan(f64x2 a, f64x2 b)
{
    return reinterpret_cast<i32x4>(_mm_cmpunord_pd(a, b));
}

inline bool any_lane(i32x4 m)
{
    return _mm_movemask_ps(reinterpret_cast<__m128>(m)) != 0;
}
#else
inline f32x4 interleave_low(f32x4 a, f32x4 b)
{
    return __builtin_shufflevector(a, b, 0, 4, 1, 5);
}

inline f32x4 interleave_high(f32x4 a, f32x4 b)
{
    return __builtin_shufflevector(a, b, 2, 6, 3, 7);
}

inline f64x2 interleave_low(f64x2 a, f64x2 b)
{
    return __builtin_shufflevector(a, b, 0, 2);
}

inline f64x2 interleave_high(f64x2 a, f64x2 b)
{
    return __builtin_shufflevector(a, b, 1, 3);
}

inline i32x4 either_nan(f32x4 a, f32x4 b)
{
    return (a != a) | (b != b);
}

inline i32x4 either_nan(f64x2 a, f64x2 b)
{
    return reinterpret_cast<i32x4>((a != a) | (b != b));
}

inline bool any_lane(i32x4 m)
{
#if defined(__aarch64__)
    return vmaxvq_u32(reinterpret_cast<uint32x4_t>(m)) != 0;
#else
    return (m[0] | m[1] | m[2] | m[3]) != 0;
#endif
}
#endif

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
inline void split_pair(f64x2 c0, f64x2 c1, f64x2 c2, f64x2 c3, i32x4 mask,
                       chunk_positions<float> &a, chunk_positions<float> &b, int i)
{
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

// Double samples, two per register: the fraction as split_position forms
// it, on the double's bits.
inline f64x2 fraction_of_positions(f64x2 c)
{
    const std::uint64_t low = 0xffffffffu, high = std::uint64_t{unit_high} << 32;
    return reinterpret_cast<f64x2>((reinterpret_cast<u64x2>(c) & low) | high) - unit_bit;
}

inline void split_pair(f64x2 c0, f64x2 c1, i32x4 mask, chunk_positions<double> &a,
                       chunk_positions<double> &b, int i)
{
    const f32x4 w0 = reinterpret_cast<f32x4>(c0), w1 = reinterpret_cast<f32x4>(c1);
    // (a0, b0, a1, b1) masked; i is even, so each pair is 8-byte aligned.
    const i32x4 high = reinterpret_cast<i32x4>(odd_lanes(w0, w1)) & mask;
    *reinterpret_cast<i32x2 *>(a.base + i) = __builtin_shufflevector(high, high, 0, 2);
    *reinterpret_cast<i32x2 *>(b.base + i) = __builtin_shufflevector(high, high, 1, 3);
    store_lanes(a.frac + i, fraction_of_positions(interleave_low(c0, c1)));
    store_lanes(b.frac + i, fraction_of_positions(interleave_high(c0, c1)));
}

// Four float samples of one pair from accumulator lanes acc; returns the
// lanes whose advance is NaN.
inline i32x4 advance_pair(f64x2 &acc, const float *fa, const float *fb,
                          const pair_constants<float> &k,
                          chunk_positions<float> &a, chunk_positions<float> &b, int i)
{
    // (a0, b0, a1, b1) and (a2, b2, a3, b3), float products as defined.
    const f32x4 advance01 = interleave_low(load4(fa + i), load4(fb + i)) * k.step;
    const f32x4 advance23 = interleave_high(load4(fa + i), load4(fb + i)) * k.step;
    const f64x2 c0 = acc;
    const f64x2 c1 = c0 + widen_low(advance01);
    const f64x2 c2 = c1 + widen_high(advance01);
    const f64x2 c3 = c2 + widen_low(advance23);
    acc = c3 + widen_high(advance23);
    split_pair(c0, c1, c2, c3, k.mask, a, b, i);
    return either_nan(advance01, advance23);
}

// Two double samples.
inline i32x4 advance_pair(f64x2 &acc, const double *fa, const double *fb,
                          const pair_constants<double> &k,
                          chunk_positions<double> &a, chunk_positions<double> &b, int i)
{
    const f64x2 advance0 = interleave_low(load_lanes(fa + i), load_lanes(fb + i)) * k.step;
    const f64x2 advance1 = interleave_high(load_lanes(fa + i), load_lanes(fb + i)) * k.step;
    const f64x2 c0 = acc;
    const f64x2 c1 = c0 + advance0;
    acc = c1 + advance1;
    split_pair(c0, c1, k.mask, a, b, i);
    return either_nan(advance0, advance1);
}

// With AVX2, four channels (a, b, c, d) per register of four doubles, as
// ramp4 uses them: about a third fewer operations per channel-sample than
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

inline __m256 fraction_of_low_words(__m256i w)
{
    const __m256i low = _mm256_blend_epi16(w, _mm256_set1_epi32(0x3b000000), 0xaa);
    const __m256i high = _mm256_or_si256(_mm256_srli_epi32(w, 16), _mm256_set1_epi32(0x43000000));
    return _mm256_add_ps(_mm256_sub_ps(_mm256_castsi256_ps(high), _mm256_set1_ps(0x1p7f + 0x1p-9f)),
                         _mm256_castsi256_ps(low));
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
    const __m128 fa = load4(ch[0].freq + i), fb = load4(ch[1].freq + i);
    const __m128 fc = load4(ch[2].freq + i), fd = load4(ch[3].freq + i);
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

// Double samples, two of four channels: sample s of all four in one
// register, the fraction on the double's bits as fraction_of_positions.
inline __m256d fraction_of_positions(__m256d c)
{
    const __m256i low = _mm256_set1_epi64x(0xffffffff);
    const __m256i high = _mm256_set1_epi64x(std::int64_t{unit_high} << 32);
    const __m256i bits = _mm256_or_si256(_mm256_and_si256(_mm256_castpd_si256(c), low), high);
    return _mm256_sub_pd(_mm256_castsi256_pd(bits), _mm256_set1_pd(unit_bit));
}

inline i32x4 advance_quad(__m256d &acc, const lane_channel<double> *ch,
                          const quad_constants<double> &k, int i)
{
    const __m128d fa = load_lanes(ch[0].freq + i), fb = load_lanes(ch[1].freq + i);
    const __m128d fc = load_lanes(ch[2].freq + i), fd = load_lanes(ch[3].freq + i);
    const __m256d s0 = _mm256_mul_pd(
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpacklo_pd(fa, fb)),
                             _mm_unpacklo_pd(fc, fd), 1),
        k.step);
    const __m256d s1 = _mm256_mul_pd(
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpackhi_pd(fa, fb)),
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
            nan |= advance_pair(lanes[r], ch[2 * r].freq, ch[2 * r + 1].freq, k[r],
                                *ch[2 * r].p, *ch[2 * r + 1].p, i);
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

// Each channel's blend of one chunk. Neighbours reading the same hold
// signal (one hold channel for all, the common case) test it and form its
// ramp scales once.
template <class S>
void blend_channels(oscillator_channel *group, int count, chunk_positions<S> *p, int start,
                    int len)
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

// ------------------------------------------------------------ reader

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
[[maybe_unused]] void float_positions(const float *index, int len, int maxindex, chunk_positions<float> &p)
{
    const float top = float(maxindex + 1);
    for (int i = 0; i + 4 <= len; i += 4) {
        const f32x4 x = load4(index + i);
        if (!all_lanes((x >= 1.0f) & (x < top))) {
            clamp_positions<4>(index + i, 0.0, maxindex, p.base + i, p.frac + i);
            continue;
        }
        const i32x4 k = __builtin_convertvector(x, i32x4);
        *reinterpret_cast<i32x4 *>(p.base + i) = k;
        store4(p.frac + i, x - __builtin_convertvector(k, f32x4));
    }
}

// Any onset: x in double, as defined. Inlined like reader_positions.
[[maybe_unused, gnu::always_inline]] inline void double_positions(const float *index, int len, double onset, int maxindex,
                      chunk_positions<float> &p)
{
    const double top = double(maxindex) + 1.0;
    for (int i = 0; i + 4 <= len; i += 4) {
        const f32x4 in = load4(index + i);
        const f64x2 x01 = widen_low(in) + onset, x23 = widen_high(in) + onset;
        const auto inside = (x01 >= 1.0) & (x01 < top) & (x23 >= 1.0) & (x23 < top);
        if (!(inside[0] & inside[1])) {
            clamp_positions<4>(index + i, onset, maxindex, p.base + i, p.frac + i);
            continue;
        }
#if defined(__SSE2__)
        const __m128i k = _mm_unpacklo_epi64(_mm_cvttpd_epi32(x01), _mm_cvttpd_epi32(x23));
        const f64x2 k01 = _mm_cvtepi32_pd(k), k23 = _mm_cvtepi32_pd(_mm_unpackhi_epi64(k, k));
        *reinterpret_cast<__m128i *>(p.base + i) = k;
#else
        const i32x2 t01 = __builtin_convertvector(x01, i32x2);
        const i32x2 t23 = __builtin_convertvector(x23, i32x2);
        const f64x2 k01 = __builtin_convertvector(t01, f64x2);
        const f64x2 k23 = __builtin_convertvector(t23, f64x2);
        *reinterpret_cast<i32x4 *>(p.base + i) = __builtin_shufflevector(t01, t23, 0, 1, 2, 3);
#endif
        store4(p.frac + i, narrow(x01 - k01, x23 - k23));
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
#if defined(__SSE2__)
        const __m128i k = _mm_cvttpd_epi32(x);
        const f64x2 whole = _mm_cvtepi32_pd(k);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p.base + i), k);
#else
        const i32x2 k = __builtin_convertvector(x, i32x2);
        const f64x2 whole = __builtin_convertvector(k, f64x2);
        p.base[i] = k[0];
        p.base[i + 1] = k[1];
#endif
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

extern const block_kernels HOLDLERP_KERNELS;
const block_kernels HOLDLERP_KERNELS = {HOLDLERP_KERNELS_LABEL, play_oscillator, read_table,
                                        play_oscillators, read_tables};

// The kernels' vector layer: lane types, unaligned loads and stores,
// conversions, shuffles and lane tests. Each operation rounds, and keeps
// bits, as its scalar form does lane by lane; on x86 the conversions and
// shuffles go through the SSE2 intrinsics, whose generic forms GCC takes
// apart lane by lane there, and elsewhere through the generic forms (NEON
// on aarch64). Compiled once per kernel variant, through
// block_kernels_impl.hpp: everything here has internal linkage.
#pragma once

#include "phase_accumulator.hpp"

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

// What this variant's instruction set gives the algorithms, for them to
// test with `if constexpr` rather than the compiler's target macros.
struct lane_set {
    // SSE4.1's 16-bit blend, which sets fraction_of_low_words' low half in
    // one operation: the scan then takes that form.
    static constexpr bool word_blend =
#if defined(__SSE4_1__)
        true;
#else
        false;
#endif
    // The four-lane ramp of float samples in one register of four doubles
    // (in_wide_lanes), where the variant asks for it: AVX2's kernels.
    static constexpr bool wide_ramp =
#if defined(__AVX__) && HOLDLERP_WIDE_BLEND
        true;
#else
        false;
#endif
    // The scan's test on the largest and smallest advance of a chunk
    // (lane_extremes), where it measured faster than keeping each lane's
    // outcome: with AVX2.
    static constexpr bool ordered_scan_test =
#if defined(__AVX2__)
        true;
#else
        false;
#endif
    // The tests of a block's steady frequency and uniform hold on float
    // samples eight at a time, in 32-byte registers (f32x8, i32x8): with
    // AVX2.
    static constexpr bool wide_steady_test =
#if defined(__AVX2__)
        true;
#else
        false;
#endif
    // The steady path's positions four to a 32-byte register of 64-bit
    // integers (u64x4), eight a step for float samples: with AVX2.
    static constexpr bool wide_positions =
#if defined(__AVX2__)
        true;
#else
        false;
#endif
    // Channels side by side four to a register of four doubles (f64x4)
    // rather than two to a register of two: with AVX2.
    static constexpr bool channel_quads =
#if defined(__AVX2__)
        true;
#else
        false;
#endif
};

// 16-byte registers: four floats, or two doubles for double-precision
// samples (Pd64). The 8-byte and 32-bit integer forms serve the shuffles,
// the table indices and the comparisons' masks.
using f32x4 = float __attribute__((vector_size(16)));
using f32x2 = float __attribute__((vector_size(8)));
using f64x2 = double __attribute__((vector_size(16)));
using i32x4 = std::int32_t __attribute__((vector_size(16)));
using i32x2 = std::int32_t __attribute__((vector_size(8)));
using u32x4 = std::uint32_t __attribute__((vector_size(16)));
using i64x2 = std::int64_t __attribute__((vector_size(16)));
using u64x2 = std::uint64_t __attribute__((vector_size(16)));

// 32-byte registers: eight floats or four doubles, eight 32-bit words
// (comparisons' masks, positions' high and low words) or four 64-bit ones
// (positions' bits). Their generic forms compile in every variant, so that
// an algorithm tests lane_set rather than the target; only AVX2's variants
// run them. Everything that takes or returns one by value is always
// inlined: a call would pass it in a register the variant may lack.
// With AVX (AVX2 for the integers), the floats', doubles' and 64-bit
// words' types are the intrinsics' own, so that their operations take
// them as they are and the code is the intrinsics' code.
#if defined(__AVX__)
using f32x8 = __m256;
using f64x4 = __m256d;
#else
using f32x8 = float __attribute__((vector_size(32)));
using f64x4 = double __attribute__((vector_size(32)));
#endif
#if defined(__AVX2__)
using u64x4 = __m256i;
#else
using u64x4 = std::uint64_t __attribute__((vector_size(32)));
#endif
using i32x8 = std::int32_t __attribute__((vector_size(32)));

// The vector type of a sample type's lanes: four floats or two doubles.
template <class S>
using lanes_of = std::conditional_t<sizeof(S) == 4, f32x4, f64x2>;

// Host buffers and table words need not be 16-byte aligned.
template <class V>
struct __attribute__((packed, may_alias)) unaligned {
    V v;
};

template <class S>
inline lanes_of<S> load_lanes(const S *p)
{
    return reinterpret_cast<const unaligned<lanes_of<S>> *>(p)->v;
}

template <class S>
inline void store_lanes(S *p, lanes_of<S> v)
{
    reinterpret_cast<unaligned<lanes_of<S>> *>(p)->v = v;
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

// (a2, a3, b2, b3)
inline f32x4 high_halves(f32x4 a, f32x4 b)
{
    return _mm_movehl_ps(b, a);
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

inline f32x4 high_halves(f32x4 a, f32x4 b)
{
    return __builtin_shufflevector(a, b, 2, 3, 6, 7);
}

inline f32x4 load2(const float *p)
{
    const f32x2 v = reinterpret_cast<const unaligned<f32x2> *>(p)->v;
    return __builtin_shufflevector(v, v, 0, 1, 0, 1);
}
#endif

// f of four float lanes widened to double, narrowed back, on one register
// of four doubles: the form the algorithms take where lane_set::wide_ramp
// (without AVX, on each half, so that it compiles in every variant). The
// lanes are widened in the order given.
template <class F>
[[gnu::always_inline]] inline f32x4 in_wide_lanes(F f, f32x4 a)
{
#if defined(__AVX__)
    return _mm256_cvtpd_ps(f(_mm256_cvtps_pd(a)));
#else
    return narrow(f(widen_low(a)), f(widen_high(a)));
#endif
}

template <class F>
[[gnu::always_inline]] inline f32x4 in_wide_lanes(F f, f32x4 a, f32x4 b, f32x4 c)
{
#if defined(__AVX__)
    const __m256d wa = _mm256_cvtps_pd(a);
    const __m256d wb = _mm256_cvtps_pd(b);
    const __m256d wc = _mm256_cvtps_pd(c);
    return _mm256_cvtpd_ps(f(wa, wb, wc));
#else
    const f64x2 low = f(widen_low(a), widen_low(b), widen_low(c));
    const f64x2 high = f(widen_high(a), widen_high(b), widen_high(c));
    return narrow(low, high);
#endif
}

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

// One bit per lane of a comparison's mask, lane 0 the lowest; a double
// comparison's lanes are the two halves of its 64-bit ones.
inline unsigned lane_bits(i32x4 m)
{
#if defined(__SSE2__)
    return unsigned(_mm_movemask_ps(reinterpret_cast<__m128>(m)));
#elif defined(__aarch64__)
    const uint32x4_t weights = {1, 2, 4, 8};
    return vaddvq_u32(vandq_u32(reinterpret_cast<uint32x4_t>(m), weights));
#else
    return (m[0] & 1u) | (m[1] & 2u) | (m[2] & 4u) | (m[3] & 8u);
#endif
}

// x in all eight lanes; the comparison of the eight floats at p with
// first's lanes; the bits set in both of two (where both comparisons
// hold, or words under a mask); whether a comparison holds in every lane.
[[gnu::always_inline]] inline f32x8 splat8(float x)
{
#if defined(__AVX2__)
    return _mm256_set1_ps(x);
#else
    return f32x8{x, x, x, x, x, x, x, x};
#endif
}

// (The comparison's mask keeps the floats' lane type, as AVX2 gives it.)
[[gnu::always_inline]] inline f32x8 equal_lanes(const float *p, f32x8 first)
{
#if defined(__AVX2__)
    return _mm256_cmp_ps(_mm256_loadu_ps(p), first, _CMP_EQ_OQ);
#else
    return reinterpret_cast<f32x8>(reinterpret_cast<const unaligned<f32x8> *>(p)->v == first);
#endif
}

[[gnu::always_inline]] inline f32x8 both_lanes(f32x8 a, f32x8 b)
{
#if defined(__AVX2__)
    return _mm256_and_ps(a, b);
#else
    return reinterpret_cast<f32x8>(reinterpret_cast<i32x8>(a) & reinterpret_cast<i32x8>(b));
#endif
}

[[gnu::always_inline]] inline bool all_lanes(f32x8 m)
{
#if defined(__AVX2__)
    return _mm256_movemask_ps(m) == 0xff;
#else
    const i32x8 w = reinterpret_cast<i32x8>(m);
    return all_lanes(__builtin_shufflevector(w, w, 0, 1, 2, 3) &
                     __builtin_shufflevector(w, w, 4, 5, 6, 7));
#endif
}

[[gnu::always_inline]] inline bool all_lanes(i32x8 m)
{
    return all_lanes(reinterpret_cast<f32x8>(m));
}

// Where the eight floats at p have the bits in `first`'s lanes.
[[gnu::always_inline]] inline i32x8 same_bits_lanes(const float *p, i32x8 first)
{
    return reinterpret_cast<const unaligned<i32x8> *>(p)->v == first;
}

// Eight floats from p, unaligned. (The intrinsics' type keeps its
// alignment attribute out of templates.)
[[gnu::always_inline]] inline f32x8 load8(const float *p)
{
#if defined(__AVX__)
    return _mm256_loadu_ps(p);
#else
    return reinterpret_cast<const unaligned<f32x8> *>(p)->v;
#endif
}

// Eight floats or four doubles to p, and four doubles from p, unaligned.
// Four floats widened to four doubles; four doubles made of two pairs;
// a 32-byte register's 16-byte halves.
#if defined(__AVX__)
[[gnu::always_inline]] inline void store_lanes(float *p, f32x8 v)
{
    _mm256_storeu_ps(p, v);
}

[[gnu::always_inline]] inline void store_lanes(double *p, f64x4 v)
{
    _mm256_storeu_pd(p, v);
}

[[gnu::always_inline]] inline f64x4 load4(const double *p)
{
    return _mm256_loadu_pd(p);
}

[[gnu::always_inline]] inline f64x4 widen(f32x4 a)
{
    return _mm256_cvtps_pd(a);
}

[[gnu::always_inline]] inline f64x4 join(f64x2 low, f64x2 high)
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
}

[[gnu::always_inline]] inline f32x4 low_half(f32x8 a)
{
    return _mm256_castps256_ps128(a);
}

[[gnu::always_inline]] inline f32x4 high_half(f32x8 a)
{
    return _mm256_extractf128_ps(a, 1);
}

[[gnu::always_inline]] inline f64x2 low_half(f64x4 a)
{
    return _mm256_castpd256_pd128(a);
}

[[gnu::always_inline]] inline f64x2 high_half(f64x4 a)
{
    return _mm256_extractf128_pd(a, 1);
}
#else
[[gnu::always_inline]] inline void store_lanes(float *p, f32x8 v)
{
    reinterpret_cast<unaligned<f32x8> *>(p)->v = v;
}

[[gnu::always_inline]] inline void store_lanes(double *p, f64x4 v)
{
    reinterpret_cast<unaligned<f64x4> *>(p)->v = v;
}

[[gnu::always_inline]] inline f64x4 load4(const double *p)
{
    return reinterpret_cast<const unaligned<f64x4> *>(p)->v;
}

[[gnu::always_inline]] inline f64x4 widen(f32x4 a)
{
    return __builtin_convertvector(a, f64x4);
}

[[gnu::always_inline]] inline f64x4 join(f64x2 low, f64x2 high)
{
    return __builtin_shufflevector(low, high, 0, 1, 2, 3);
}

[[gnu::always_inline]] inline f32x4 low_half(f32x8 a)
{
    return __builtin_shufflevector(a, a, 0, 1, 2, 3);
}

[[gnu::always_inline]] inline f32x4 high_half(f32x8 a)
{
    return __builtin_shufflevector(a, a, 4, 5, 6, 7);
}

[[gnu::always_inline]] inline f64x2 low_half(f64x4 a)
{
    return __builtin_shufflevector(a, a, 0, 1);
}

[[gnu::always_inline]] inline f64x2 high_half(f64x4 a)
{
    return __builtin_shufflevector(a, a, 2, 3);
}
#endif

// The 32-byte shuffles act on each 16-byte half as the 16-byte ones do
// on a register, as AVX's do: (a0, a2, b0, b2 | a4, a6, b4, b6) and
// (a1, a3, b1, b3 | a5, a7, b5, b7); (a0, b0 | a2, b2) and (a1, b1 | a3,
// b3); and (a0, a2, a1, a3 | a4, a6, a5, a7), which undoes the interleave
// of pairs.
#if defined(__AVX__)
[[gnu::always_inline]] inline f32x8 even_lanes(f32x8 a, f32x8 b)
{
    return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
}

[[gnu::always_inline]] inline f32x8 odd_lanes(f32x8 a, f32x8 b)
{
    return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

[[gnu::always_inline]] inline f64x4 interleave_low(f64x4 a, f64x4 b)
{
    return _mm256_unpacklo_pd(a, b);
}

[[gnu::always_inline]] inline f64x4 interleave_high(f64x4 a, f64x4 b)
{
    return _mm256_unpackhi_pd(a, b);
}

[[gnu::always_inline]] inline f32x8 pairs_apart(f32x8 a)
{
    return _mm256_permute_ps(a, _MM_SHUFFLE(3, 1, 2, 0));
}
#else
[[gnu::always_inline]] inline f32x8 even_lanes(f32x8 a, f32x8 b)
{
    return __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14);
}

[[gnu::always_inline]] inline f32x8 odd_lanes(f32x8 a, f32x8 b)
{
    return __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
}

[[gnu::always_inline]] inline f64x4 interleave_low(f64x4 a, f64x4 b)
{
    return __builtin_shufflevector(a, b, 0, 4, 2, 6);
}

[[gnu::always_inline]] inline f64x4 interleave_high(f64x4 a, f64x4 b)
{
    return __builtin_shufflevector(a, b, 1, 5, 3, 7);
}

[[gnu::always_inline]] inline f32x8 pairs_apart(f32x8 a)
{
    return __builtin_shufflevector(a, a, 0, 2, 1, 3, 4, 6, 5, 7);
}
#endif

// yes in the lanes where the mask (a comparison's result, its lanes as wide
// as V's) is set, else no. A select on the bits, not a branch: each lane
// keeps its exact bits, signalling NaNs included.
template <class V, class M>  // f32x4 and i32x4, or f64x2 and i64x2
inline V select_bits(M m, V yes, V no)
{
    static_assert(sizeof(m) == sizeof(yes) && sizeof(m[0]) == sizeof(yes[0]));
    return reinterpret_cast<V>((m & reinterpret_cast<M>(yes)) | (~m & reinterpret_cast<M>(no)));
}

// Both lanes of x in [lo, hi). Through the intrinsics on x86, where GCC
// takes the generic form's 64-bit masks apart lane by lane.
inline bool both_within(f64x2 x, double lo, double hi)
{
#if defined(__SSE2__)
    const __m128d inside =
        _mm_and_pd(_mm_cmpge_pd(x, _mm_set1_pd(lo)), _mm_cmplt_pd(x, _mm_set1_pd(hi)));
    return _mm_movemask_pd(inside) == 0x3;
#else
    const i64x2 inside = (x >= lo) & (x < hi);
    return (inside[0] & inside[1]) != 0;
#endif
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

// ------------------------------------------------------------ pairs of channels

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

template <class V>  // f32x4 or f64x2
inline i32x4 either_nan(V a, V b)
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

// Four floats, or their bits as words, to p, 16-byte aligned: a store that
// may alias anything, as the intrinsics' own.
template <class T>  // float or std::int32_t
inline void store_aligned(T *p, f32x4 v)
{
#if defined(__SSE2__)
    _mm_store_ps(reinterpret_cast<float *>(p), v);
#else
    using aliased = float __attribute__((vector_size(16), may_alias));
    *reinterpret_cast<aliased *>(p) = v;
#endif
}

// Lanes where any of a, b, c and d is NaN.
inline i32x4 either_nan(f32x4 a, f32x4 b, f32x4 c, f32x4 d)
{
#if defined(__SSE2__)
    return reinterpret_cast<i32x4>(_mm_or_ps(_mm_cmpunord_ps(a, b), _mm_cmpunord_ps(c, d)));
#else
    return either_nan(a, b) | either_nan(c, d);
#endif
}

// Whether a or b is NaN, four double lanes folded onto two (for any_lane).
[[gnu::always_inline]] inline i32x4 either_nan(f64x4 a, f64x4 b)
{
#if defined(__AVX__)
    const __m256d nan = _mm256_cmp_pd(a, b, _CMP_UNORD_Q);
    return reinterpret_cast<i32x4>(
        _mm_or_pd(_mm256_castpd256_pd128(nan), _mm256_extractf128_pd(nan, 1)));
#else
    return either_nan(low_half(a), low_half(b)) | either_nan(high_half(a), high_half(b));
#endif
}

// The bits of v's low and high two floats (words of a chunk) to p, 8-byte
// aligned.
inline void store_low_pair(std::int32_t *p, f32x4 v)
{
#if defined(__SSE2__)
    _mm_storel_pi(reinterpret_cast<__m64 *>(p), v);
#else
    *reinterpret_cast<f32x2 *>(p) = __builtin_shufflevector(v, v, 0, 1);
#endif
}

inline void store_high_pair(std::int32_t *p, f32x4 v)
{
#if defined(__SSE2__)
    _mm_storeh_pi(reinterpret_cast<__m64 *>(p), v);
#else
    *reinterpret_cast<f32x2 *>(p) = __builtin_shufflevector(v, v, 2, 3);
#endif
}

// Over the registers of non-negative 32-bit integers added, whether each
// lane is 0 or in [bottom, top]: the largest as signed integers and the
// smallest of (lane - 1) as unsigned ones, where 0 wraps to the top, so
// that each register costs two lane operations (SSE4.1's max and min).
struct lane_extremes {
#if defined(__SSE4_1__)
    __m128i largest = _mm_setzero_si128();
    __m128i smallest_less_one = _mm_set1_epi32(-1);

    void add(i32x4 lanes)
    {
        const __m128i s = reinterpret_cast<__m128i>(lanes);
        largest = _mm_max_epi32(largest, s);
        smallest_less_one = _mm_min_epu32(smallest_less_one, _mm_sub_epi32(s, _mm_set1_epi32(1)));
    }

    bool zero_or_within(std::int32_t bottom, std::int32_t top) const
    {
        const __m128i above = _mm_cmpgt_epi32(largest, _mm_set1_epi32(top));
        // smallest_less_one >= bottom - 1, unsigned: the maximum leaves it unchanged.
        const __m128i low = _mm_set1_epi32(bottom - 1);
        const __m128i below =
            ~_mm_cmpeq_epi32(_mm_max_epu32(smallest_less_one, low), smallest_less_one);
        return _mm_testz_si128(above | below, above | below);
    }
#else
    i32x4 largest = {};
    u32x4 smallest_less_one = u32x4{} - 1;

    void add(i32x4 lanes)
    {
        largest = largest > lanes ? largest : lanes;
        const u32x4 less_one = reinterpret_cast<u32x4>(lanes) - 1;
        smallest_less_one = smallest_less_one < less_one ? smallest_less_one : less_one;
    }

    bool zero_or_within(std::int32_t bottom, std::int32_t top) const
    {
        const std::uint32_t low = std::uint32_t(bottom) - 1;
        return !any_lane((largest > top) | reinterpret_cast<i32x4>(smallest_less_one < low));
    }
#endif
};

// ------------------------------------------------------------ truncations

// Four doubles, each inside the int range, truncated toward zero: the
// integers go to whole[i..i + 3] (16-byte aligned) and come back as
// doubles. Both forms are inlined early and take the array and an index,
// not a pointer: GCC then builds the callers' loops as from their own
// indexing (through a pointer, aarch64's loop took another add).
struct whole_lanes {
    f64x2 low, high;
};

template <std::size_t N>
[[gnu::always_inline]] inline whole_lanes truncate_to(std::int32_t (&whole)[N], int i, f64x2 low,
                                                      f64x2 high)
{
#if defined(__SSE2__)
    const __m128i k = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
    const f64x2 k01 = _mm_cvtepi32_pd(k), k23 = _mm_cvtepi32_pd(_mm_unpackhi_epi64(k, k));
    *reinterpret_cast<__m128i *>(whole + i) = k;
#else
    const i32x2 t01 = __builtin_convertvector(low, i32x2);
    const i32x2 t23 = __builtin_convertvector(high, i32x2);
    const f64x2 k01 = __builtin_convertvector(t01, f64x2);
    const f64x2 k23 = __builtin_convertvector(t23, f64x2);
    *reinterpret_cast<i32x4 *>(whole + i) = __builtin_shufflevector(t01, t23, 0, 1, 2, 3);
#endif
    return {k01, k23};
}

// Two: whole[i] and whole[i + 1], unaligned.
template <std::size_t N>
[[gnu::always_inline]] inline f64x2 truncate_to(std::int32_t (&whole)[N], int i, f64x2 x)
{
#if defined(__SSE2__)
    const __m128i k = _mm_cvttpd_epi32(x);
    const f64x2 value = _mm_cvtepi32_pd(k);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(whole + i), k);
    return value;
#else
    const i32x2 k = __builtin_convertvector(x, i32x2);
    const f64x2 value = __builtin_convertvector(k, f64x2);
    whole[i] = k[0];
    whole[i + 1] = k[1];
    return value;
#endif
}

// ------------------------------------------------------------ accumulator positions

// The lane forms of split_position's fraction (phase_accumulator.hpp).

// The fraction of four positions from their low words w, w * 2^-32 rounded
// once to float. Each 16-bit half goes into a float's significand below a
// power of two whose unit is that half's place value (2^-32 for the low one
// under 2^-9, 2^-16 for the high one under 2^7); taking both powers away
// from the high one is exact (a multiple of 2^-16 below 1), and the one add
// left rounds the exact sum, as narrowing the double w * 2^-32 does (no
// subnormal: the smallest nonzero fraction is 2^-32). The scan uses it only
// where one blend sets the low half: with SSE2 alone it measured 4 % slower
// there than the double form, which needs just two operations on positions
// the scan keeps in range (lane_set::word_blend).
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

// The same for eight low words.
[[gnu::always_inline]] inline f32x8 fraction_of_low_words(i32x8 words)
{
#if defined(__AVX2__)
    const __m256i w = reinterpret_cast<__m256i>(words);
    const __m256i low = _mm256_blend_epi16(w, _mm256_set1_epi32(0x3b000000), 0xaa);
    const __m256i high = _mm256_or_si256(_mm256_srli_epi32(w, 16), _mm256_set1_epi32(0x43000000));
    return _mm256_add_ps(_mm256_sub_ps(_mm256_castsi256_ps(high), _mm256_set1_ps(0x1p7f + 0x1p-9f)),
                         _mm256_castsi256_ps(low));
#else
    const i32x8 low = (words & 0xffff) | 0x3b000000;
    const i32x8 high = ((words >> 16) & 0xffff) | 0x43000000;
    return (reinterpret_cast<f32x8>(high) - (0x1p7f + 0x1p-9f)) + reinterpret_cast<f32x8>(low);
#endif
}

#if defined(__AVX2__)
// The same on the intrinsics' integer type, as callers outside the
// algorithms hold eight words.
inline __m256 fraction_of_low_words(__m256i w)
{
    return fraction_of_low_words(reinterpret_cast<i32x8>(w));
}
#endif

// Double samples, two per register (the steady path and channels side
// by side): the fraction as split_position forms it, on the double's bits.
inline f64x2 fraction_of_positions(f64x2 c)
{
    const std::uint64_t low = 0xffffffffu, high = std::uint64_t{unit_high} << 32;
    return reinterpret_cast<f64x2>((reinterpret_cast<u64x2>(c) & low) | high) - unit_bit;
}

// The same for four positions.
[[gnu::always_inline]] inline f64x4 fraction_of_positions(f64x4 c)
{
#if defined(__AVX2__)
    const __m256i low = _mm256_set1_epi64x(0xffffffff);
    const __m256i high = _mm256_set1_epi64x(std::int64_t{unit_high} << 32);
    const __m256i bits = _mm256_or_si256(_mm256_and_si256(_mm256_castpd_si256(c), low), high);
    return _mm256_sub_pd(_mm256_castsi256_pd(bits), _mm256_set1_pd(unit_bit));
#else
    const std::uint64_t low = 0xffffffffu, high = std::uint64_t{unit_high} << 32;
    return reinterpret_cast<f64x4>((reinterpret_cast<u64x4>(c) & low) | high) - unit_bit;
#endif
}

// ------------------------------------------------------------ positions as integers

// The steady path's positions as their bits, 64-bit integers: two to a
// 16-byte register, four to a 32-byte one (lane_set::wide_positions).

// x in every lane; the lanes' sums.
template <class V>  // u64x2 or u64x4
[[gnu::always_inline]] inline V splat_lanes(std::uint64_t x)
{
#if defined(__AVX2__)
    if constexpr (sizeof(V) == 32)
        return _mm256_set1_epi64x(std::int64_t(x));
    else
#endif
        return V{} + x;
}

inline u64x2 add_lanes(u64x2 a, u64x2 b)
{
    return a + b;
}

[[gnu::always_inline]] inline u64x4 add_lanes(u64x4 a, u64x4 b)
{
#if defined(__AVX2__)
    return _mm256_add_epi64(a, b);
#else
    return a + b;
#endif
}

// Positions 0 to R * width - 1, units apart from the bits `at` of the
// first, into R registers in order (R is 1 or 2).
template <int R>
inline void first_positions(u64x2 (&c)[R], std::uint64_t at, std::uint64_t units)
{
    c[0] = u64x2{at, at + units};
    if constexpr (R == 2)
        c[1] = u64x2{at + 2 * units, at + 3 * units};
}

template <int R>
[[gnu::always_inline]] inline void first_positions(u64x4 (&c)[R], std::uint64_t at,
                                                   std::uint64_t units)
{
#if defined(__AVX2__)
    const auto u = std::int64_t(units);
    c[0] = _mm256_add_epi64(_mm256_set1_epi64x(std::int64_t(at)),
                            _mm256_setr_epi64x(0, u, 2 * u, 3 * u));
#else
    c[0] = u64x4{at, at + units, at + 2 * units, at + 3 * units};
#endif
    if constexpr (R == 2)
        c[1] = add_lanes(c[0], splat_lanes<u64x4>(4 * units));
}

// The positions' low and high words, those of two registers in order, as
// 32-bit integers.
inline i32x4 low_words(u64x2 c0, u64x2 c1)
{
    return reinterpret_cast<i32x4>(
        even_lanes(reinterpret_cast<f32x4>(c0), reinterpret_cast<f32x4>(c1)));
}

inline i32x4 high_words(u64x2 c0, u64x2 c1)
{
    return reinterpret_cast<i32x4>(
        odd_lanes(reinterpret_cast<f32x4>(c0), reinterpret_cast<f32x4>(c1)));
}

// One register's: in the low lanes (two positions' twice over).
inline i32x4 high_words(u64x2 c)
{
    const f32x4 w = reinterpret_cast<f32x4>(c);
    return reinterpret_cast<i32x4>(odd_lanes(w, w));
}

#if defined(__AVX2__)
// Each register's words sorted into (low | high), then the halves of both
// gathered.
[[gnu::always_inline]] inline i32x8 low_words(u64x4 c0, u64x4 c1)
{
    const __m256i sort = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i s0 = _mm256_permutevar8x32_epi32(c0, sort);
    const __m256i s1 = _mm256_permutevar8x32_epi32(c1, sort);
    return reinterpret_cast<i32x8>(_mm256_permute2x128_si256(s0, s1, 0x20));
}

[[gnu::always_inline]] inline i32x8 high_words(u64x4 c0, u64x4 c1)
{
    const __m256i sort = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i s0 = _mm256_permutevar8x32_epi32(c0, sort);
    const __m256i s1 = _mm256_permutevar8x32_epi32(c1, sort);
    return reinterpret_cast<i32x8>(_mm256_permute2x128_si256(s0, s1, 0x31));
}

[[gnu::always_inline]] inline i32x4 high_words(u64x4 c)
{
    const __m256i high = _mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7));
    return reinterpret_cast<i32x4>(_mm256_castsi256_si128(high));
}
#else
[[gnu::always_inline]] inline i32x8 low_words(u64x4 c0, u64x4 c1)
{
    return __builtin_shufflevector(reinterpret_cast<i32x8>(c0), reinterpret_cast<i32x8>(c1), 0, 2,
                                   4, 6, 8, 10, 12, 14);
}

[[gnu::always_inline]] inline i32x8 high_words(u64x4 c0, u64x4 c1)
{
    return __builtin_shufflevector(reinterpret_cast<i32x8>(c0), reinterpret_cast<i32x8>(c1), 1, 3,
                                   5, 7, 9, 11, 13, 15);
}

[[gnu::always_inline]] inline i32x4 high_words(u64x4 c)
{
    const i32x8 w = reinterpret_cast<i32x8>(c);
    return __builtin_shufflevector(w, w, 1, 3, 5, 7);
}
#endif

// The positions as doubles.
inline f64x2 as_doubles(u64x2 c)
{
    return reinterpret_cast<f64x2>(c);
}

[[gnu::always_inline]] inline f64x4 as_doubles(u64x4 c)
{
    return reinterpret_cast<f64x4>(c);
}

// The bits set in both of two registers of words.
template <class W>  // i32x4 or i32x8
[[gnu::always_inline]] inline W both_lanes(W a, W b)
{
    static_assert(sizeof(a[0]) == 4);
#if defined(__AVX2__)
    if constexpr (sizeof(W) == 32)
        return reinterpret_cast<W>(
            _mm256_and_si256(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
    else
        return reinterpret_cast<W>(
            _mm_and_si128(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#else
    return a & b;
#endif
}

// Words to p: 16-byte aligned for four, as a chunk's arrays are; eight
// need not be 32-byte aligned.
inline void store_words(std::int32_t *p, i32x4 w)
{
    *reinterpret_cast<i32x4 *>(p) = w;
}

[[gnu::always_inline]] inline void store_words(std::int32_t *p, i32x8 w)
{
    reinterpret_cast<unaligned<i32x8> *>(p)->v = w;
}

// The first N of four words to p (8-byte aligned for two).
template <int N>  // 2 or 4
inline void store_first_words(std::int32_t *p, i32x4 w)
{
    if constexpr (N == 2)
        *reinterpret_cast<i32x2 *>(p) = __builtin_shufflevector(w, w, 0, 1);
    else
        store_words(p, w);
}

// The 64-bit pattern of a double.
inline std::uint64_t bits_of(double d)
{
    return __builtin_bit_cast(std::uint64_t, d);
}

}  // namespace

// The kernels' vector layer: lane types, unaligned loads and stores,
// conversions, shuffles and lane tests. Each operation rounds, and keeps
// bits, as its scalar form does lane by lane; on x86 the conversions and
// shuffles go through the SSE2 intrinsics, whose generic forms GCC takes
// apart lane by lane there, and elsewhere through the generic forms (NEON
// on aarch64). Compiled once per kernel variant, through
// block_kernels_impl.hpp: everything here has internal linkage.
#pragma once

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
    const f32x2 v = reinterpret_cast<const unaligned<f32x2> *>(p)->v;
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

// The 64-bit pattern of a double.
inline std::uint64_t bits_of(double d)
{
    return __builtin_bit_cast(std::uint64_t, d);
}

}  // namespace

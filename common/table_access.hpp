// Shared table access for the holdlerp objects: finding and checking the
// named host array, and the hold-fraction blend with its cached reciprocal.
// Compiled into each plug-in; nothing here is exported from the plug-in file.
#pragma once

#include <m_pd.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(_WIN32)
#define HOLDLERP_EXPORT extern "C" __declspec(dllexport)
#else
#define HOLDLERP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The array an object reads, as its last binding left it. Embedded in each
// object record right after the object header.
struct table_binding {
    t_symbol *array_name;  // the empty symbol names no array
    t_word *words;         // first element; null while unbound (silence)
};

// What an object adds to the shared binding steps.
struct table_rules {
    const char *no_such_array;  // printf format taking the array's name
    const char *bad_template;   // printf format taking the array's name
    // The object's own check of the point count: returns false after
    // reporting why the count is refused. Null accepts every count.
    bool (*accept_count)(void *object, const t_symbol *name, int count);
};

// Binds `binding` to the array called `name`, reporting any problem once
// through pd_error on `object`. `count` receives the point count straight
// from the host, so an object may pass a field of its own record.
void bind_table(void *object, table_binding &binding, t_symbol *name,
                int &count, const table_rules &rules);

// The last hold fraction seen on a ramp sample and 1/(1 - h) for it, so that
// a constant hold fraction costs no division per sample.
struct hold_cache {
    t_float cached_hold;
    t_float ramp_scale;
};

constexpr hold_cache fresh_hold_cache{0.0f, 1.0f};

// Samples and table values are the host's t_sample: single precision in a
// normal build, double in a double-precision host (PD_FLOATSIZE 64), where
// every single-precision rounding of a normal build drops out and what a
// normal build already does in double stays as it is.
using sample_bits = std::conditional_t<sizeof(t_sample) == 4, std::uint32_t, std::uint64_t>;
static_assert(sizeof(sample_bits) == sizeof(t_sample));

inline double widen(t_sample f)
{
    return f;
}

inline t_sample narrow(double d)
{
    return static_cast<t_sample>(d);
}

// The four-sample paths below are written for single-precision samples; a
// double-precision build takes the one-sample forms, which give the same
// bits by construction.
#define HOLDLERP_FOUR_SAMPLE_PATHS (PD_FLOATSIZE == 32)

#if HOLDLERP_FOUR_SAMPLE_PATHS
// ---------------------------------------------------------------------------
// Four samples at a time. GCC's generic vectors compile to SSE2 on both x86
// targets (their baseline) and to NEON on aarch64; every lane of a vector
// operation rounds exactly as the scalar operation does, so the same
// expression gives the same bits in either form.
// ---------------------------------------------------------------------------
using float4 = float __attribute__((vector_size(16)));
using double4 = double __attribute__((vector_size(32)));
using int4 = std::int32_t __attribute__((vector_size(16)));
// Host buffers and table words need not be 16-byte aligned: a packed
// wrapper makes GCC and clang alike emit unaligned loads and stores.
struct __attribute__((packed, may_alias)) unaligned_float4 {
    float4 v;
};

inline float4 load4(const t_sample *p)
{
    return reinterpret_cast<const unaligned_float4 *>(p)->v;
}

inline void store4(t_sample *p, float4 v)
{
    reinterpret_cast<unaligned_float4 *>(p)->v = v;
}

inline double4 widen(float4 f)
{
    return __builtin_convertvector(f, double4);
}

inline float4 narrow(double4 d)
{
    return __builtin_convertvector(d, float4);
}

#endif  // HOLDLERP_FOUR_SAMPLE_PATHS

// The ramp of the blend for frac above h, with scale = 1/(1 - h) as cached.
// The weight of y1 and its product in double, t * y2 as a sample product,
// one rounding of the sum: these roundings are part of the output.
template <class F>
inline F ramp_value(F frac, F h, F scale, F y1, F y2)
{
    const F t = (frac - h) * scale;
    const F ty2 = t * y2;
    return narrow((1.0 - widen(t)) * widen(y1) + widen(ty2));
}

// y1 where the sample holds (h >= frac), else the ramp. A select on the bits,
// not a branch: with 0 < h < 1 the outcome changes from sample to sample, and
// y1 comes out with its exact bits, signalling NaNs included.
#if HOLDLERP_FOUR_SAMPLE_PATHS
inline float4 hold_select(float4 frac, float4 h, float4 y1, float4 ramp)
{
    const int4 holding = h >= frac;
    return reinterpret_cast<float4>((holding & reinterpret_cast<int4>(y1)) |
                                    (~holding & reinterpret_cast<int4>(ramp)));
}

#endif

inline t_sample hold_select(t_sample frac, t_sample h, t_sample y1, t_sample ramp)
{
    const sample_bits holding = sample_bits{0} - sample_bits(h >= frac);
    return std::bit_cast<t_sample>((holding & std::bit_cast<sample_bits>(y1)) |
                                   (~holding & std::bit_cast<sample_bits>(ramp)));
}

// Holds y1 while frac <= h, then ramps linearly to reach y2 at frac = 1.
// y2 is taken by reference so that it is only read on ramp samples.
// Kept inline: on 32-bit x86 a float returned from a real call travels
// through the x87 stack, which would quiet signalling NaNs.
inline t_sample hold_blend(hold_cache &cache, t_sample frac, t_sample h,
                           t_sample y1, const t_sample &y2)
{
    if (h >= frac)
        return y1;
    if (h != cache.cached_hold) {
        // h >= 1 never reaches here with frac <= 1, so the scale keeps its
        // value and only the remembered h moves on.
        if (h < 1.0f)
            cache.ramp_scale = static_cast<t_float>(1.0 / (1.0 - double(h)));
        cache.cached_hold = h;
    }
    return ramp_value(frac, h, cache.ramp_scale, y1, y2);
}

// How a block's hold signal lets the routine skip the per-sample blend.
// Both callers only pass frac in [0, 1].
enum class hold_mode {
    steps,    // h >= 1 on every sample: every sample holds, the cache is not touched
    fixed,    // the same h on every sample, already cached: ramps use the cached
              // scale and leave the cache as it is
    varying,  // anything else: hold_blend sample by sample
};

inline hold_mode classify_hold(const t_sample *hold, int n, const hold_cache &cache)
{
    if (n <= 0)
        return hold_mode::varying;
    // Bit equality, not ==: -0 and 0 would not give the same t. One compare
    // per sample and nothing else, so that the pass stays cheap beside the
    // block; a hold signal varying at or above 1 is left to hold_blend.
    const sample_bits first = std::bit_cast<sample_bits>(hold[0]);
    int same = 1;
    for (int i = 1; i < n; i++)
        same &= std::bit_cast<sample_bits>(hold[i]) == first;
    if (!same)
        return hold_mode::varying;
    if (hold[0] >= 1.0f)
        return hold_mode::steps;
    // A NaN never equals the cached h, so it always takes hold_blend.
    return hold[0] == cache.cached_hold ? hold_mode::fixed : hold_mode::varying;
}

// Which upper neighbours a block with a fixed hold fraction reads.
enum class upper_reads {
    always,      // both points of every sample, as the oscillator defines
    ramps_only,  // words[base + 1] only on samples that ramp, as the reader defines
};

#if HOLDLERP_FOUR_SAMPLE_PATHS
// Bases (table offsets) of four samples, each reading words[base] and
// words[base + 1]. Kept as plain integers: each one ends in an address.
using base4 = std::int32_t[4];

inline float4 gather4(const t_word *words, const base4 &base)
{
    return float4{words[base[0]].w_float, words[base[1]].w_float, words[base[2]].w_float,
                  words[base[3]].w_float};
}

struct pair4 {
    float4 y1, y2;
};

inline pair4 gather_pairs4(const t_word *words, const base4 &base)
{
    if constexpr (sizeof(t_word) == 8 && offsetof(t_word, w_float) == 0) {
        // One 16-byte load covers words[base] and words[base + 1], the
        // floats in lanes 0 and 2; two rounds of shuffles sort them out.
        float4 w[4];
        for (int k = 0; k < 4; k++)
            w[k] = load4(&words[base[k]].w_float);
        const float4 ab = __builtin_shufflevector(w[0], w[1], 0, 2, 4, 6);
        const float4 cd = __builtin_shufflevector(w[2], w[3], 0, 2, 4, 6);
        return {__builtin_shufflevector(ab, cd, 0, 2, 4, 6),
                __builtin_shufflevector(ab, cd, 1, 3, 5, 7)};
    } else {
        const base4 next = {base[0] + 1, base[1] + 1, base[2] + 1, base[3] + 1};
        return {gather4(words, base), gather4(words, next)};
    }
}

// Output samples from a base and a fraction, one of these per hold_mode:
// (base, frac, i) with base and frac for sample i, or for samples i to i + 3
// in the vector form of those that have one (four_at_once). Each reads
// words[base] and words[base + 1].
struct blend_steps {
    static constexpr bool four_at_once = true;
    const t_word *words;

    float4 operator()(const base4 &base, float4, int) const { return gather4(words, base); }
    t_sample operator()(int base, t_sample, int) const { return words[base].w_float; }
};

template <upper_reads Upper>
struct blend_fixed {
    static constexpr bool four_at_once = true;
    const t_word *words;
    float4 h;
    float4 scale;

    blend_fixed(const t_word *w, t_sample hold, t_float ramp_scale)
        : words(w), h(float4{hold, hold, hold, hold}),
          scale(float4{ramp_scale, ramp_scale, ramp_scale, ramp_scale})
    {
    }

    float4 operator()(const base4 &base, float4 frac, int) const
    {
        if constexpr (Upper == upper_reads::always) {
            const pair4 y = gather_pairs4(words, base);
            return hold_select(frac, h, y.y1, ramp_value(frac, h, scale, y.y1, y.y2));
        } else {
            // A holding lane reads its lower point a second time in place of
            // the upper one: no branch, and nothing above it is touched.
            const int4 holding = h >= frac;
            const base4 upper = {base[0] + 1 + holding[0], base[1] + 1 + holding[1],
                                 base[2] + 1 + holding[2], base[3] + 1 + holding[3]};
            const float4 y1 = gather4(words, base);
            const float4 y2 = gather4(words, upper);
            return hold_select(frac, h, y1, ramp_value(frac, h, scale, y1, y2));
        }
    }

    t_sample operator()(int base, t_sample frac, int) const
    {
        const t_sample y1 = words[base].w_float;
        const int upper = Upper == upper_reads::always || !(h[0] >= frac) ? base + 1 : base;
        const t_sample y2 = words[upper].w_float;
        return hold_select(frac, h[0], y1, ramp_value(frac, h[0], scale[0], y1, y2));
    }
};

#endif  // HOLDLERP_FOUR_SAMPLE_PATHS

// Sample by sample only: each sample may divide and move the cache on, and
// taking positions four at a time would only add the cost of moving each
// lane out of its vector. The cache is a copy, written back by the caller
// after the block: stores to the output could otherwise alias it and force
// a reload every sample.
struct blend_varying {
    static constexpr bool four_at_once = false;
    const t_word *words;
    const t_sample *hold;
    hold_cache cache;

    t_sample operator()(int base, t_sample frac, int i)
    {
        const t_word *pair = words + base;
        return hold_blend(cache, frac, hold[i], pair[0].w_float, pair[1].w_float);
    }
};

// Runs `play(blend)` once over a block with the blend form its hold signal
// allows, words + base being the lower point of each interval; the cache
// moves on only where the block went sample by sample.
template <upper_reads Upper, class Play>
inline void blend_block(const t_word *words, const t_sample *hold, [[maybe_unused]] int n,
                        hold_cache &cache, Play play)
{
#if !HOLDLERP_FOUR_SAMPLE_PATHS
    // Double-precision samples: every block sample by sample.
    blend_varying blend{words, hold, cache};
    play(blend);
    cache = blend.cache;
#else
    switch (classify_hold(hold, n, cache)) {
    case hold_mode::steps: {
        blend_steps blend{words};
        play(blend);
        break;
    }
    case hold_mode::fixed: {
        blend_fixed<Upper> blend(words, hold[0], cache.ramp_scale);
        play(blend);
        break;
    }
    case hold_mode::varying: {
        blend_varying blend{words, hold, cache};
        play(blend);
        cache = blend.cache;
        break;
    }
    }
#endif
}

// Unbound objects output zeros.
inline void write_silence(t_sample *out, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = 0;
}

// The per-block routines of both objects as first written: one sample at a
// time, the blend branching on every sample and keeping its cache in the
// object record. Kept as the reference that the tuned routines must match
// bit for bit, and as the "before" figures of the benchmarks.
#pragma once

#include "records.hpp"

#include <bit>
#include <cstdint>

namespace reference {

// 1/(1 - h) in double, kept as the cache's float.
inline t_float ramp_scale_for(t_sample h)
{
    return static_cast<t_float>(1.0 / (1.0 - double(h)));
}

// The blend with a given ramp scale: y1 while frac <= h, else 1 - t and
// its product with y1 in double, t * y2 a sample product, one rounding of
// the sum.
inline t_sample blend_with_scale(t_sample frac, t_sample h, t_sample y1, t_sample y2, t_float scale)
{
    if (h >= frac)
        return y1;
    const t_sample t = (frac - h) * scale;
    const t_sample ty2 = t * y2;
    return static_cast<t_sample>((1.0 - double(t)) * double(y1) + double(ty2));
}

// The blend with no cache at all: the scale worked out for every sample.
inline t_sample plain_blend(t_sample frac, t_sample h, t_sample y1, t_sample y2)
{
    return blend_with_scale(frac, h, y1, y2, ramp_scale_for(h));
}

// The blend with the cache as the object record keeps it; y2 is read only
// on ramp samples.
inline t_sample hold_blend(t_float &cached_hold, t_float &ramp_scale, t_sample frac, t_sample h,
                           t_sample y1, const t_sample &y2)
{
    if (h >= frac)
        return y1;
    if (h != cached_hold) {
        if (h < 1.0f)
            ramp_scale = ramp_scale_for(h);
        cached_hold = h;
    }
    return blend_with_scale(frac, h, y1, y2, ramp_scale);
}

constexpr double unit_bit = 1572864.0;
constexpr std::uint32_t unit_high = 0x41380000;

// Every NaN advance enters the accumulator as this quiet NaN, whatever the
// accumulator held.
constexpr std::uint64_t default_nan_bits = 0x7ff8000000000000;

constexpr std::uint32_t high_word(double d)
{
    return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(d) >> 32);
}

constexpr double with_high_word(double d, std::uint32_t high)
{
    const std::uint64_t low = std::bit_cast<std::uint64_t>(d) & 0xffffffffu;
    return std::bit_cast<double>(std::uint64_t{high} << 32 | low);
}

// w: routine, record, freq, hold, out, n, as the host passes them.
inline t_int *cyclerp_perform(t_int *w)
{
    auto *x = reinterpret_cast<cyclerp_record *>(w[1]);
    const t_sample *freq = reinterpret_cast<t_sample *>(w[2]);
    const t_sample *hold = reinterpret_cast<t_sample *>(w[3]);
    t_sample *out = reinterpret_cast<t_sample *>(w[4]);
    const int n = static_cast<int>(w[5]);
    const t_word *tab = x->words;
    if (!tab) {
        for (int i = 0; i < n; i++)
            out[i] = 0;
        return w + 6;
    }
    const t_float points = x->period_points;
    const auto mask = static_cast<std::int32_t>(points - 1.0f);
    const t_float step = points * x->inv_sample_rate;
    double acc = double(points) * x->phase + unit_bit;
    for (int i = 0; i < n; i++) {
        double c = acc;
        const double a = double(freq[i] * step);
        acc = a == a ? acc + a : std::bit_cast<double>(default_nan_bits);
        const auto idx = static_cast<std::int32_t>(high_word(c)) & mask;
        c = with_high_word(c, unit_high);
        const auto frac = static_cast<t_sample>(c - unit_bit);
        const t_word *pair = tab + idx + 1;
        out[i] = hold_blend(x->cached_hold, x->ramp_scale, frac, hold[i], pair[0].w_float,
                            pair[1].w_float);
    }
    const double big = unit_bit * double(points);
    double d = acc + unit_bit * (double(points) - 1.0);
    d = with_high_word(d, high_word(big));
    x->phase = (d - big) * double(x->inv_period_points);
    return w + 6;
}

struct table_point {
    int k;
    t_sample frac;
};

inline table_point clamp_position(double x, int maxindex)
{
    if (!(x >= 1.0))
        return {1, 0.0f};
    if (x >= double(maxindex) + 1.0)
        return {maxindex, 1.0f};
    const int k = static_cast<int>(x);
    return {k, static_cast<t_sample>(x - k)};
}

inline t_int *seeklerp_perform(t_int *w)
{
    auto *x = reinterpret_cast<seeklerp_record *>(w[1]);
    const t_sample *index = reinterpret_cast<t_sample *>(w[2]);
    const t_sample *hold = reinterpret_cast<t_sample *>(w[3]);
    t_sample *out = reinterpret_cast<t_sample *>(w[4]);
    const int n = static_cast<int>(w[5]);
    const t_word *tab = x->words;
    const int maxindex = x->point_count - 3;
    if (!tab || maxindex < 0) {
        for (int i = 0; i < n; i++)
            out[i] = 0;
        return w + 6;
    }
    const double onset = x->onset;
    for (int i = 0; i < n; i++) {
        const table_point p = clamp_position(double(index[i]) + onset, maxindex);
        const t_word *pair = tab + p.k;
        out[i] = hold_blend(x->cached_hold, x->ramp_scale, p.frac, hold[i], pair[0].w_float,
                            pair[1].w_float);
    }
    return w + 6;
}

}  // namespace reference

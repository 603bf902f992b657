// cyclerp~: a wavetable oscillator playing one period of a named array,
// with hold-fraction interpolation between neighbouring points.
//
// Table layout: N + 3 points, N a power of two. The period is elements
// 1 to N; element N + 1 is the upper neighbour of element N (equal to
// element 1 for a seamless loop); element 0 is never read.

#include "common/table_access.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace {

t_class *cyclerp_class;

struct t_cyclerp {
    t_object x_obj;
    table_binding table;        // array_name, words
    t_float main_scalar;        // frequency while the left inlet is unconnected
    t_float inv_sample_rate;
    t_float period_points;      // N
    t_float inv_period_points;  // 1/N
    hold_cache hold;            // cached_hold, ramp_scale
    double phase;               // in cycles; in [0, 1) after every bound block
};

constexpr t_float default_period = 512.0f;

// ---------------------------------------------------------------------------
// The phase accumulator holds the table position p plus unit_bit = 3 * 2^19.
// While |p| < 2^19 the sum lies in [2^20, 2^21), where a double's unit in the
// last place is exactly 2^-32: the high 32-bit word of its bit pattern is
// then unit_high + floor(p) (as a 32-bit integer, also for negative p) and
// the low word is p - floor(p) in units of 2^-32. Masking the high word gives
// the table index and restoring unit_high gives the fraction, with no floor,
// modulo or float-to-int conversion. Outside that range the index stops
// following p but still never exceeds the mask, so reads stay in the table.
// ---------------------------------------------------------------------------
constexpr double unit_bit = 1572864.0;
constexpr std::uint32_t unit_high = 0x41380000;
static_assert(std::bit_cast<std::uint64_t>(unit_bit) == std::uint64_t{unit_high} << 32);

constexpr std::uint32_t high_word(double d)
{
    return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(d) >> 32);
}

constexpr double with_high_word(double d, std::uint32_t high)
{
    const std::uint64_t low = std::bit_cast<std::uint64_t>(d) & 0xffffffffu;
    return std::bit_cast<double>(std::uint64_t{high} << 32 | low);
}

// Index (before masking) and fraction of one position, as described above.
struct position {
    std::int32_t idx;
    t_sample frac;
};

position split(double c, std::int32_t mask)
{
    const auto idx = static_cast<std::int32_t>(high_word(c)) & mask;
    const auto frac = static_cast<t_sample>(with_high_word(c, unit_high) - unit_bit);
    return {idx, frac};
}

#if HOLDLERP_FOUR_SAMPLE_PATHS
// Four positions at once: the advances are independent float products;
// the adds stay one chain in sample order, the only step carried from one
// sample to the next. Each sample uses its position before its advance.
struct position4 {
    base4 idx;
    float4 frac;
};

using uint64x4 = std::uint64_t __attribute__((vector_size(32)));

position4 advance4(double &acc, const t_sample *freq, t_float step, std::int32_t mask)
{
    const double4 advance = widen(load4(freq) * step);
    position4 p;
    double4 c;
    for (int k = 0; k < 4; k++) {
        c[k] = acc;
        p.idx[k] = static_cast<std::int32_t>(high_word(acc)) & mask;
        acc += advance[k];
    }
    const uint64x4 unit = (reinterpret_cast<uint64x4>(c) & 0xffffffffu) |
                          std::uint64_t{unit_high} << 32;
    p.frac = narrow(reinterpret_cast<double4>(unit) - unit_bit);
    return p;
}
#endif

// Plays n samples from acc with `blend` (one of table_access's blend_*
// forms, over words + 1: element idx + 1 and its upper neighbour); returns
// the accumulator after the block. freq[i] and the hold input are read
// before out[i] is written: the host may hand the same buffer for an input
// and the output.
template <class Blend>
double play(double acc, const t_sample *freq, t_sample *out, int n, std::int32_t mask,
            t_float step, Blend &blend)
{
    int i = 0;
#if HOLDLERP_FOUR_SAMPLE_PATHS
    if constexpr (Blend::four_at_once) {
        for (; i + 4 <= n; i += 4) {
            const position4 p = advance4(acc, freq + i, step, mask);
            store4(out + i, blend(p.idx, p.frac, i));
        }
    }
#endif
    for (; i < n; i++) {
        const position p = split(acc, mask);
        acc += double(freq[i] * step);
        out[i] = blend(p.idx, p.frac, i);
    }
    return acc;
}

t_int *cyclerp_perform(t_int *w)
{
    auto *x = reinterpret_cast<t_cyclerp *>(w[1]);
    const t_sample *freq = reinterpret_cast<t_sample *>(w[2]);
    const t_sample *hold = reinterpret_cast<t_sample *>(w[3]);
    t_sample *out = reinterpret_cast<t_sample *>(w[4]);
    const int n = static_cast<int>(w[5]);
    const t_word *tab = x->table.words;

    if (!tab) {
        // The phase stays where it was, to resume there once bound again.
        write_silence(out, n);
        return w + 6;
    }

    const t_float points = x->period_points;
    // N - 1 in t_float: in single precision it rounds to N from N = 2^25 on,
    // so the index is 0 or N and the reads still end at element N + 2.
    const auto mask = static_cast<std::int32_t>(points - 1.0f);
    // Points per sample per hertz, a t_float product: its rounding is part
    // of the defined output.
    const t_float step = points * x->inv_sample_rate;
    double acc = double(points) * x->phase + unit_bit;

    blend_block<upper_reads::always>(tab + 1, hold, n, x->hold, [&](auto &blend) {
        acc = play(acc, freq, out, n, mask, step, blend);
    });

    // Wrap into one period: B = unit_bit * N is unit_bit scaled so that its
    // low word counts 2^-32 of a cycle. d = acc + unit_bit * (N - 1) is the
    // position offset by B; giving d the high word of B drops whole periods
    // and leaves d - B = p mod N in [0, N). NaN and infinity come out as 0.
    const double big = unit_bit * double(points);
    double d = acc + unit_bit * (double(points) - 1.0);
    d = with_high_word(d, high_word(big));
    x->phase = (d - big) * double(x->inv_period_points);
    return w + 6;
}

// Accepts N + 3 points with N a power of two.
bool cyclerp_accept_count(void *object, const t_symbol *name, int count)
{
    auto *x = static_cast<t_cyclerp *>(object);
    const int points = count - 3;
    if (points <= 0 || points != 1 << ilog2(points)) {
        pd_error(x, "%s: number of points (%d) not a power of 2 plus three",
                 name->s_name, count);
        return false;
    }
    x->period_points = static_cast<t_float>(points);
    x->inv_period_points = static_cast<t_float>(1.0 / points);
    return true;
}

constexpr table_rules cyclerp_rules{
    "cyclerp~: %s: no such array",
    "%s: bad template for cyclerp~",
    cyclerp_accept_count,
};

void cyclerp_rebind(t_cyclerp *x)
{
    int count = 0;
    bind_table(x, x->table, x->table.array_name, count, cyclerp_rules);
}

void cyclerp_set(t_cyclerp *x, t_symbol *s)
{
    x->table.array_name = s;
    cyclerp_rebind(x);
}

void cyclerp_ft1(t_cyclerp *x, t_floatarg f)
{
    // Wrapped into [0, 1) at the end of the next block.
    x->phase = f;
}

void cyclerp_dsp(t_cyclerp *x, t_signal **sp)
{
    x->inv_sample_rate = 1.0f / sp[0]->s_sr;
    cyclerp_rebind(x);
    dsp_add(cyclerp_perform, 5, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec,
            static_cast<t_int>(sp[0]->s_n));
}

void *cyclerp_new(t_symbol *name, t_floatarg hold)
{
    auto *x = reinterpret_cast<t_cyclerp *>(pd_new(cyclerp_class));
    x->table.array_name = name;
    x->table.words = nullptr;
    x->period_points = default_period;
    x->inv_period_points = 1.0f / default_period;
    x->main_scalar = 0;
    x->hold = fresh_hold_cache;
    signalinlet_new(&x->x_obj, hold);
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("ft1"));
    outlet_new(&x->x_obj, &s_signal);
    return x;
}

}  // namespace

HOLDLERP_EXPORT void cyclerp_tilde_setup(void)
{
    cyclerp_class = class_new(gensym("cyclerp~"),
                              reinterpret_cast<t_newmethod>(cyclerp_new), nullptr,
                              sizeof(t_cyclerp), CLASS_DEFAULT, A_DEFSYM, A_DEFFLOAT, 0);
    class_domainsignalin(cyclerp_class, offsetof(t_cyclerp, main_scalar));
    class_addmethod(cyclerp_class, reinterpret_cast<t_method>(cyclerp_dsp),
                    gensym("dsp"), A_CANT, 0);
    class_addmethod(cyclerp_class, reinterpret_cast<t_method>(cyclerp_set),
                    gensym("set"), A_SYMBOL, 0);
    class_addmethod(cyclerp_class, reinterpret_cast<t_method>(cyclerp_ft1),
                    gensym("ft1"), A_FLOAT, 0);
}

// cyclerp~: a wavetable oscillator playing one period of a named array,
// with hold-fraction interpolation between neighbouring points.
//
// Table layout: N + 3 points, N a power of two. The period is elements
// 1 to N; element N + 1 is the upper neighbour of element N (equal to
// element 1 for a seamless loop); element 0 is never read.

#include "common/block_kernels.hpp"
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

// The block kernels this plug-in runs, picked once by the setup routine.
const block_kernels *kernels;

// The accumulator's words (block_kernels.hpp describes what they hold).
constexpr std::uint32_t high_word(double d)
{
    return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(d) >> 32);
}

constexpr double with_high_word(double d, std::uint32_t high)
{
    const std::uint64_t low = std::bit_cast<std::uint64_t>(d) & 0xffffffffu;
    return std::bit_cast<double>(std::uint64_t{high} << 32 | low);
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

    // The kernel reads freq[i] and the hold input before writing out[i]:
    // the host may hand the same buffer for an input and the output.
    hold_cache cache = x->hold;
    kernels->play_oscillator({tab + 1, freq, hold, out, n, mask, step}, acc, cache);
    x->hold = cache;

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
    kernels = &pick_block_kernels();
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

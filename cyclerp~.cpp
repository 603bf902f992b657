// cyclerp~: a wavetable oscillator playing one period of a named array,
// with hold-fraction interpolation between neighbouring points.
//
// Table layout: N + 3 points, N a power of two. The period is elements
// 1 to N; element N + 1 is the upper neighbour of element N (equal to
// element 1 for a seamless loop); element 0 is never read.

#include "common/block_kernels.hpp"
#include "common/multichannel.hpp"
#include "common/table_access.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace {

t_class *cyclerp_class;

struct t_cyclerp {
    t_object x_obj;
    table_binding table;  // array_name, words: table 0
    t_float main_scalar;  // frequency while the left inlet is unconnected
    t_float inv_sample_rate;
    table_period period;  // period_points N, inv_period_points 1/N
    hold_cache hold;      // cached_hold, ramp_scale: channel 0
    double phase;         // channel 0, in cycles; in [0, 1) after every bound block
    // Multichannel hosts only, beyond the first table and channel.
    extra_tables tables;
    channel_plan plan;
    channel_states channels;
    channel_blocks<oscillator_channel> playing;  // every channel's kernel block
    double phase_set;                            // where the phase float last put every channel
};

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

// The block's frame for one channel: the kernel's block and the
// accumulator at the channel's phase.
oscillator_block oscillator_frame(const t_word *tab, const table_period &period,
                                  t_float inv_sample_rate, const t_sample *freq,
                                  const t_sample *hold, t_sample *out, int n)
{
    const t_float points = period.period_points;
    // N - 1 in t_float: in single precision it rounds to N from N = 2^25 on,
    // so the index is 0 or N and the reads still end at element N + 2.
    const auto mask = static_cast<std::int32_t>(points - 1.0f);
    // Points per sample per hertz, a t_float product: its rounding is part
    // of the defined output.
    const t_float step = points * inv_sample_rate;
    return {tab + 1, freq, hold, out, n, mask, step};
}

double start_position(const table_period &period, double phase)
{
    return double(period.period_points) * phase + unit_bit;
}

// Wrap into one period: B = unit_bit * N is unit_bit scaled so that its
// low word counts 2^-32 of a cycle. d = acc + unit_bit * (N - 1) is the
// position offset by B; giving d the high word of B drops whole periods
// and leaves d - B = p mod N in [0, N). NaN and infinity come out as 0.
double wrapped_phase(const table_period &period, double acc)
{
    const double points = double(period.period_points);
    const double big = unit_bit * points;
    double d = acc + unit_bit * (points - 1.0);
    d = with_high_word(d, high_word(big));
    return (d - big) * double(period.inv_period_points);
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

    double acc = start_position(x->period, x->phase);
    // The kernel reads freq[i] and the hold input before writing out[i]:
    // the host may hand the same buffer for an input and the output.
    hold_cache cache = x->hold;
    const oscillator_block block =
        oscillator_frame(tab, x->period, x->inv_sample_rate, freq, hold, out, n);
    kernels->play_oscillator(block, acc, cache);
    x->hold = cache;
    x->phase = wrapped_phase(x->period, acc);
    return w + 6;
}

// Table t of the object's tables.
const table_binding &table_of(const t_cyclerp *x, int t, const table_period *&period)
{
    if (t == 0) {
        period = &x->period;
        return x->table;
    }
    period = &x->tables.tables[t - 1].period;
    return x->tables.tables[t - 1].binding;
}

double &phase_of(t_cyclerp *x, int channel)
{
    return channel == 0 ? x->phase : x->channels.states[channel - 1].phase;
}

hold_cache &hold_of(t_cyclerp *x, int channel)
{
    return channel == 0 ? x->hold : x->channels.states[channel - 1].hold;
}

// Every channel of a multichannel block: each is an oscillator of its own,
// with its own table, phase and cache. The bound channels go to the kernel
// together, so that it may run them side by side.
t_int *cyclerp_perform_channels(t_int *w)
{
    auto *x = reinterpret_cast<t_cyclerp *>(w[1]);
    const channel_plan &plan = x->plan;
    copy_shared_inputs(plan);
    const int tables = x->tables.count;
    int playing = 0;
    for (channel_cursor at; at.channel < plan.channels; at.next(plan, tables)) {
        const table_period *period;
        const t_word *tab = table_of(x, at.table, period).words;
        t_sample *out = output_channel(plan, at.channel);
        if (!tab) {
            write_silence(out, plan.length);
            continue;
        }
        x->playing.blocks[playing++] = {
            oscillator_frame(tab, *period, x->inv_sample_rate, input_channel(plan, 0, at),
                             input_channel(plan, 1, at), out, plan.length),
            start_position(*period, phase_of(x, at.channel)), hold_of(x, at.channel)};
    }
    kernels->play_oscillators(x->playing.blocks, playing);
    playing = 0;
    for (channel_cursor at; at.channel < plan.channels; at.next(plan, tables)) {
        const table_period *period;
        if (!table_of(x, at.table, period).words)
            continue;
        const oscillator_channel &done = x->playing.blocks[playing++];
        hold_of(x, at.channel) = done.cache;
        phase_of(x, at.channel) = wrapped_phase(*period, done.acc);
    }
    return w + 2;
}

// Accepts N + 3 points with N a power of two.
// A refused count keeps the table's previous period.
bool cyclerp_accept_count(void *object, void *table, const t_symbol *name, int count)
{
    auto *period = static_cast<table_period *>(table);
    const int points = count - 3;
    if (points <= 0 || points != 1 << ilog2(points)) {
        pd_error(object, "%s: number of points (%d) not a power of 2 plus three", name->s_name,
                 count);
        return false;
    }
    period->period_points = static_cast<t_float>(points);
    period->inv_period_points = static_cast<t_float>(1.0 / points);
    return true;
}

constexpr table_rules cyclerp_rules{
    "cyclerp~: %s: no such array",
    "%s: bad template for cyclerp~",
    cyclerp_accept_count,
};

// The host's signal_setmultiout where it has multichannel signals, else
// null: the object is then a single-channel one on its first table.
setmultiout_routine setmultiout;

void cyclerp_rebind(t_cyclerp *x)
{
    int count = 0;
    bind_table(x, x->table, x->table.array_name, count, cyclerp_rules, &x->period);
    if (setmultiout)
        bind_extra_tables(x, x->tables, cyclerp_rules);
}

void cyclerp_set(t_cyclerp *x, t_symbol *, int argc, t_atom *argv)
{
    const set_names names = take_set_names(x, "cyclerp~", x->table, x->tables, argc, argv);
    if (names == set_names::refused)
        return;
    cyclerp_rebind(x);
    // The channel count follows the number of tables.
    if (setmultiout && names == set_names::new_count)
        canvas_update_dsp();
}

void cyclerp_ft1(t_cyclerp *x, t_floatarg f)
{
    // Wrapped into [0, 1) at the end of the next block.
    x->phase = f;
    for (int c = 0; c < x->channels.count; c++)
        x->channels.states[c].phase = f;
    x->phase_set = f;
}

void cyclerp_dsp(t_cyclerp *x, t_signal **sp)
{
    x->inv_sample_rate = 1.0f / sp[0]->s_sr;
    cyclerp_rebind(x);
    if (!setmultiout) {
        dsp_add(cyclerp_perform, 5, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec,
                static_cast<t_int>(sp[0]->s_n));
        return;
    }
    channel_plan &plan = x->plan;
    plan_channels(plan, sp, x->tables.count, setmultiout);
    resize_channel_states(x->channels, plan.channels, x->phase_set);
    if (is_single_channel(plan)) {
        dsp_add(cyclerp_perform, 5, x, plan.in[0], plan.in[1], plan.out,
                static_cast<t_int>(plan.length));
        return;
    }
    resize_channel_blocks(x->playing, plan.channels);
    dsp_add(cyclerp_perform_channels, 1, x);
}

void *cyclerp_new(t_symbol *, int argc, t_atom *argv)
{
    creation_args args;
    if (!parse_creation_args(argc, argv, args)) {
        pd_error(nullptr, "cyclerp~: expected table names, then an optional hold fraction");
        return nullptr;
    }
    auto *x = reinterpret_cast<t_cyclerp *>(pd_new(cyclerp_class));
    x->table.array_name = args.first;
    x->table.words = nullptr;
    x->period = default_table_period;
    x->main_scalar = 0;
    x->hold = fresh_hold_cache;
    x->tables = {};
    x->plan = {};
    x->channels = {};
    x->playing = {};
    store_extra_names(x->tables, args.name_count, args.names);
    signalinlet_new(&x->x_obj, args.hold);
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("ft1"));
    outlet_new(&x->x_obj, &s_signal);
    return x;
}

void cyclerp_free(t_cyclerp *x)
{
    free_extra_tables(x->tables);
    free_channel_plan(x->plan);
    free_channel_states(x->channels);
    free_channel_blocks(x->playing);
}

}  // namespace

HOLDLERP_EXPORT void cyclerp_tilde_setup(void)
{
    kernels = &pick_block_kernels();
    setmultiout = find_multichannel_host();
    cyclerp_class = class_new(gensym("cyclerp~"), reinterpret_cast<t_newmethod>(cyclerp_new),
                              reinterpret_cast<t_method>(cyclerp_free), sizeof(t_cyclerp),
                              setmultiout ? CLASS_MULTICHANNEL : CLASS_DEFAULT, A_GIMME, 0);
    class_domainsignalin(cyclerp_class, offsetof(t_cyclerp, main_scalar));
    class_addmethod(cyclerp_class, reinterpret_cast<t_method>(cyclerp_dsp), gensym("dsp"), A_CANT,
                    0);
    class_addmethod(cyclerp_class, reinterpret_cast<t_method>(cyclerp_set), gensym("set"), A_GIMME,
                    0);
    class_addmethod(cyclerp_class, reinterpret_cast<t_method>(cyclerp_ft1), gensym("ft1"), A_FLOAT,
                    0);
}

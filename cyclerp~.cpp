// cyclerp~: a wavetable oscillator playing one period of a named array,
// with hold-fraction interpolation between neighbouring points.
//
// Table layout: N + 3 points, N a power of two. The period is elements
// 1 to N; element N + 1 is the upper neighbour of element N (equal to
// element 1 for a seamless loop); element 0 is never read.

#include "common/block_kernels.hpp"
#include "common/multichannel_object.hpp"
#include "common/phase_accumulator.hpp"
#include "common/table_access.hpp"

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
    hold_cache cache;     // cached_hold, ramp_scale: channel 0
    double phase;         // channel 0, in cycles; in [0, 1) after every bound block
    multichannel_part<oscillator_channel> multichannel;
    double phase_set;  // where the phase float last put every channel
};

// The block kernels this plug-in runs, picked once by the setup routine.
const block_kernels *kernels;

// The kernel's block for one channel: the table offset by one element,
// the index mask and the points per sample per hertz.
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
    const oscillator_block block =
        oscillator_frame(tab, x->period, x->inv_sample_rate, freq, hold, out, n);
    kernels->play_oscillator(block, acc, x->cache);
    x->phase = wrapped_phase(x->period, acc);
    return w + 6;
}

// The words and the period of table t of the object's tables.
const t_word *words_of(const t_cyclerp *x, int t)
{
    return t == 0 ? x->table.words : x->multichannel.tables.tables[t - 1].binding.words;
}

const table_period &period_of(const t_cyclerp *x, int t)
{
    return t == 0 ? x->period : x->multichannel.tables.tables[t - 1].period;
}

double &phase_of(t_cyclerp *x, int channel)
{
    return channel == 0 ? x->phase : x->multichannel.channels.states[channel - 1].phase;
}

hold_cache &cache_of(t_cyclerp *x, int channel)
{
    return channel == 0 ? x->cache : x->multichannel.channels.states[channel - 1].cache;
}

// Every channel of a multichannel block: each is an oscillator of its own,
// with its own table, phase and cache. The bound channels go to the kernel
// together, so that it may run them side by side.
t_int *cyclerp_perform_channels(t_int *w)
{
    auto *x = reinterpret_cast<t_cyclerp *>(w[1]);
    const channel_plan &plan = x->multichannel.plan;
    const channel_blocks<oscillator_channel> &playing = x->multichannel.blocks;
    copy_shared_inputs(plan);
    const int tables = x->multichannel.tables.count;
    int bound = 0;
    for (channel_cursor at; at.channel < plan.channels; at.next(plan, tables)) {
        const t_word *tab = words_of(x, at.table);
        t_sample *out = output_channel(plan, at.channel);
        if (!tab) {
            write_silence(out, plan.length);
            continue;
        }
        const table_period &period = period_of(x, at.table);
        playing.owners[bound] = {at.channel, at.table};
        playing.blocks[bound++] = {
            oscillator_frame(tab, period, x->inv_sample_rate, input_channel(plan, 0, at),
                             input_channel(plan, 1, at), out, plan.length),
            start_position(period, phase_of(x, at.channel)), cache_of(x, at.channel)};
    }
    kernels->play_oscillators(playing.blocks, bound);
    for (int k = 0; k < bound; k++) {
        const block_owner &owner = playing.owners[k];
        cache_of(x, owner.channel) = playing.blocks[k].cache;
        phase_of(x, owner.channel) =
            wrapped_phase(period_of(x, owner.table), playing.blocks[k].acc);
    }
    return w + 2;
}

// Accepts N + 3 points with N a power of two.
// A refused count keeps the table's previous period.
bool cyclerp_accept_count(void *object, table_period *period, const t_symbol *name, int count)
{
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
        bind_extra_tables(x, x->multichannel.tables, cyclerp_rules);
}

void cyclerp_set(t_cyclerp *x, t_symbol *, int argc, t_atom *argv)
{
    set_tables(x, "cyclerp~", x->table, x->multichannel, argc, argv, cyclerp_rebind, setmultiout);
}

void cyclerp_ft1(t_cyclerp *x, t_floatarg f)
{
    // Wrapped into [0, 1) at the end of the next block.
    x->phase = f;
    const channel_states &channels = x->multichannel.channels;
    for (int c = 0; c < channels.count; c++)
        channels.states[c].phase = f;
    x->phase_set = f;
}

void cyclerp_dsp(t_cyclerp *x, t_signal **sp)
{
    x->inv_sample_rate = 1.0f / sp[0]->s_sr;
    cyclerp_rebind(x);
    add_perform(x, x->multichannel, sp, setmultiout, x->phase_set, cyclerp_perform,
                cyclerp_perform_channels);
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
    x->cache = fresh_hold_cache;
    x->multichannel = {};
    store_extra_names(x->multichannel.tables, args.name_count, args.names);
    signalinlet_new(&x->x_obj, args.hold);
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("ft1"));
    outlet_new(&x->x_obj, &s_signal);
    return x;
}

void cyclerp_free(t_cyclerp *x)
{
    free_multichannel_part(x->multichannel);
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

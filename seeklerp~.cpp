// seeklerp~: reads a named array at a signal index plus a float onset, with
// hold-fraction interpolation between neighbouring points and clamping at
// both ends.
//
// Interpolation bases run from 1 to maxindex = points - 3, each reading its
// element and the next; positions before 1 read element 1, positions past
// maxindex read the top of the last interval.

#include "common/block_kernels.hpp"
#include "common/multichannel_object.hpp"
#include "common/table_access.hpp"

#include <cstddef>
#include <cstdint>

namespace {

t_class *seeklerp_class;

struct t_seeklerp {
    t_object x_obj;
    table_binding table;  // array_name, words
    t_float main_scalar;  // index while the left inlet is unconnected
    t_float onset;        // added to every index; written by the host
    hold_cache cache;     // cached_hold, ramp_scale: channel 0
    int point_count;      // table 0's, written by the host while binding
    multichannel_part<reader_channel> multichannel;
};

// The block kernels this plug-in runs, picked once by the setup routine.
const block_kernels *kernels;

// A bound table of 3 points or more is read; anything else is silence
// (fewer than 3 points is not an error).
bool readable(const t_word *tab, int point_count)
{
    return tab && point_count >= 3;
}

// One channel's block.
void read_channel(const t_word *tab, int point_count, double onset, const t_sample *index,
                  const t_sample *hold, t_sample *out, int n, hold_cache &cache)
{
    const int maxindex = point_count - 3;
    if (!readable(tab, point_count)) {
        write_silence(out, n);
        return;
    }
    // The kernel reads index[i] and the hold input before writing out[i]:
    // the host may hand the same buffer for an input and the output.
    kernels->read_table({tab, index, hold, out, n, maxindex, onset}, cache);
}

t_int *seeklerp_perform(t_int *w)
{
    auto *x = reinterpret_cast<t_seeklerp *>(w[1]);
    const t_sample *index = reinterpret_cast<t_sample *>(w[2]);
    const t_sample *hold = reinterpret_cast<t_sample *>(w[3]);
    t_sample *out = reinterpret_cast<t_sample *>(w[4]);
    const int n = static_cast<int>(w[5]);
    // Added in double, so a small index on a large onset keeps its fraction.
    read_channel(x->table.words, x->point_count, x->onset, index, hold, out, n, x->cache);
    return w + 6;
}

// Table t of the object's tables: its words and point count.
const t_word *table_of(const t_seeklerp *x, int t, int &point_count)
{
    if (t == 0) {
        point_count = x->point_count;
        return x->table.words;
    }
    const bound_table &table = x->multichannel.tables.tables[t - 1];
    point_count = table.point_count;
    return table.binding.words;
}

hold_cache &cache_of(t_seeklerp *x, int channel)
{
    return channel == 0 ? x->cache : x->multichannel.channels.states[channel - 1].cache;
}

// Every channel of a multichannel block: channel c reads table c mod T at
// its own index and hold channels, all with the one onset. The channels
// that read a table go to the kernel together, so that those reading the
// same hold signal share its work.
t_int *seeklerp_perform_channels(t_int *w)
{
    auto *x = reinterpret_cast<t_seeklerp *>(w[1]);
    const channel_plan &plan = x->multichannel.plan;
    const channel_blocks<reader_channel> &reading = x->multichannel.blocks;
    copy_shared_inputs(plan);
    const double onset = x->onset;
    const int tables = x->multichannel.tables.count;
    int readable_count = 0;
    for (channel_cursor at; at.channel < plan.channels; at.next(plan, tables)) {
        int point_count;
        const t_word *tab = table_of(x, at.table, point_count);
        t_sample *out = output_channel(plan, at.channel);
        if (!readable(tab, point_count)) {
            write_silence(out, plan.length);
            continue;
        }
        const reader_block block{tab,
                                 input_channel(plan, 0, at),
                                 input_channel(plan, 1, at),
                                 out,
                                 plan.length,
                                 point_count - 3,
                                 onset};
        reading.owners[readable_count] = {at.channel, at.table};
        reading.blocks[readable_count++] = {block, cache_of(x, at.channel)};
    }
    kernels->read_tables(reading.blocks, readable_count);
    for (int k = 0; k < readable_count; k++)
        cache_of(x, reading.owners[k].channel) = reading.blocks[k].cache;
    return w + 2;
}

constexpr table_rules seeklerp_rules{
    "seeklerp~: %s: no such array", "%s: bad template for seeklerp~",
    nullptr,  // any size binds; fewer than 3 points is silenced per block
};

// The host's signal_setmultiout where it has multichannel signals, else
// null: the object is then a single-channel one on its first table.
setmultiout_routine setmultiout;

void seeklerp_rebind(t_seeklerp *x)
{
    bind_table(x, x->table, x->table.array_name, x->point_count, seeklerp_rules);
    if (setmultiout)
        bind_extra_tables(x, x->multichannel.tables, seeklerp_rules);
}

void seeklerp_set(t_seeklerp *x, t_symbol *, int argc, t_atom *argv)
{
    set_tables(x, "seeklerp~", x->table, x->multichannel, argc, argv, seeklerp_rebind, setmultiout);
}

void seeklerp_dsp(t_seeklerp *x, t_signal **sp)
{
    seeklerp_rebind(x);
    // The reader keeps no phase: the states' phases stay unused.
    add_perform(x, x->multichannel, sp, setmultiout, 0.0, seeklerp_perform,
                seeklerp_perform_channels);
}

void *seeklerp_new(t_symbol *, int argc, t_atom *argv)
{
    creation_args args;
    if (!parse_creation_args(argc, argv, args)) {
        pd_error(nullptr, "seeklerp~: expected table names, then an optional hold fraction");
        return nullptr;
    }
    auto *x = reinterpret_cast<t_seeklerp *>(pd_new(seeklerp_class));
    x->table.array_name = args.first;
    x->table.words = nullptr;
    x->main_scalar = 0;
    x->onset = 0;
    x->cache = fresh_hold_cache;
    x->multichannel = {};
    store_extra_names(x->multichannel.tables, args.name_count, args.names);
    signalinlet_new(&x->x_obj, args.hold);
    floatinlet_new(&x->x_obj, &x->onset);
    outlet_new(&x->x_obj, &s_signal);
    return x;
}

void seeklerp_free(t_seeklerp *x)
{
    free_multichannel_part(x->multichannel);
}

}  // namespace

HOLDLERP_EXPORT void seeklerp_tilde_setup(void)
{
    kernels = &pick_block_kernels();
    setmultiout = find_multichannel_host();
    seeklerp_class = class_new(gensym("seeklerp~"), reinterpret_cast<t_newmethod>(seeklerp_new),
                               reinterpret_cast<t_method>(seeklerp_free), sizeof(t_seeklerp),
                               setmultiout ? CLASS_MULTICHANNEL : CLASS_DEFAULT, A_GIMME, 0);
    class_domainsignalin(seeklerp_class, offsetof(t_seeklerp, main_scalar));
    class_addmethod(seeklerp_class, reinterpret_cast<t_method>(seeklerp_dsp), gensym("dsp"), A_CANT,
                    0);
    class_addmethod(seeklerp_class, reinterpret_cast<t_method>(seeklerp_set), gensym("set"),
                    A_GIMME, 0);
}

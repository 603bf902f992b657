// What an object holds beyond its first table and channel, and the steps
// its set, dsp and free methods take with it; the same in both objects, in
// the same order.
#pragma once

#include "channel_plan.hpp"
#include "host_multichannel.hpp"
#include "table_names.hpp"

// Appended to the object record, after the fields of a one-table,
// one-channel object. On a host without multichannel signals only the
// table names are kept.
template <class Block>
struct multichannel_part {
    extra_tables tables;
    channel_plan plan;
    channel_states channels;
    channel_blocks<Block> blocks;  // every bound channel's kernel block
};

// A set message: takes its names (take_set_names) and has the object bind
// them. On a multichannel host the channel count follows the number of
// tables, so a new count rebuilds the graph.
template <class Object, class Block>
void set_tables(Object *x, const char *class_name, table_binding &first,
                multichannel_part<Block> &m, int argc, const t_atom *argv, void (*rebind)(Object *),
                setmultiout_routine setmultiout)
{
    const set_names names = take_set_names(x, class_name, first, m.tables, argc, argv);
    if (names == set_names::refused)
        return;
    rebind(x);
    if (setmultiout && names == set_names::new_count)
        canvas_update_dsp();
}

// The end of dsp, once the tables are bound: adds `plain` (w: object,
// both inputs, output, n) on a host without multichannel signals and for
// one channel read and written in place, as such a host hands it; else
// plans the channels and adds `channels` (w: object). Channels new to the
// graph start at `phase`.
template <class Block>
void add_perform(void *object, multichannel_part<Block> &m, t_signal **sp,
                 setmultiout_routine setmultiout, double phase, t_perfroutine plain,
                 t_perfroutine channels)
{
    if (!setmultiout) {
        dsp_add(plain, 5, object, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec,
                static_cast<t_int>(sp[0]->s_n));
        return;
    }
    channel_plan &plan = m.plan;
    plan_channels(plan, sp, m.tables.count, setmultiout);
    resize_channel_states(m.channels, plan.channels, phase);
    if (is_single_channel(plan)) {
        dsp_add(plain, 5, object, plan.in[0], plan.in[1], plan.out,
                static_cast<t_int>(plan.length));
        return;
    }
    resize_channel_blocks(m.blocks, plan.channels);
    dsp_add(channels, 1, object);
}

template <class Block>
void free_multichannel_part(multichannel_part<Block> &m)
{
    free_extra_tables(m.tables);
    free_channel_plan(m.plan);
    free_channel_states(m.channels);
    free_channel_blocks(m.blocks);
}

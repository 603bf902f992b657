// Multichannel signals and several tables, shared by both objects.
//
// From Pd 0.54 on a signal can carry several channels, each s_length
// samples, one after the other in one buffer. An object whose class says it
// takes them (CLASS_MULTICHANNEL) makes its own output at dsp time with
// signal_setmultiout. Older hosts have neither the flag nor that call, and
// there each object runs exactly as a single-channel object, on its first
// table. The plug-ins import nothing newer than Pd 0.50: the call is looked
// up at run time, once, by the setup routine.
//
// Output channel i of an object reads channel i mod n of an input with n
// channels and table i mod T of its T tables. Table 0, its name and
// channel 0's state stay in the object record's own fields, so a
// one-table, one-channel object keeps every field as before; the others
// are held here, appended to the record.
#pragma once

#include "table_access.hpp"

#include <cstddef>

#ifndef CLASS_MULTICHANNEL
#define CLASS_MULTICHANNEL 0x10
#endif

// The leading fields of the signal record from Pd 0.54 on: s_n became
// s_length and the channel count sits where 0.53 keeps s_refcount, so it
// is read only from hosts that have multichannel signals.
struct multichannel_signal {
    int s_length;
    t_sample *s_vec;
    t_float s_sr;
    int s_nchans;
};

using setmultiout_routine = void (*)(t_signal **, int);

// The host's signal_setmultiout when it has multichannel signals (Pd 0.54
// or later, and the call found in the host), else null.
setmultiout_routine find_multichannel_host();

// ------------------------------------------------------------ tables

// A table after binding: its words, the point count the host gave and,
// for the oscillator, its period.
struct table_period {
    t_float period_points;      // N
    t_float inv_period_points;  // 1/N
};

// The period an object starts with, before any table is bound.
constexpr table_period default_table_period{512.0f, 1.0f / 512.0f};

struct bound_table {
    table_binding binding;
    int point_count;
    table_period period;
};

// Tables 1 to count - 1 (table 0 is the record's own): their names and
// what their last binding left.
struct extra_tables {
    int count = 1;  // every table, the record's own included
    bound_table *tables = nullptr;
};

// Creation arguments: table names, then an optional hold fraction. A float
// 0 alone where the first name goes is the empty name (what an unfilled $1
// gives); any other float there is refused. Anything after the hold
// fraction is ignored, as the host ignores arguments beyond a typed list.
// Returns false for a list that creates no object.
struct creation_args {
    t_symbol *first;
    int name_count;
    const t_atom *names;  // name_count symbols from argv, first included
    t_float hold;
};
bool parse_creation_args(int argc, const t_atom *argv, creation_args &args);

// The leading symbols of an argument list.
int leading_symbols(int argc, const t_atom *argv);

// Takes a set message's names, its leading symbols, the rest ignored:
// the first into `first`, the others into `extra`. A message without a
// name is refused with an error and changes nothing.
enum class set_names { refused, same_count, new_count };
set_names take_set_names(void *object, const char *class_name, table_binding &first,
                         extra_tables &extra, int argc, const t_atom *argv);

// Stores names 1 to count - 1 of `names` (symbols) and starts their tables
// unbound; table 0 is the caller's.
void store_extra_names(extra_tables &extra, int count, const t_atom *names);
void free_extra_tables(extra_tables &extra);

// Binds tables 1 and later in order, each as bind_table binds one, the
// count check getting the table's period.
void bind_extra_tables(void *object, extra_tables &extra, const table_rules &rules);

// ------------------------------------------------------------ channels

// Where each channel of a block reads and writes, as the last dsp found
// it. An input that shares memory with the output (the host may hand an
// input's freed buffer to the output) and is not read channel for channel
// in place is copied into scratch memory at the start of every block.
struct channel_plan {
    int channels = 1;  // output channels
    int length = 0;    // samples per channel
    t_sample *out = nullptr;
    const t_sample *in[2] = {};  // where the channels are read, per inlet
    int in_channels[2] = {1, 1};
    const t_sample *copy_from[2] = {};  // the host's buffer when it is copied
    t_sample *scratch[2] = {};
    std::size_t scratch_samples[2] = {};
};

// Channel 1 and later's own state (channel 0's is in the record).
struct extra_channel {
    double phase;  // the oscillator's; unused by the reader
    hold_cache hold;
};

struct channel_states {
    int count = 0;  // channels 1 to count of the last graph
    extra_channel *states = nullptr;
};

// Reads both inputs, makes the output of max(input channels, tables)
// channels and plans the block. Call from dsp, before anything else reads
// sp[2]: the output may take over an input's record.
void plan_channels(channel_plan &plan, t_signal **sp, int tables, setmultiout_routine setmultiout);
void free_channel_plan(channel_plan &plan);

// True when the plan is one channel read and written in place as a
// single-channel host would hand it, so the plain routine serves.
bool is_single_channel(const channel_plan &plan);

// Copies the inputs that share the output's memory; from the perform routine.
void copy_shared_inputs(const channel_plan &plan);

// A block's channels in order, with each one's table (channel mod
// tables) and input channels (channel mod each input's), counted rather
// than divided out: three divisions per channel are a measurable part of
// a block.
struct channel_cursor {
    int channel = 0;
    int table = 0;
    int in[2] = {};

    void next(const channel_plan &plan, int tables)
    {
        channel++;
        table = table + 1 == tables ? 0 : table + 1;
        for (int k = 0; k < 2; k++)
            in[k] = in[k] + 1 == plan.in_channels[k] ? 0 : in[k] + 1;
    }
};

inline const t_sample *input_channel(const channel_plan &plan, int inlet, const channel_cursor &at)
{
    return plan.in[inlet] + std::size_t(at.in[inlet]) * std::size_t(plan.length);
}

inline t_sample *output_channel(const channel_plan &plan, int channel)
{
    return plan.out + std::size_t(channel) * std::size_t(plan.length);
}

// Room for one kernel block per channel, made at dsp time so that the
// perform routine allocates nothing.
template <class Block>
struct channel_blocks {
    Block *blocks = nullptr;
    int room = 0;
};

template <class Block>
void free_channel_blocks(channel_blocks<Block> &b)
{
    if (b.blocks)
        freebytes(b.blocks, sizeof(Block) * std::size_t(b.room));
    b = {};
}

template <class Block>
void resize_channel_blocks(channel_blocks<Block> &b, int channels)
{
    if (b.room == channels)
        return;
    free_channel_blocks(b);
    b.blocks = static_cast<Block *>(getbytes(sizeof(Block) * std::size_t(channels)));
    b.room = channels;
}

// Keeps the states of channels that exist in both graphs; channels the
// last graph did not have start at `phase` with a fresh cache.
void resize_channel_states(channel_states &states, int channels, double phase);
void free_channel_states(channel_states &states);

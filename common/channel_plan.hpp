// The channels of an object's block on a host with multichannel signals:
// where each reads and writes, and the state each keeps between blocks.
//
// Output channel i of an object reads channel i mod n of an input with n
// channels and table i mod T of its T tables. Channel 0's state stays in
// the object record's own fields, so that a one-channel object keeps every
// field as before; the others are held here, appended to the record.
#pragma once

#include "host_memory.hpp"
#include "host_multichannel.hpp"
#include "table_access.hpp"

#include <cstddef>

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
    hold_cache cache;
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

// The channel and table a kernel block was made for, recorded as the
// blocks are made, so that storing what the kernel left needs no second
// walk over the bindings.
struct block_owner {
    int channel;
    int table;
};

// Room for one kernel block per channel, made at dsp time so that the
// perform routine allocates nothing.
template <class Block>
struct channel_blocks {
    Block *blocks = nullptr;
    block_owner *owners = nullptr;
    int room = 0;
};

template <class Block>
void free_channel_blocks(channel_blocks<Block> &b)
{
    release(b.blocks, std::size_t(b.room));
    release(b.owners, std::size_t(b.room));
    b.room = 0;
}

template <class Block>
void resize_channel_blocks(channel_blocks<Block> &b, int channels)
{
    if (b.room == channels)
        return;
    free_channel_blocks(b);
    b.blocks = allocate<Block>(std::size_t(channels));
    b.owners = allocate<block_owner>(std::size_t(channels));
    b.room = channels;
}

// Keeps the states of channels that exist in both graphs; channels the
// last graph did not have start at `phase` with a fresh cache.
void resize_channel_states(channel_states &states, int channels, double phase);
void free_channel_states(channel_states &states);

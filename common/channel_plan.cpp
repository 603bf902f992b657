/*
 * Settles at dsp time where an object's channels read and write, and carries their state from one
 * graph to the next. plan_channels has the host set up the output first, then compares each
 * input's memory with it and points the input at the host's buffer or at scratch.
 * copy_shared_inputs must refill that scratch before a block's output is written.
 */
#include "channel_plan.hpp"

#include <cstdint>
#include <cstring>

namespace {

struct signal_fields {
    t_sample *vec;
    int length;
    int channels;
};

// Copied out of the record: the output may take the record over.
signal_fields fields_of(const t_signal *s)
{
    multichannel_signal m;
    std::memcpy(&m, s, sizeof m);
    // A channel count of zero or less is taken as one.
    return {m.s_vec, m.s_length, m.s_nchans > 0 ? m.s_nchans : 1};
}

bool overlaps(const t_sample *a, std::size_t a_len, const t_sample *b, std::size_t b_len)
{
    const auto a0 = reinterpret_cast<std::uintptr_t>(a), b0 = reinterpret_cast<std::uintptr_t>(b);
    // Buffers that merely touch, one ending where the other starts, do not overlap.
    return a0 < b0 + b_len * sizeof(t_sample) && b0 < a0 + a_len * sizeof(t_sample);
}

void resize_scratch(channel_plan &plan, int inlet, std::size_t samples)
{
    if (plan.scratch_samples[inlet] == samples)
        return;
    release(plan.scratch[inlet], plan.scratch_samples[inlet]);
    plan.scratch_samples[inlet] = samples;
    if (samples)
        plan.scratch[inlet] = allocate<t_sample>(samples);
}

}  // namespace

void plan_channels(channel_plan &plan, t_signal **sp, int tables, setmultiout_routine setmultiout)
{
    const signal_fields in[2] = {fields_of(sp[0]), fields_of(sp[1])};
    int channels = tables;
    for (const signal_fields &f : in)
        channels = f.channels > channels ? f.channels : channels;
    setmultiout(&sp[2], channels);

    plan.channels = channels;
    plan.length = in[0].length;
    plan.out = sp[2]->s_vec;
    const std::size_t out_len = std::size_t(channels) * std::size_t(plan.length);
    for (int k = 0; k < 2; k++) {
        const std::size_t len = std::size_t(in[k].channels) * std::size_t(plan.length);
        plan.in_channels[k] = in[k].channels;
        // Read in place when each output channel overwrites only the input
        // channel it reads, sample by sample after reading it.
        const bool in_place = in[k].vec == plan.out && in[k].channels == channels;
        // With a one-channel input and two output channels at the same address, writing channel 0
        // would destroy what channel 1 still has to read.
        if (!in_place && overlaps(in[k].vec, len, plan.out, out_len)) {
            resize_scratch(plan, k, len);
            plan.copy_from[k] = in[k].vec;
            plan.in[k] = plan.scratch[k];
        } else {
            resize_scratch(plan, k, 0);
            plan.copy_from[k] = nullptr;
            plan.in[k] = in[k].vec;
        }
    }
}

bool is_single_channel(const channel_plan &plan)
{
    // One channel with a copied input does not qualify, since its scratch must be filled first.
    return plan.channels == 1 && !plan.copy_from[0] && !plan.copy_from[1];
}

void copy_shared_inputs(const channel_plan &plan)
{
    for (int k = 0; k < 2; k++)
        if (plan.copy_from[k])
            std::memcpy(plan.scratch[k], plan.copy_from[k],
                        plan.scratch_samples[k] * sizeof(t_sample));
}

void free_channel_plan(channel_plan &plan)
{
    for (int k = 0; k < 2; k++)
        resize_scratch(plan, k, 0);
}

void resize_channel_states(channel_states &states, int channels, double phase)
{
    // Going from 4 to 6 channels, extra is 5: entries 0 to 2 are carried over, 3 and 4 start at
    // phase.
    const int extra = channels > 1 ? channels - 1 : 0;
    if (extra == states.count)
        return;
    extra_channel *fresh = extra ? allocate<extra_channel>(std::size_t(extra)) : nullptr;
    for (int i = 0; i < extra; i++)
        fresh[i] = i < states.count ? states.states[i] : extra_channel{phase, fresh_hold_cache};
    // Must follow the loop above, which still reads the old states.
    free_channel_states(states);
    states.states = fresh;
    states.count = extra;
}

void free_channel_states(channel_states &states)
{
    release(states.states, std::size_t(states.count));
    states.count = 0;
}

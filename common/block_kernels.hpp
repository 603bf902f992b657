// The per-block kernels of both objects and the one point that picks them.
//
// Each object's perform routine sets up its block (silence while unbound,
// the accumulator or the onset, the hold cache) and hands the samples to a
// kernel; the kernels come in variants compiled for different instruction
// sets (block_kernels_impl.hpp and the kernel_*.hpp files it gathers, once
// per variant), all giving the same bits.
// The setup routine picks one variant for the plug-in's lifetime.
#pragma once

#include "table_access.hpp"

#include <cstdint>

// One oscillator block after its frame is set up: the table offset by one
// element (words[idx] and words[idx + 1] are an interval's two points), the
// index mask and the points per sample per hertz.
struct oscillator_block {
    const t_word *words;
    const t_sample *freq;
    const t_sample *hold;
    t_sample *out;
    int n;
    std::int32_t mask;
    t_float step;
};

// One reader block: bases run from 1 to maxindex (or 0 when it is 0).
struct reader_block {
    const t_word *words;
    const t_sample *index;
    const t_sample *hold;
    t_sample *out;
    int n;
    int maxindex;
    double onset;
};

// One channel of a multichannel oscillator block, with its accumulator
// and hold cache, which the kernel leaves as after the block.
struct oscillator_channel {
    oscillator_block block;
    double acc;
    hold_cache cache;
};

// One channel of a multichannel reader block, with its hold cache.
struct reader_channel {
    reader_block block;
    hold_cache cache;
};

struct block_kernels {
    // Plays the block from accumulator `acc` and leaves the accumulator
    // after it there (not returned: on 32-bit x86 a returned double travels
    // through the x87 stack); `cache` ends as the sample-by-sample blend
    // leaves it.
    void (*play_oscillator)(const oscillator_block &block, double &acc, hold_cache &cache);
    void (*read_table)(const reader_block &block, hold_cache &cache);
    // Plays `count` independent channels of one block (the same n), each
    // giving what play_oscillator gives it on its own. A channel's output
    // may be its own inputs' memory, never another channel's inputs.
    void (*play_oscillators)(oscillator_channel *channels, int count);
    // The same for the reader: what read_table gives each channel.
    void (*read_tables)(reader_channel *channels, int count);
};

// The variants. Baseline: SSE2 on x86, NEON on aarch64, plain code elsewhere.
extern const block_kernels baseline_kernels;
#if defined(__x86_64__) || defined(__i386__)
#define HOLDLERP_HAS_AVX2_KERNELS 1
// AVX2 without FMA, used only where the processor has it.
extern const block_kernels avx2_kernels;
#endif

// The variant for this processor; called once, from the setup routine.
// A plug-in built with HOLDLERP_FORCE_KERNEL_BASELINE or _AVX2 (the tests'
// copies only) always gets that one.
const block_kernels &pick_block_kernels();

// Two routines with the host's per-block calling convention that bound what
// the objects can cost, timed beside them in every benchmark.
#pragma once

#include <m_pd.h>

namespace baseline {

// The oscillator's one loop-carried step: the accumulator's double add, one
// sample after the other. Nothing the oscillator does per sample can make
// its block shorter than this chain.
struct accumulator_state {
    double acc;
    t_float step;  // points per sample per hertz
};
// w: routine, accumulator_state, freq, unused, unused, n.
t_int *accumulator_chain(t_int *w);

// A plain two-point linear read: the index split into an integer and a
// fraction in single precision, no hold, no clamping, no onset. The
// caller keeps every index inside [0, points - 1).
struct linear_read_state {
    const t_word *words;
};
// w: routine, linear_read_state, index, unused, out, n.
t_int *linear_read(t_int *w);

}  // namespace baseline

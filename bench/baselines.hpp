// The routine every case is timed against: a plain two-point linear read,
// compiled once per kernel instruction set (baselines.cpp), so that each
// kernel variant is compared with the same read in its own instruction set.
#pragma once

#include <m_pd.h>

namespace baseline {

// A plain two-point linear read: the index split into an integer and a
// fraction in the sample type (single precision, double in a Pd64 build),
// no hold, no clamping, no onset. The
// caller keeps every index inside [0, points - 1).
struct linear_read_state {
    const t_word *words;
};

using routine = t_int *(*)(t_int *);

// w: routine, linear_read_state, index, unused, out, n. The build for the
// variant named ("baseline" or "avx2").
routine linear_read(const char *variant);

}  // namespace baseline

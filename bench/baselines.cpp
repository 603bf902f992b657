// Compiled once per kernel instruction set, with BASELINE_VARIANT naming it
// (for_baseline, for_avx2: see bench/CMakeLists.txt); baselines_pick.cpp
// chooses between them.
#include "baselines.hpp"

namespace baseline::BASELINE_VARIANT {

t_int *linear_read(t_int *w)
{
    auto *s = reinterpret_cast<linear_read_state *>(w[1]);
    const t_sample *index = reinterpret_cast<t_sample *>(w[2]);
    t_sample *out = reinterpret_cast<t_sample *>(w[4]);
    const int n = static_cast<int>(w[5]);
    const t_word *words = s->words;
    for (int i = 0; i < n; i++) {
        const t_sample x = index[i];
        const int k = static_cast<int>(x);
        const t_sample frac = x - static_cast<t_sample>(k);
        const t_sample y1 = words[k].w_float;
        const t_sample y2 = words[k + 1].w_float;
        out[i] = y1 + frac * (y2 - y1);
    }
    return w + 6;
}

}  // namespace baseline::BASELINE_VARIANT

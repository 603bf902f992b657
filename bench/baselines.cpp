#include "baselines.hpp"

#include <benchmark/benchmark.h>

namespace baseline {

t_int *accumulator_chain(t_int *w)
{
    auto *s = reinterpret_cast<accumulator_state *>(w[1]);
    const t_sample *freq = reinterpret_cast<t_sample *>(w[2]);
    const int n = static_cast<int>(w[5]);
    const t_float step = s->step;
    double acc = s->acc;
    // The same float product widened to double as the oscillator's advance;
    // without -ffast-math the adds stay a serial chain.
    for (int i = 0; i < n; i++)
        acc += double(freq[i] * step);
    benchmark::DoNotOptimize(acc);
    s->acc = acc;
    return w + 6;
}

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

}  // namespace baseline

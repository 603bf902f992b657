// seeklerp~: reads a named array at a signal index plus a float onset, with
// hold-fraction interpolation between neighbouring points and clamping at
// both ends.
//
// Interpolation bases run from 1 to maxindex = points - 3, each reading its
// element and the next; positions before 1 read element 1, positions past
// maxindex read the top of the last interval.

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
    hold_cache hold;      // cached_hold, ramp_scale
    int point_count;      // written by the host while binding
};

// Splits a position into an interpolation base k in [1, maxindex] (or 0
// when maxindex is 0) and a fraction. The comparisons are done on the
// double before any conversion: a float-to-int conversion of NaN, infinity
// or anything beyond the int range is undefined, so those never reach it.
// NaN fails `x >= 1` and so reads as a position below the start; +infinity
// and huge positions clamp to the end like any position past maxindex.
struct table_point {
    int k;
    t_sample frac;
};

table_point clamp_position(double x, int maxindex)
{
    if (!(x >= 1.0))
        return {1, 0.0f};
    // Truncation gives k > maxindex exactly when x >= maxindex + 1.
    if (x >= double(maxindex) + 1.0)
        return {maxindex, 1.0f};
    const int k = static_cast<int>(x);
    return {k, static_cast<t_sample>(x - k)};
}

#if HOLDLERP_FOUR_SAMPLE_PATHS
// Four positions at once. Inside [1, maxindex + 1), the common case, the
// clamps do nothing and one test covers the four; otherwise each position
// goes through clamp_position.
struct position4 {
    base4 k;
    float4 frac;
};

using int64x4 = std::int64_t __attribute__((vector_size(32)));

// Any of the four outside: each position clamped on its own. Kept out of
// line, so that the common case stays small enough to inline.
[[gnu::noinline]] position4 clamped_positions4(double4 x, int maxindex)
{
    position4 p;
    for (int j = 0; j < 4; j++) {
        const table_point q = clamp_position(x[j], maxindex);
        p.k[j] = q.k;
        p.frac[j] = q.frac;
    }
    return p;
}

[[gnu::always_inline]] inline position4 positions4(const t_sample *index, double onset,
                                                   int maxindex)
{
    const double4 x = widen(load4(index)) + onset;
    const int64x4 inside = (x >= 1.0) & (x < double(maxindex) + 1.0);
    if (!(inside[0] & inside[1] & inside[2] & inside[3]))
        return clamped_positions4(x, maxindex);
    // Truncation of a positive value in int range, as clamp_position's.
    const int4 k = __builtin_convertvector(x, int4);
    position4 p;
    p.frac = narrow(x - __builtin_convertvector(k, double4));
    for (int j = 0; j < 4; j++)
        p.k[j] = k[j];
    return p;
}
#endif

// Reads n samples with `blend` (one of table_access's blend_* forms).
// index[i] and the hold input are read before out[i] is written: the host
// may hand the same buffer for an input and the output.
template <class Blend>
void read(const t_sample *index, double onset, int maxindex, t_sample *out, int n, Blend &blend)
{
    int i = 0;
#if HOLDLERP_FOUR_SAMPLE_PATHS
    if constexpr (Blend::four_at_once) {
        for (; i + 4 <= n; i += 4) {
            const position4 p = positions4(index + i, onset, maxindex);
            store4(out + i, blend(p.k, p.frac, i));
        }
    }
#endif
    for (; i < n; i++) {
        const table_point p = clamp_position(double(index[i]) + onset, maxindex);
        out[i] = blend(p.k, p.frac, i);
    }
}

t_int *seeklerp_perform(t_int *w)
{
    auto *x = reinterpret_cast<t_seeklerp *>(w[1]);
    const t_sample *index = reinterpret_cast<t_sample *>(w[2]);
    const t_sample *hold = reinterpret_cast<t_sample *>(w[3]);
    t_sample *out = reinterpret_cast<t_sample *>(w[4]);
    const int n = static_cast<int>(w[5]);
    const t_word *tab = x->table.words;
    const int maxindex = x->point_count - 3;

    // Fewer than 3 points is not an error, only silence.
    if (!tab || maxindex < 0) {
        write_silence(out, n);
        return w + 6;
    }

    // Added in double, so a small index on a large onset keeps its fraction.
    const double onset = x->onset;

    blend_block<upper_reads::ramps_only>(tab, hold, n, x->hold, [&](auto &blend) {
        read(index, onset, maxindex, out, n, blend);
    });
    return w + 6;
}

constexpr table_rules seeklerp_rules{
    "seeklerp~: %s: no such array",
    "%s: bad template for seeklerp~",
    nullptr,  // any size binds; fewer than 3 points is silenced per block
};

void seeklerp_rebind(t_seeklerp *x)
{
    bind_table(x, x->table, x->table.array_name, x->point_count, seeklerp_rules);
}

void seeklerp_set(t_seeklerp *x, t_symbol *s)
{
    x->table.array_name = s;
    seeklerp_rebind(x);
}

void seeklerp_dsp(t_seeklerp *x, t_signal **sp)
{
    seeklerp_rebind(x);
    dsp_add(seeklerp_perform, 5, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec,
            static_cast<t_int>(sp[0]->s_n));
}

void *seeklerp_new(t_symbol *name, t_floatarg hold)
{
    auto *x = reinterpret_cast<t_seeklerp *>(pd_new(seeklerp_class));
    x->table.array_name = name;
    x->table.words = nullptr;
    x->main_scalar = 0;
    x->onset = 0;
    x->hold = fresh_hold_cache;
    signalinlet_new(&x->x_obj, hold);
    floatinlet_new(&x->x_obj, &x->onset);
    outlet_new(&x->x_obj, &s_signal);
    return x;
}

}  // namespace

HOLDLERP_EXPORT void seeklerp_tilde_setup(void)
{
    seeklerp_class = class_new(gensym("seeklerp~"),
                               reinterpret_cast<t_newmethod>(seeklerp_new), nullptr,
                               sizeof(t_seeklerp), CLASS_DEFAULT, A_DEFSYM, A_DEFFLOAT, 0);
    class_domainsignalin(seeklerp_class, offsetof(t_seeklerp, main_scalar));
    class_addmethod(seeklerp_class, reinterpret_cast<t_method>(seeklerp_dsp),
                    gensym("dsp"), A_CANT, 0);
    class_addmethod(seeklerp_class, reinterpret_cast<t_method>(seeklerp_set),
                    gensym("set"), A_SYMBOL, 0);
}

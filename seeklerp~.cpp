// seeklerp~: reads a named array at a signal index plus a float onset, with
// hold-fraction interpolation between neighbouring points and clamping at
// both ends.
//
// Interpolation bases run from 1 to maxindex = points - 3, each reading its
// element and the next; positions before 1 read element 1, positions past
// maxindex read the top of the last interval.

#include "common/block_kernels.hpp"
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

// The block kernels this plug-in runs, picked once by the setup routine.
const block_kernels *kernels;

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

    // The kernel reads index[i] and the hold input before writing out[i]:
    // the host may hand the same buffer for an input and the output.
    hold_cache cache = x->hold;
    kernels->read_table({tab, index, hold, out, n, maxindex, onset}, cache);
    x->hold = cache;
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
    kernels = &pick_block_kernels();
    seeklerp_class = class_new(gensym("seeklerp~"),
                               reinterpret_cast<t_newmethod>(seeklerp_new), nullptr,
                               sizeof(t_seeklerp), CLASS_DEFAULT, A_DEFSYM, A_DEFFLOAT, 0);
    class_domainsignalin(seeklerp_class, offsetof(t_seeklerp, main_scalar));
    class_addmethod(seeklerp_class, reinterpret_cast<t_method>(seeklerp_dsp),
                    gensym("dsp"), A_CANT, 0);
    class_addmethod(seeklerp_class, reinterpret_cast<t_method>(seeklerp_set),
                    gensym("set"), A_SYMBOL, 0);
}

// Shared table access for the holdlerp objects: finding and checking the
// named host array, and the hold-fraction blend with its cached reciprocal.
// Compiled into each plug-in; nothing here is exported from the plug-in file.
#pragma once

#include <m_pd.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define HOLDLERP_EXPORT extern "C" __declspec(dllexport)
#else
#define HOLDLERP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The array an object reads, as its last binding left it. Embedded in each
// object record right after the object header.
struct table_binding {
    t_symbol *array_name;  // the empty symbol names no array
    t_word *words;         // first element; null while unbound (silence)
};

struct table_period;  // table_names.hpp

// What an object adds to the shared binding steps.
struct table_rules {
    const char *no_such_array;  // printf format taking the array's name
    const char *bad_template;   // printf format taking the array's name
    // The object's own check of the point count: returns false after
    // reporting why the count is refused, else may set the table's period.
    // `period` is what the caller of bind_table passed for this table.
    // Null accepts every count.
    bool (*accept_count)(void *object, table_period *period, const t_symbol *name, int count);
};

// Binds `binding` to the array called `name`, reporting any problem once
// through pd_error on `object`. `count` receives the point count straight
// from the host, so an object may pass a field of its own record; `period`
// goes to the count check.
void bind_table(void *object, table_binding &binding, t_symbol *name, int &count,
                const table_rules &rules, table_period *period = nullptr);

// The last hold fraction seen on a ramp sample and 1/(1 - h) for it, so that
// a constant hold fraction costs no division per sample.
struct hold_cache {
    t_float cached_hold;
    t_float ramp_scale;
};

constexpr hold_cache fresh_hold_cache{0.0f, 1.0f};

// The blend of one sample, as the definition gives it. Internal linkage, as
// for everything inline in this header: each kernel variant (block_kernels)
// compiles its own copy for its own instruction set, and inline functions
// shared between them would be merged by the linker into one copy of either.
namespace {

// The ramp of the blend for frac above h, with scale = 1/(1 - h) as cached.
// The weight of y1 and its product in double, t * y2 a t_sample product,
// one rounding of the sum: these roundings are part of the output (with
// double samples the products and the result stay double).
inline t_sample ramp_value(t_sample frac, t_sample h, t_sample scale, t_sample y1, t_sample y2)
{
    const t_sample t = (frac - h) * scale;
    const t_sample ty2 = t * y2;
    return static_cast<t_sample>((1.0 - double(t)) * double(y1) + double(ty2));
}

// 1/(1 - h) computed in double and stored as the cache's float.
inline t_float ramp_scale_of(t_sample h)
{
    return static_cast<t_float>(1.0 / (1.0 - double(h)));
}

// Holds y1 while frac <= h, then ramps linearly to reach y2 at frac = 1.
// y2 is taken by reference so that it is only read on ramp samples.
// Kept inline: on 32-bit x86 a float returned from a real call travels
// through the x87 stack, which would quiet signalling NaNs.
inline t_sample hold_blend(hold_cache &cache, t_sample frac, t_sample h, t_sample y1,
                           const t_sample &y2)
{
    if (h >= frac)
        return y1;
    if (h != cache.cached_hold) {
        // h >= 1 never reaches here with frac <= 1, so the scale keeps its
        // value and only the remembered h moves on.
        if (h < 1.0f)
            cache.ramp_scale = ramp_scale_of(h);
        cache.cached_hold = h;
    }
    return ramp_value(frac, h, cache.ramp_scale, y1, y2);
}

// Unbound objects output zeros.
inline void write_silence(t_sample *out, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = 0;
}

}  // namespace

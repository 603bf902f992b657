/*
 * Looks up the host's multichannel call, keeps the names and bindings of tables 1 and later, and
 * lays out where a block's channels read and write. Names are read by parse_creation_args or
 * take_set_names, held unbound by store_extra_names and resolved by bind_extra_tables. At dsp time
 * plan_channels fills a channel_plan, and copy_shared_inputs makes its copies before a block
 * writes output. Buffers are released with the count they were allocated with, so count and
 * pointer must change together.
 */
#include "multichannel.hpp"

#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
// dlsym moved from libdl into the C library in glibc 2.34, under a new
// version; bound to its first version, the file still loads on the older
// systems that run Pd 0.50 to 0.53, where the host has libdl loaded.
// (glibc only: macOS's dlsym has one version.)
#if defined(__APPLE__)
#elif defined(__x86_64__)
__asm__(".symver dlsym,dlsym@GLIBC_2.2.5");
#elif defined(__aarch64__)
__asm__(".symver dlsym,dlsym@GLIBC_2.17");
#endif
#endif

#if defined(PD_FLOATSIZE) && PD_FLOATSIZE == 64
#define HOLDLERP_HOST_LIBRARY "pd64.dll"
#else
#define HOLDLERP_HOST_LIBRARY "pd.dll"
#endif

namespace {

void *find_host_routine(const char *name)
{
#if defined(_WIN32)
    // Finds a module already loaded in the process and loads nothing; without one of this name the
    // result is null, and find_multichannel_host returns null too.
    HMODULE host = GetModuleHandleA(HOLDLERP_HOST_LIBRARY);
    return host ? reinterpret_cast<void *>(GetProcAddress(host, name)) : nullptr;
#else
    // The host program exports its API to the plug-ins it loads.
    return dlsym(RTLD_DEFAULT, name);
#endif
}

template <class T>
T *allocate(std::size_t count)
{
    return static_cast<T *>(getbytes(count * sizeof(T)));
}

// Takes the pointer by reference to null it, so a second release does nothing. The count must be
// the one given to allocate, because freebytes is told the block's size.
template <class T>
void release(T *&p, std::size_t count)
{
    if (p)
        freebytes(p, count * sizeof(T));
    p = nullptr;
}

}  // namespace

setmultiout_routine find_multichannel_host()
{
    int major = 0, minor = 0, bugfix = 0;
    sys_getversion(&major, &minor, &bugfix);
    // Version 0.53 stops here without a lookup; 0.54 goes on, as does a major version above 0
    // whatever its minor number.
    if (major == 0 && minor < 54)
        return nullptr;
    return reinterpret_cast<setmultiout_routine>(find_host_routine("signal_setmultiout"));
}

bool parse_creation_args(int argc, const t_atom *argv, creation_args &args)
{
    args = {&s_, 1, nullptr, 0};
    int i = 0;
    if (argc > 0 && argv[0].a_type == A_FLOAT) {
        if (argv[0].a_w.w_float != 0)
            return false;
        i = 1;
    } else {
        // The list a b 0.3 gives i = 2, first a, name_count 2 and hold 0.3; an empty list gives 0
        // and keeps the defaults.
        i = leading_symbols(argc, argv);
        if (i > 0) {
            args.first = argv[0].a_w.w_symbol;
            args.name_count = i;
            args.names = argv;
        }
    }
    if (i < argc) {
        if (argv[i].a_type != A_FLOAT)
            return false;
        args.hold = argv[i].a_w.w_float;
    }
    return true;
}

int leading_symbols(int argc, const t_atom *argv)
{
    int count = 0;
    while (count < argc && argv[count].a_type == A_SYMBOL)
        count++;
    return count;
}

set_names take_set_names(void *object, const char *class_name, table_binding &first,
                         extra_tables &extra, int argc, const t_atom *argv)
{
    const int names = leading_symbols(argc, argv);
    if (!names) {
        pd_error(object, "%s: set: expected one or more table names", class_name);
        return set_names::refused;
    }
    const int before = extra.count;
    first.array_name = argv[0].a_w.w_symbol;
    store_extra_names(extra, names, argv);
    return names == before ? set_names::same_count : set_names::new_count;
}

void store_extra_names(extra_tables &extra, int count, const t_atom *names)
{
    free_extra_tables(extra);
    extra.count = count;
    if (count <= 1)
        return;
    const std::size_t n = std::size_t(count - 1);
    extra.tables = allocate<bound_table>(n);
    for (std::size_t i = 0; i < n; i++) {
        // getbytes gives zeroed memory: unbound, no points.
        extra.tables[i].binding.array_name = names[i + 1].a_w.w_symbol;
        extra.tables[i].period = default_table_period;
    }
}

void bind_extra_tables(void *object, extra_tables &extra, const table_rules &rules)
{
    for (int i = 0; i + 1 < extra.count; i++) {
        bound_table &t = extra.tables[i];
        bind_table(object, t.binding, t.binding.array_name, t.point_count, rules, &t.period);
    }
}

void free_extra_tables(extra_tables &extra)
{
    const std::size_t n = extra.count > 1 ? std::size_t(extra.count - 1) : 0;
    release(extra.tables, n);
    extra.count = 1;
}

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
    return {m.s_vec, m.s_length, m.s_nchans > 0 ? m.s_nchans : 1};
}

// Both ranges are half open, so buffers that merely touch do not overlap. The addresses are
// compared as integers because the language does not define an order between pointers into
// separate buffers.
bool overlaps(const t_sample *a, std::size_t a_len, const t_sample *b, std::size_t b_len)
{
    const auto a0 = reinterpret_cast<std::uintptr_t>(a), b0 = reinterpret_cast<std::uintptr_t>(b);
    return a0 < b0 + b_len * sizeof(t_sample) && b0 < a0 + a_len * sizeof(t_sample);
}

// A size of 0 frees the buffer. A changed size drops the old contents, which copy_shared_inputs
// writes anew for each block.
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
        // With 64 samples per channel, a 2-channel input at the start of a 3-channel output covers
        // 128 of its 192 samples. Output channel 2 would read input channel 0 after output channel
        // 0 had overwritten it, so those 128 samples go through scratch.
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
    // The channel count is the largest of both inputs' counts and the table count, so 1 means one
    // table too. A planned copy rules out the plain routine, since plan.in then points at scratch
    // that only copy_shared_inputs fills.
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

// Going from 2 channels to 4 makes 3 entries: channel 1 keeps its state, channels 2 and 3 start at
// phase. With an unchanged count all states stay and phase is not used.
void resize_channel_states(channel_states &states, int channels, double phase)
{
    const int extra = channels > 1 ? channels - 1 : 0;
    if (extra == states.count)
        return;
    extra_channel *fresh = extra ? allocate<extra_channel>(std::size_t(extra)) : nullptr;
    for (int i = 0; i < extra; i++)
        fresh[i] = i < states.count ? states.states[i] : extra_channel{phase, fresh_hold_cache};
    // Must follow the loop, which still copies from the old states.
    free_channel_states(states);
    states.states = fresh;
    states.count = extra;
}

void free_channel_states(channel_states &states)
{
    release(states.states, std::size_t(states.count));
    states.count = 0;
}

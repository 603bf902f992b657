#include "macos_imports.hpp"

#include <m_pd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <strings.h>

namespace testhost {

namespace {

// ---------------------------------------------------------------------------
// Apple's arm64 convention passes every variadic argument on the stack, one
// 8-byte slot each (floats promoted to double), while named arguments take
// registers as usual; Linux's passes them in the registers that are left.
// Each entry below names the callee's named arguments, then dummies up to
// x7: under Linux's convention the first stack argument is then the slot
// where the Apple caller put the first variadic one. Its va_list, told that
// no general or vector registers are left, reads every variadic argument
// from those slots. x18, which Apple code leaves
// alone, is none of our business here.
// x86-64 macOS passes variadic arguments as Linux does: no entries there.
// ---------------------------------------------------------------------------
#if defined(__aarch64__)

// The procedure call standard's va_list, which GCC's is, opaque in C++.
struct aapcs64_va_list {
    void *stack;
    void *gr_top;
    void *vr_top;
    int gr_offs;
    int vr_offs;
};
static_assert(sizeof(va_list) == sizeof(aapcs64_va_list));

// Makes every further va_arg read the next stack slot.
void from_the_stack_only(va_list &ap)
{
    aapcs64_va_list v;
    std::memcpy(&v, &ap, sizeof v);
    v.gr_offs = 0;
    v.vr_offs = 0;
    std::memcpy(&ap, &v, sizeof v);
}

// A class's and a method's argument types end with A_NULL; Pd takes at
// most this many before it.
constexpr int most_arg_types = 6;

struct arg_types {
    t_atomtype t[most_arg_types + 1];
};

// The types after `first`, which the caller's va_list `ap`, just started,
// holds on the stack up to A_NULL.
arg_types read_arg_types(t_atomtype first, va_list &ap)
{
    from_the_stack_only(ap);
    arg_types types;
    int n = 0;
    for (int a = first; a != A_NULL && n < most_arg_types; a = va_arg(ap, int))
        types.t[n++] = t_atomtype(a);
    while (n <= most_arg_types)
        types.t[n++] = A_NULL;
    return types;
}

t_class *apple_class_new(t_symbol *name, t_newmethod newmethod, t_method freemethod, size_t size,
                         int flags, t_atomtype arg1, long, long last, ...)
{
    va_list ap;
    va_start(ap, last);
    const arg_types a = read_arg_types(arg1, ap);
    va_end(ap);
    return class_new(name, newmethod, freemethod, size, flags, a.t[0], a.t[1], a.t[2], a.t[3],
                     a.t[4], a.t[5], A_NULL);
}

void apple_class_addmethod(t_class *c, t_method fn, t_symbol *sel, t_atomtype arg1, long, long,
                           long, long last, ...)
{
    va_list ap;
    va_start(ap, last);
    const arg_types a = read_arg_types(arg1, ap);
    va_end(ap);
    class_addmethod(c, fn, sel, a.t[0], a.t[1], a.t[2], a.t[3], a.t[4], a.t[5], A_NULL);
}

void apple_pd_error(const void *object, const char *fmt, long, long, long, long, long, long last,
                    ...)
{
    char text[1000];
    va_list ap;
    va_start(ap, last);
    from_the_stack_only(ap);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    pd_error(object, "%s", text);
}

void apple_dsp_add(t_perfroutine f, int n, long, long, long, long, long, long last, ...)
{
    t_int args[16];
    if (n < 0 || n > int(sizeof args / sizeof *args)) {
        std::fprintf(stderr, "macOS plug-in: dsp_add with %d arguments\n", n);
        std::abort();
    }
    va_list ap;
    va_start(ap, last);
    from_the_stack_only(ap);
    for (int i = 0; i < n; i++)
        args[i] = va_arg(ap, t_int);
    va_end(ap);
    dsp_addv(f, n, args);
}

struct entry {
    const char *name;
    void *address;
};

const entry apple_entries[] = {
    {"class_new", reinterpret_cast<void *>(apple_class_new)},
    {"class_new64", reinterpret_cast<void *>(apple_class_new)},
    {"class_addmethod", reinterpret_cast<void *>(apple_class_addmethod)},
    {"pd_error", reinterpret_cast<void *>(apple_pd_error)},
    {"dsp_add", reinterpret_cast<void *>(apple_dsp_add)},
};

#endif

// The test program's own definition of a host call, as the host
// application exports its API to the files it loads: never a name from
// a library.
void *host_routine(const char *name)
{
#if defined(__aarch64__)
    for (const entry &e : apple_entries)
        if (!std::strcmp(e.name, name))
            return e.address;
#endif
    void *p = dlsym(RTLD_DEFAULT, name);
    Dl_info where, host;
    if (!p || !dladdr(p, &where) || !dladdr(reinterpret_cast<void *>(&gensym), &host) ||
        where.dli_fbase != host.dli_fbase)
        return nullptr;
    return p;
}

// macOS's dlsym, for the host calls the files look up at run time.
// RTLD_DEFAULT is ((void *)-2) there.
void *macos_dlsym(void *handle, const char *name)
{
    return handle == reinterpret_cast<void *>(-2) ? host_routine(name) : nullptr;
}

void macos_bzero(void *p, size_t n)
{
    std::memset(p, 0, n);
}

// Every lazy binding is bound at load, so dyld's binder is never reached.
[[noreturn]] void lazy_binding_reached()
{
    std::fprintf(stderr, "macOS plug-in: a lazy binding reached dyld_stub_binder\n");
    std::abort();
}

const struct {
    const char *name;
    void *address;
} system_imports[] = {
    {"_memcpy", reinterpret_cast<void *>(std::memcpy)},
    {"_memmove", reinterpret_cast<void *>(std::memmove)},
    {"_memset", reinterpret_cast<void *>(std::memset)},
    {"_bzero", reinterpret_cast<void *>(macos_bzero)},
    {"___bzero", reinterpret_cast<void *>(macos_bzero)},
    {"_dlsym", reinterpret_cast<void *>(macos_dlsym)},
    {"dyld_stub_binder", reinterpret_cast<void *>(lazy_binding_reached)},
};

}  // namespace

void *macos_import(const char *name, bool flat)
{
    if (flat)
        return name[0] == '_' ? host_routine(name + 1) : nullptr;
    for (const auto &s : system_imports)
        if (!std::strcmp(s.name, name))
            return s.address;
    return nullptr;
}

}  // namespace testhost

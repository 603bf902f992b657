// A plug-in file with the faults the linkage checks must name: the C++
// runtime among its needed libraries (or imported DLLs), an import from it,
// an export besides its setup routine and, on Linux, a C runtime call bound
// to a version newer than the oldest system we load on has (dlsym, which
// glibc 2.34 moved into the C library under a new version). Linked by the
// C++ driver on purpose.
#include <new>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#if defined(_WIN32)
#define FIXTURE_EXPORT extern "C" __declspec(dllexport)
#else
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FIXTURE_EXPORT void fixture_tilde_setup(void)
{
#if !defined(_WIN32)
    (void)dlsym(RTLD_DEFAULT, "fixture");
#endif
}

FIXTURE_EXPORT void *fixture_extra_export(unsigned long n)
{
    return ::operator new(n);
}

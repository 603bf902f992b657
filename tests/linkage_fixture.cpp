// A plug-in file with the faults the linkage checks must name: the C++
// runtime among its needed libraries (or imported DLLs), an import from it,
// and an export besides its setup routine. Linked by the C++ driver on
// purpose.
#include <new>

#if defined(_WIN32)
#define FIXTURE_EXPORT extern "C" __declspec(dllexport)
#else
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FIXTURE_EXPORT void fixture_tilde_setup(void) {}

FIXTURE_EXPORT void *fixture_extra_export(unsigned long n)
{
    return ::operator new(n);
}

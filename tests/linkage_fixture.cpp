// A plug-in file with the faults the linkage check must name: the C++
// runtime among its needed libraries, an import from it, and an export
// besides its setup routine. Linked by the C++ driver on purpose.
#include <new>

extern "C" __attribute__((visibility("default"))) void fixture_tilde_setup(void) {}

extern "C" __attribute__((visibility("default"))) void *fixture_extra_export(unsigned long n)
{
    return ::operator new(n);
}

#include "host_multichannel.hpp"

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
    HMODULE host = GetModuleHandleA(HOLDLERP_HOST_LIBRARY);
    return host ? reinterpret_cast<void *>(GetProcAddress(host, name)) : nullptr;
#else
    // The host program exports its API to the plug-ins it loads.
    return dlsym(RTLD_DEFAULT, name);
#endif
}

}  // namespace

setmultiout_routine find_multichannel_host()
{
    int major = 0, minor = 0, bugfix = 0;
    sys_getversion(&major, &minor, &bugfix);
    if (major == 0 && minor < 54)
        return nullptr;
    return reinterpret_cast<setmultiout_routine>(find_host_routine("signal_setmultiout"));
}

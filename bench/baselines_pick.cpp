/*
 * Turns a variant name into a pointer to the linear read built for that instruction set.
 */
#include "baselines.hpp"

#include <cstring>

namespace baseline {

namespace for_baseline {
t_int *linear_read(t_int *w);
}
#if defined(__x86_64__) || defined(__i386__)
namespace for_avx2 {
t_int *linear_read(t_int *w);
}
#endif

routine linear_read(const char *variant)
{
#if defined(__x86_64__) || defined(__i386__)
    if (std::strcmp(variant, "avx2") == 0)
        return for_avx2::linear_read;
#endif
    (void)variant;
    // Any name but "avx2" ends here, with no error for an unknown one.
    return for_baseline::linear_read;
}

}  // namespace baseline

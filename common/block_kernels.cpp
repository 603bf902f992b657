#include "block_kernels.hpp"

const block_kernels &pick_block_kernels()
{
#if defined(HOLDLERP_FORCE_KERNEL_BASELINE)
    return baseline_kernels;
#elif defined(HOLDLERP_FORCE_KERNEL_AVX2)
    return avx2_kernels;
#elif defined(HOLDLERP_HAS_AVX2_KERNELS)
    // Checks the operating system's support for the wide registers as well.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? avx2_kernels : baseline_kernels;
#else
    return baseline_kernels;
#endif
}

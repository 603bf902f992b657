/*
 * Chooses the kernel table: a build-time force macro wins, otherwise x86 builds test the processor
 * and other targets get baseline.
 */
#include "block_kernels.hpp"
#include "x86_features.hpp"

const block_kernels &pick_block_kernels()
{
#if defined(HOLDLERP_FORCE_KERNEL_BASELINE)
    return baseline_kernels;
#elif defined(HOLDLERP_FORCE_KERNEL_AVX2)
    return avx2_kernels;
#elif defined(HOLDLERP_HAS_AVX2_KERNELS)
    return avx2_usable(read_x86_feature_words()) ? avx2_kernels : baseline_kernels;
#else
    return baseline_kernels;
#endif
}

// The kernels in AVX2 encoding, never with FMA: compiled with -mavx2 and
// used only where pick_block_kernels finds AVX2 at run time.
#define HOLDLERP_KERNELS avx2_kernels
#define HOLDLERP_WIDE_BLEND 1
#include "block_kernels_impl.hpp"

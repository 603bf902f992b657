// The kernels for the target's baseline instruction set: SSE2 on x86,
// NEON on aarch64.
#define HOLDLERP_KERNELS baseline_kernels
#include "block_kernels_impl.hpp"

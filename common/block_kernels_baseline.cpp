// The kernels for the target's baseline instruction set: SSE2 on x86,
// NEON on aarch64.
#define HOLDLERP_KERNELS baseline_kernels
#define HOLDLERP_KERNELS_LABEL "baseline"
#include "block_kernels_impl.hpp"

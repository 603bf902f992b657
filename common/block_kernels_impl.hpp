// The kernels of both objects, included once per variant by
// block_kernels_<variant>.cpp, each compiled for its own instruction set
// after defining HOLDLERP_KERNELS (the table's name). Everything in the
// files below but that table has internal linkage, so that no function
// compiled for a wider set can stand in for a baseline one at link time:
//   kernel_lanes.hpp             the vector layer
//   kernel_blend.hpp             the blend pass both objects end in
//   kernel_oscillator_scan.hpp   cyclerp~'s positions pass for one channel
//   kernel_oscillator_lanes.hpp  cyclerp~'s positions pass, channels in lanes
//   kernel_reader.hpp            seeklerp~'s positions pass, one channel or several
//
// Exactness: each vector lane rounds as the scalar operation does, and
// every reordering in them is one that changes no bit (each says why).
#include "block_kernels.hpp"
#include "kernel_blend.hpp"
#include "kernel_lanes.hpp"
#include "kernel_oscillator_lanes.hpp"
#include "kernel_oscillator_scan.hpp"
#include "kernel_reader.hpp"

extern const block_kernels HOLDLERP_KERNELS;
const block_kernels HOLDLERP_KERNELS = {play_oscillator, read_table, play_oscillators, read_tables};

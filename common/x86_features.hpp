// Whether this x86 processor and its operating system let the AVX2 kernels
// run, read with cpuid and xgetbv alone: the compilers' own feature check
// (__builtin_cpu_supports) calls into a runtime that only libgcc and
// compiler-rt carry, and that neither macOS's libSystem nor the host
// program provides, so a plug-in using it would end Pd on its first call.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>

#include <cstdint>

namespace {

// The words the decision reads: the highest standard cpuid leaf, leaf 1's
// ecx, leaf 7 subleaf 0's ebx (zero when the leaf does not exist) and the
// extended control register 0 (zero when xgetbv is not enabled).
struct x86_feature_words {
    std::uint32_t max_leaf;
    std::uint32_t leaf1_ecx;
    std::uint32_t leaf7_ebx;
    std::uint64_t xcr0;
};

constexpr std::uint32_t leaf1_ecx_osxsave = 1u << 27;
constexpr std::uint32_t leaf1_ecx_avx = 1u << 28;
constexpr std::uint32_t leaf7_ebx_avx2 = 1u << 5;
// The operating system saves the XMM (bit 1) and YMM (bit 2) halves of the
// vector registers on a context switch: without both, a thread switch
// would lose the upper lanes of every AVX register in use.
constexpr std::uint64_t xcr0_xmm_ymm = 0x6;

constexpr bool avx2_usable(const x86_feature_words &w)
{
    const bool os_saves_ymm =
        (w.leaf1_ecx & leaf1_ecx_osxsave) != 0 && (w.xcr0 & xcr0_xmm_ymm) == xcr0_xmm_ymm;
    return os_saves_ymm && (w.leaf1_ecx & leaf1_ecx_avx) != 0 && w.max_leaf >= 7 &&
           (w.leaf7_ebx & leaf7_ebx_avx2) != 0;
}

inline x86_feature_words read_x86_feature_words()
{
    x86_feature_words w{};
    unsigned a, b, c, d;
    __cpuid(0, a, b, c, d);
    w.max_leaf = a;
    __cpuid(1, a, b, c, d);
    w.leaf1_ecx = c;
    if (w.max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        w.leaf7_ebx = b;
    }
    // xgetbv faults unless the operating system enabled it (OSXSAVE).
    if (w.leaf1_ecx & leaf1_ecx_osxsave) {
        std::uint32_t lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        w.xcr0 = (std::uint64_t{hi} << 32) | lo;
    }
    return w;
}

}  // namespace

#endif

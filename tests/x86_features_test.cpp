// The AVX2 decision the plug-ins make at setup, from cpuid and xgetbv words.
#include "common/x86_features.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::uint32_t avx_osxsave = leaf1_ecx_avx | leaf1_ecx_osxsave;

struct feature_case {
    const char *what;
    x86_feature_words words;
    bool usable;
};

// A processor with everything, then each one thing missing: the operating
// system must save the wide registers (OSXSAVE and both XCR0 bits), and
// leaf 7 must exist and name AVX2.
const feature_case feature_cases[] = {
    {"everything present", {0xd, avx_osxsave, leaf7_ebx_avx2, 0x7}, true},
    {"only the bits that matter", {7, avx_osxsave, leaf7_ebx_avx2, xcr0_xmm_ymm}, true},
    {"every other bit set as well", {0x20, ~0u, ~0u, ~std::uint64_t{0}}, true},
    {"no AVX2", {0xd, avx_osxsave, ~leaf7_ebx_avx2, 0x7}, false},
    {"no AVX", {0xd, leaf1_ecx_osxsave, leaf7_ebx_avx2, 0x7}, false},
    {"xgetbv not enabled by the system", {0xd, leaf1_ecx_avx, leaf7_ebx_avx2, 0x7}, false},
    {"the system saves no YMM state", {0xd, avx_osxsave, leaf7_ebx_avx2, 0x3}, false},
    {"the system saves no XMM state", {0xd, avx_osxsave, leaf7_ebx_avx2, 0x4}, false},
    {"no leaf 7, its word left set", {6, avx_osxsave, leaf7_ebx_avx2, 0x7}, false},
};

TEST(X86Features, avx2_is_used_only_where_processor_and_system_both_have_it)
{
    for (const feature_case &c : feature_cases)
        EXPECT_EQ(avx2_usable(c.words), c.usable) << c.what;
}

// The words read from this processor give the answer that the compiler's
// own check, which links a runtime only the test programs have, gives.
TEST(X86Features, this_processor_is_read_as_the_compiler_runtime_reads_it)
{
    __builtin_cpu_init();
    const bool runtime_says = __builtin_cpu_supports("avx2") != 0;
    const x86_feature_words w = read_x86_feature_words();
    EXPECT_EQ(avx2_usable(w), runtime_says)
        << "max leaf " << w.max_leaf << ", leaf 1 ecx 0x" << std::hex << w.leaf1_ecx
        << ", leaf 7 ebx 0x" << w.leaf7_ebx << ", xcr0 0x" << w.xcr0;
    EXPECT_GE(w.max_leaf, 1u);
}

}  // namespace

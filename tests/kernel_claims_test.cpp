// The exactness claims under the kernels' lane arithmetic, each on every
// kernel variant's own routines: the fraction a lane takes from an
// accumulator's low word, and the ramp scale a lane takes from a float
// division where 1 - h is exact. The end-to-end comparisons meet these
// only on the inputs their blocks happen to bring.

#include "kernel_claims.hpp"

#include "common/block_kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

namespace {

struct variant_case {
    const char *name;
    const claims::variant *v;
};

void PrintTo(const variant_case &c, std::ostream *os)
{
    *os << c.name;
}

const variant_case variants[] = {
    {"baseline", &claims::baseline},
#if defined(HOLDLERP_HAS_AVX2_KERNELS)
    {"avx2", &claims::avx2},
#endif
};

std::uint64_t low_word_count()
{
    std::uint64_t n = 0;
    claims::for_low_words([&](const std::uint32_t *) { n += 8; });
    return n;
}

// The hold fractions a check of four or of eight lanes at a time meets
// where a scale is used.
std::uint64_t used_scale_count(int lanes = 4)
{
    std::uint64_t n = 0;
    const auto count = [&](const float *h) {
        for (int k = 0; k < lanes; k++)
            n += claims::scale_used(h[k]);
    };
    if (lanes == 8)
        claims::for_hold_fraction_pairs(count);
    else
        claims::for_hold_fractions(count);
    return n;
}

std::string hex(std::uint32_t bits)
{
    char s[16];
    std::snprintf(s, sizeof s, "%08x", unsigned(bits));
    return s;
}

::testing::AssertionResult holds(const claims::result &r, std::uint64_t inputs)
{
    if (r.broken)
        return ::testing::AssertionFailure()
               << r.broken << " of " << r.tried << " inputs broken, the first " << hex(r.first)
               << ": " << hex(r.got) << " instead of " << hex(r.want);
    if (r.tried != inputs)
        return ::testing::AssertionFailure() << r.tried << " of " << inputs << " inputs compared";
    return ::testing::AssertionSuccess();
}

// Skips where the processor lacks the variant's instruction set.
::testing::AssertionResult runs_here(const char *variant)
{
#if defined(HOLDLERP_HAS_AVX2_KERNELS)
    __builtin_cpu_init();
    if (std::string(variant) == "avx2" && !__builtin_cpu_supports("avx2"))
        return ::testing::AssertionFailure()
               << "this processor has no AVX2: the AVX2 kernels cannot run here";
#endif
    (void)variant;
    return ::testing::AssertionSuccess();
}

struct KernelClaims : ::testing::TestWithParam<variant_case> {
    void SetUp() override
    {
        if (const auto here = runs_here(GetParam().name); !here)
            GTEST_SKIP() << here.message();
    }
};

TEST_P(KernelClaims, four_lanes_take_a_low_words_fraction_as_the_one_sample_path_rounds_it)
{
    EXPECT_TRUE(holds(GetParam().v->fractions(), low_word_count()));
}

#if defined(HOLDLERP_HAS_AVX2_KERNELS)
// The AVX2 variant's eight-lane routines, which the other variants lack.
struct KernelClaimsAvx2 : ::testing::Test {
    void SetUp() override
    {
        if (const auto here = runs_here("avx2"); !here)
            GTEST_SKIP() << here.message();
    }
};

TEST_F(KernelClaimsAvx2, eight_lanes_take_a_low_words_fraction_as_the_one_sample_path_rounds_it)
{
    EXPECT_TRUE(holds(claims::avx2.wide_fractions(), low_word_count()));
}
#endif

TEST_P(KernelClaims, four_lanes_take_the_ramp_scale_the_cache_holds_for_every_used_h)
{
    EXPECT_TRUE(holds(GetParam().v->ramp_scales(), used_scale_count()));
}

#if defined(HOLDLERP_HAS_AVX2_KERNELS)
// (A copy that differs would count as one more input compared.)
TEST_F(KernelClaimsAvx2, eight_lanes_take_the_ramp_scale_the_cache_holds_for_every_used_h)
{
    EXPECT_TRUE(holds(claims::avx2.wide_ramp_scales(), used_scale_count(8)));
}
#endif

// The scan's test, and the lane layer's extremes it may rest on, each once
// per chunk.
TEST_P(KernelClaims, the_scans_test_takes_a_chunk_exactly_when_every_advance_keeps_its_adds_exact)
{
    std::uint64_t chunks = 0;
    claims::for_scan_advances([&](float, const float *, bool) { chunks++; });
    EXPECT_TRUE(holds(GetParam().v->scan_test(), 2 * chunks));
}

INSTANTIATE_TEST_SUITE_P(Variants, KernelClaims, ::testing::ValuesIn(variants),
                         [](const auto &info) { return std::string(info.param.name); });

// The input sets reach the faults the claims rule out: a fraction rounded
// twice (to 25 bits, then to a float) and a float division taken where
// 1 - h is inexact.

TEST(KernelClaimsInputs, a_fraction_rounded_twice_is_caught)
{
    claims::result r;
    claims::for_low_words([&](const std::uint32_t *w) {
        for (int k = 0; k < 8; k++) {
            const double x = double(w[k]) * 0x1p-32;
            const int e = x == 0 ? 0 : std::ilogb(x);
            const double to_25_bits = std::ldexp(std::nearbyint(std::ldexp(x, 24 - e)), e - 24);
            r.note(w[k], float(to_25_bits), claims::fraction_of(w[k]));
        }
    });
    EXPECT_GT(r.broken, 0u);
}

// A test that lets 2^-9's lower neighbour through, turns a lane of 0 away
// (as a smallest magnitude taken without the wrap would), turns the limit
// itself away, or lets a NaN through.
TEST(KernelClaimsInputs, a_scan_test_off_at_either_end_or_at_zero_or_nan_is_caught)
{
    const struct {
        const char *fault;
        bool (*takes)(float a, float limit);
    } faults[] = {
        {"below 2^-9", [](float a, float limit) { return std::fabs(a) <= limit; }},
        {"zero",
         [](float a, float limit) { return std::fabs(a) >= 0x1p-9f && std::fabs(a) <= limit; }},
        {"the limit",
         [](float a, float limit) {
             return a == 0 || (std::fabs(a) >= 0x1p-9f && std::fabs(a) < limit);
         }},
        {"nan",
         [](float a, float limit) {
             return a == 0 || !(std::fabs(a) < 0x1p-9f || std::fabs(a) > limit);
         }},
    };
    for (const auto &f : faults) {
        claims::result r;
        claims::for_scan_advances([&](float limit, const float *a, bool takes) {
            bool all = true;
            for (int k = 0; k < 8; k++)
                all = all && f.takes(a[k], limit);
            r.note(0, all ? 1.0f : 0.0f, takes ? 1.0f : 0.0f);
        });
        EXPECT_GT(r.broken, 0u) << f.fault;
    }
}

TEST(KernelClaimsInputs, a_float_division_where_one_minus_h_is_inexact_is_caught)
{
    claims::result r;
    claims::for_hold_fractions([&](const float *h) {
        for (int k = 0; k < 4; k++)
            if (claims::scale_used(h[k]))
                r.note(0, 1.0f / (1.0f - h[k]), reference::ramp_scale_for(h[k]));
    });
    EXPECT_GT(r.broken, 0u);
}

}  // namespace

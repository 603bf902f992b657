// The hold-fraction blend: its shape, its exact roundings, and the cache
// that spares a division per sample. Tested on the shared routine itself
// and through the oscillator, whose positions can be stepped exactly.

#include "common/table_access.hpp"
#include "float_bits.hpp"
#include "host/test_host.hpp"
#include "records.hpp"
#include "reference_perform.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using testhost::bits;
using testhost::host;
using testhost::inf;
using testhost::nan;

using reference::blend_with_scale;
using reference::plain_blend;
using reference::ramp_scale_for;

// ---------------------------------------------------------------------------
// Shape.
// ---------------------------------------------------------------------------

struct shape_case {
    const char *what;
    float h, frac, y1, y2, expected;
};

const shape_case shape_cases[] = {
    {"h 0 gives y1 at frac 0", 0, 0, 2, 6, 2},
    {"h 0 is linear at a quarter", 0, 0.25f, 2, 6, 3},
    {"h 0 is linear at a half", 0, 0.5f, 2, 6, 4},
    {"h 0 reaches y2 at frac 1", 0, 1, 2, 6, 6},
    {"h 0.5 at frac 0.75 is midway", 0.5f, 0.75f, 2, 6, 4},
    {"h 0.5 holds at frac 0.5", 0.5f, 0.5f, 2, 6, 2},
    {"h 0.5 holds at frac 0.25", 0.5f, 0.25f, 2, 6, 2},
    {"h 0.5 reaches y2 at frac 1", 0.5f, 1, 2, 6, 6},
    {"frac equal to h holds", 0.3f, 0.3f, 2, 6, 2},
    {"h 1 holds at frac 1", 1, 1, 2, 6, 2},
    {"h 1 holds at frac 0.5", 1, 0.5f, 2, 6, 2},
    {"h above 1 holds", 2.5f, 1, 2, 6, 2},
    {"an infinite h holds", inf, 1, 2, 6, 2},
    {"h minus 1 starts halfway at frac 0", -1, 0, 2, 6, 4},
    {"h minus 3 starts three quarters of the way at frac 0", -3, 0, 2, 6, 5},
    {"h minus 1 reaches y2 at frac 1", -1, 1, 2, 6, 6},
    {"a falling ramp is as linear as a rising one", 0, 0.25f, 6, 2, 5},
};

void PrintTo(const shape_case &c, std::ostream *os)
{
    *os << c.what;
}

struct BlendShape : ::testing::TestWithParam<shape_case> {};

TEST_P(BlendShape, the_blend_holds_y1_up_to_h_then_ramps_to_y2)
{
    const shape_case &c = GetParam();
    hold_cache fresh = fresh_hold_cache;
    EXPECT_EQ(hold_blend(fresh, c.frac, c.h, c.y1, c.y2), c.expected);
    // A cache left by another hold fraction gives the same result.
    hold_cache stale{0.75f, 4.0f};
    EXPECT_EQ(hold_blend(stale, c.frac, c.h, c.y1, c.y2), c.expected);
    if (c.h >= c.frac) {
        // A held sample neither looks at y2 nor touches the cache.
        EXPECT_EQ(hold_blend(stale, c.frac, c.h, c.y1, nan), c.y1);
        EXPECT_EQ(stale.cached_hold, 0.75f);
        EXPECT_EQ(stale.ramp_scale, 4.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlendShape, ::testing::ValuesIn(shape_cases),
                         [](const ::testing::TestParamInfo<shape_case> &info) {
                             std::string name = info.param.what;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// ---------------------------------------------------------------------------
// Roundings.
// ---------------------------------------------------------------------------

TEST(BlendRounding, the_result_matches_the_defined_roundings_bit_for_bit)
{
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> octave(-24, 24);
    auto value = [&] {
        const float v = std::ldexp(unit(rng) + 0.5f, octave(rng));
        return rng() & 1 ? v : -v;
    };
    auto hold = [&] {
        switch (rng() % 6) {
        case 0: return 0.0f;
        case 1: return -2.0f * unit(rng);
        case 2: return 1.0f + unit(rng);
        default: return unit(rng);
        }
    };

    // The comparison only means something if other orders of rounding
    // would give other bits on these inputs: count how often they do. With
    // single-precision samples: all in float, t * y2 exact, the weight of
    // y1 in float, t in double. With double-precision samples: a
    // single-precision rounding left in t, in t * y2 or in the result, or
    // a fused multiply-add.
    int other[4] = {};
    hold_cache cache = fresh_hold_cache;
    for (int i = 0; i < 200000; i++) {
        const float frac = i % 97 == 0 ? 1.0f : unit(rng);
        const float h = hold(), y1 = value(), y2 = value();
        const t_sample got = hold_blend(cache, frac, h, y1, y2);
        const t_sample want = plain_blend(frac, h, y1, y2);
        ASSERT_EQ(bits(got), bits(want))
            << "frac " << frac << " h " << h << " y1 " << y1 << " y2 " << y2;
        if (h >= frac)
            continue;
        const t_sample t = (frac - h) * ramp_scale_for(h);
        if constexpr (sizeof(t_sample) == sizeof(float)) {
            other[0] += bits((1.0f - t) * y1 + t * y2) != bits(want);
            other[1] += bits(float((1.0 - double(t)) * y1 + double(t) * y2)) != bits(want);
            other[2] += bits(float(double((1.0f - t) * y1) + double(t * y2))) != bits(want);
            const double td = (double(frac) - h) / (1.0 - double(h));
            other[3] += bits(float((1.0 - td) * y1 + double(float(td * y2)))) != bits(want);
        } else {
            const double tf = float(t);
            other[0] += bits((1.0 - tf) * y1 + tf * y2) != bits(want);
            other[1] += bits((1.0 - t) * y1 + double(float(t * y2))) != bits(want);
            other[2] += bits(double(float(want))) != bits(want);
            other[3] += bits(std::fma(t, double(y2), (1.0 - t) * y1)) != bits(want);
        }
    }
    for (int k = 0; k < 4; k++)
        EXPECT_GT(other[k], 0) << "alternative " << k;
}

// ---------------------------------------------------------------------------
// The cache. A division can only be seen by what it overwrites, so these
// tests plant a scale no division would give and watch whether it stays.
// ---------------------------------------------------------------------------

struct HoldCache : ::testing::Test {
    hold_cache cache = fresh_hold_cache;
    static constexpr float planted = 2.0f;  // 1/(1 - h) for h = 0.5 only
};

TEST_F(HoldCache, a_fresh_cache_serves_h_0_without_dividing)
{
    cache.ramp_scale = planted;
    hold_blend(cache, 0.5f, 0.0f, 1, 2);
    EXPECT_EQ(cache.ramp_scale, planted);
    EXPECT_EQ(cache.cached_hold, 0.0f);
}

TEST_F(HoldCache, a_constant_hold_divides_on_the_first_ramp_sample_only)
{
    EXPECT_EQ(hold_blend(cache, 0.65f, 0.3f, 1, 3), plain_blend(0.65f, 0.3f, 1, 3));
    EXPECT_EQ(cache.cached_hold, 0.3f);
    EXPECT_EQ(cache.ramp_scale, ramp_scale_for(0.3f));

    cache.ramp_scale = planted;
    for (float frac = 0.35f; frac <= 1.0f; frac += 0.05f) {
        EXPECT_EQ(bits(hold_blend(cache, frac, 0.3f, 1, 3)),
                  bits(blend_with_scale(frac, 0.3f, 1, 3, planted)));
        EXPECT_EQ(cache.ramp_scale, planted);
        EXPECT_EQ(cache.cached_hold, 0.3f);
    }
}

TEST_F(HoldCache, a_hold_alternating_between_ramp_samples_divides_each_time)
{
    const float holds[] = {0.3f, 0.6f, 0.3f, -0.5f, 0.6f, 0.0f, 0.3f};
    for (float h : holds) {
        cache.ramp_scale = planted;
        EXPECT_EQ(bits(hold_blend(cache, 0.8f, h, 1, 3)), bits(plain_blend(0.8f, h, 1, 3))) << h;
        EXPECT_EQ(cache.cached_hold, h);
        EXPECT_EQ(cache.ramp_scale, ramp_scale_for(h));
    }
}

TEST_F(HoldCache, hold_branch_samples_in_between_do_not_count)
{
    hold_blend(cache, 0.5f, 0.3f, 1, 3);
    cache.ramp_scale = planted;
    // 0.9 >= 0.5: held, the cache is not touched.
    EXPECT_EQ(hold_blend(cache, 0.5f, 0.9f, 1, 3), 1.0f);
    EXPECT_EQ(cache.cached_hold, 0.3f);
    EXPECT_EQ(cache.ramp_scale, planted);
    // Back to 0.3: the same as the last ramp sample, no division.
    hold_blend(cache, 0.5f, 0.3f, 1, 3);
    EXPECT_EQ(cache.cached_hold, 0.3f);
    EXPECT_EQ(cache.ramp_scale, planted);
}

TEST_F(HoldCache, a_hold_of_one_or_more_on_a_ramp_sample_moves_the_hold_but_not_the_scale)
{
    hold_blend(cache, 0.5f, 0.3f, 1, 3);
    // With frac <= 1 such a hold always takes the hold branch ...
    EXPECT_EQ(hold_blend(cache, 1.0f, 1.0f, 1, 3), 1.0f);
    EXPECT_EQ(cache.cached_hold, 0.3f);
    // ... so only a frac above 1 can bring it to the ramp branch.
    hold_blend(cache, 2.0f, 1.5f, 1, 3);
    EXPECT_EQ(cache.cached_hold, 1.5f);
    EXPECT_EQ(cache.ramp_scale, ramp_scale_for(0.3f));
    // The next ramp sample below 1 differs from 1.5 and divides again.
    cache.ramp_scale = planted;
    EXPECT_EQ(bits(hold_blend(cache, 0.5f, 0.3f, 1, 3)), bits(plain_blend(0.5f, 0.3f, 1, 3)));
    EXPECT_EQ(cache.ramp_scale, ramp_scale_for(0.3f));
}

TEST_F(HoldCache, a_non_finite_hold_does_not_stick_in_the_cache)
{
    for (float bad : {nan, -inf}) {
        SCOPED_TRACE(bad);
        cache = fresh_hold_cache;
        hold_blend(cache, 0.5f, 0.3f, 1, 3);
        EXPECT_TRUE(std::isnan(hold_blend(cache, 0.5f, bad, 1, 3)));
        for (float h : {0.3f, 0.0f, 0.3f}) {
            EXPECT_EQ(bits(hold_blend(cache, 0.75f, h, 1, 3)), bits(plain_blend(0.75f, h, 1, 3)))
                << h;
            EXPECT_EQ(cache.ramp_scale, ramp_scale_for(h));
        }
    }
}

// ---------------------------------------------------------------------------
// Through the oscillator: 515 points (N = 512) at 16 Hz and 32768 Hz is a
// quarter point per sample, so every sample's index and frac are exact.
// ---------------------------------------------------------------------------

struct CyclerpBlend : ::testing::Test {
    host &h = host::get();
    t_word *table = nullptr;

    void SetUp() override
    {
        h.load_class("cyclerp~");
        h.reset();
        table = h.make_array("t", 515);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (int i = 0; i < 515; i++)
            table[i].w_float = value(rng);
    }

    t_object *make(float hold)
    {
        t_object *x = h.create("cyclerp~", "t", hold);
        h.send_float(x, 0, 16);
        return x;
    }

    // The expected output of sample `s` counted from phase 0.
    t_sample expected(int s, t_sample hold) const
    {
        const int idx = (s / 4) % 512;
        const float frac = float(s % 4) * 0.25f;
        return plain_blend(frac, hold, table[idx + 1].w_float, table[idx + 2].w_float);
    }

    cyclerp_record &rec(t_object *x) { return testhost::record<cyclerp_record>(x); }
};

TEST_F(CyclerpBlend, a_fresh_object_interpolates_linearly_from_its_first_sample)
{
    t_object *x = make(0);
    h.dsp(64, 32768);
    h.run();
    auto out = h.output(x);
    for (int s = 0; s < 64; s++)
        ASSERT_EQ(bits(out[size_t(s)]), bits(expected(s, 0))) << s;
    EXPECT_EQ(rec(x).cached_hold, 0.0f);
    EXPECT_EQ(rec(x).ramp_scale, 1.0f);
}

TEST_F(CyclerpBlend, the_hold_argument_and_hold_floats_drive_the_unconnected_inlet)
{
    t_object *x = make(1);
    h.dsp(64, 32768);
    h.run();
    for (int s = 0; s < 64; s++)
        ASSERT_EQ(h.output(x)[size_t(s)], table[s / 4 + 1].w_float) << s;
    h.send_float(x, 1, 0.5f);
    h.run();
    for (int s = 64; s < 128; s++)
        ASSERT_EQ(bits(h.output(x)[size_t(s - 64)]), bits(expected(s, 0.5f))) << s;
}

TEST_F(CyclerpBlend, a_hold_signal_varying_per_sample_blends_each_sample_with_its_own_hold)
{
    t_object *x = make(0);
    h.connect(x, 1);
    h.dsp(64, 32768);
    std::mt19937 rng(11);
    const float choices[] = {0.0f, 0.25f, 0.3f, 0.5f, 0.75f, 1.0f, 1.5f, -0.5f, -4.0f};
    std::uniform_real_distribution<float> any(-1.0f, 2.0f);
    for (int block = 0; block < 40; block++) {
        auto hold = h.input(x, 1);
        for (auto &v : hold)
            v = rng() % 3 ? choices[rng() % std::size(choices)] : any(rng);
        const std::vector<t_sample> holds(hold.begin(), hold.end());
        h.run();
        auto out = h.output(x);
        for (int i = 0; i < 64; i++) {
            const int s = block * 64 + i;
            ASSERT_EQ(bits(out[size_t(i)]), bits(expected(s, holds[size_t(i)])))
                << "sample " << s << " hold " << holds[size_t(i)];
        }
    }
}

TEST_F(CyclerpBlend, the_cache_carries_over_from_block_to_block)
{
    t_object *x = make(0.3f);
    h.dsp(64, 32768);
    h.run();
    EXPECT_EQ(rec(x).cached_hold, 0.3f);
    EXPECT_EQ(rec(x).ramp_scale, ramp_scale_for(0.3f));
    rec(x).ramp_scale = 2.0f;
    h.run();
    EXPECT_EQ(rec(x).ramp_scale, 2.0f);
    h.send_float(x, 1, 0.6f);
    h.run();
    EXPECT_EQ(rec(x).cached_hold, 0.6f);
    EXPECT_EQ(rec(x).ramp_scale, ramp_scale_for(0.6f));
}

}  // namespace

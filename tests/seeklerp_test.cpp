// seeklerp~ on the test host: positions, clamping at both ends, the onset,
// the hold-fraction blend, tiny tables, record layout, shared buffers, and a
// plain formulation compared bit for bit over randomized inputs.

#include "float_bits.hpp"
#include "host/test_host.hpp"
#include "records.hpp"
#include "reference_perform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using testhost::bits;
using testhost::host;
using testhost::inf;
using testhost::nan;

// Element 0 and the last element are never read by a table of 4 points or
// more, so they get values that stand out if they show up.
const std::vector<float> ten_points{1000, 3, 11, -7, 25, 40, 2, 64, -16, -1000};
// With three points the highest base index is 3 - 3 = 0, so a position of 1 or more clamps to base
// 0 with fraction 1 (between 7 and 5), while a position below 1 takes base 1 with fraction 0
// (between 5 and -9). The three values differ, so a result shows which pair was read.
const std::vector<float> three_points{7, 5, -9};

// The host reference comes from a static getter and outlives a single test, so SetUp resets it;
// tests that loop over table sizes reset it again before they remake arrays and objects under the
// same names.
struct Seeklerp : ::testing::Test {
    host &h = host::get();
    // Block length handed to dsp() and used to size the signal vectors. A test that wants another
    // length must set it before reader() or dsp() builds the graph, or buffers and vectors would
    // disagree.
    int block = 8;

    void SetUp() override
    {
        h.load_class("seeklerp~");
        h.reset();
    }

    // Fills the host's own words in place. The returned pointer is the one a bound object should
    // hold, which the record test compares directly.
    t_word *table(const std::string &name, const std::vector<float> &values)
    {
        t_word *w = h.make_array(name, int(values.size()));
        for (size_t i = 0; i < values.size(); i++)
            w[i].w_float = values[i];
        return w;
    }

    // A reader bound by a graph rebuild, as the host binds it.
    t_object *reader(const std::string &name, std::optional<float> hold = {})
    {
        t_object *x = h.create("seeklerp~", name, hold);
        // Creation leaves the record's words null; the rebuild looks the array up. Without it the
        // object would put out zeros whatever the table holds.
        h.dsp(block, 44100);
        return x;
    }

    // Returns a copy, so a result stays comparable after a later run overwrites the signal buffer.
    std::vector<t_sample> output(t_object *x)
    {
        auto out = h.output(x);
        return {out.begin(), out.end()};
    }

    // One block at a constant index and hold fraction, given as the
    // scalars of the unconnected signal inlets.
    std::vector<t_sample> read_at(t_object *x, float index, float hold)
    {
        // Both scalars are sent on every call, so no case inherits the hold of the one before. The
        // onset on inlet 2 is left alone and keeps the value last sent, which the onset tests rely
        // on.
        h.send_float(x, 0, index);
        h.send_float(x, 1, hold);
        h.run();
        return output(x);
    }

    // One block with both signal inlets connected.
    std::vector<t_sample> read_signals(t_object *x, const std::vector<float> &index,
                                       const std::vector<float> &hold)
    {
        h.connect(x, 0);
        h.connect(x, 1);
        auto in = h.input(x, 0);
        auto hd = h.input(x, 1);
        // The copies go by the length of the vectors, not of the buffers, so neither vector may be
        // longer than the block. A shorter one would leave older samples in the tail.
        std::copy(index.begin(), index.end(), in.begin());
        std::copy(hold.begin(), hold.end(), hd.begin());
        h.run();
        return output(x);
    }
};

// A whole block of one value, so that a case reads as one number.
t_sample constant_block(const std::vector<t_sample> &out)
{
    // Comparing bits rather than values tells -0 from +0 and lets a NaN match itself. The block
    // must not be empty, because its first sample is the yardstick and the result.
    for (t_sample v : out)
        EXPECT_EQ(bits(v), bits(out[0])) << "a constant input gave a varying block";
    return out[0];
}

struct read_case {
    float index;
    float hold;
    float want;
    const char *reads;
    bool exact = true;  // false: want is the ideal value, not a float
};

TEST_F(Seeklerp, a_ten_point_table_reads_elements_one_to_eight_with_the_hold_blend)
{
    // One object serves every case, so the hold groups 0, 0.5 and 1 also check that a ramp scale
    // kept from an earlier hold is replaced. For index 2.75 and hold 0.5 the fraction is 0.75, the
    // scale 1 / (1 - 0.5) = 2 and t = 0.25 * 2 = 0.5, giving 0.5 * 11 + 0.5 * -7 = 2.
    table("t", ten_points);
    t_object *x = reader("t");
    const read_case cases[] = {
        {0.5f, 0, 3, "below the start: element 1"},
        {0, 0, 3, "element 0 is not read: element 1"},
        {-3, 0, 3, "negative: element 1"},
        {2.25f, 0, 6.5f, "0.75 of element 2 plus 0.25 of element 3"},
        // 2.4f lies 0.4000001 into the interval.
        {2.4f, 0, float(11 + (-7 - 11) * (double(2.4f) - 2)),
         "0.6 of element 2 plus 0.4 of element 3", false},
        {2.75f, 0, -2.5f, "0.25 of element 2 plus 0.75 of element 3"},
        {6.5f, 0, 33, "midpoint of elements 6 and 7"},
        {7, 0, 64, "element 7"},
        {7.5f, 0, 24, "midpoint of elements 7 and 8"},
        {8, 0, -16, "the top of the last interval: element 8"},
        {100, 0, -16, "past the end: element 8"},

        {0.5f, 0.5f, 3, "below the start: element 1"},
        {0, 0.5f, 3, "element 1"},
        {-3, 0.5f, 3, "element 1"},
        {2.25f, 0.5f, 11, "first half of the interval holds element 2"},
        {2.4f, 0.5f, 11, "still holding element 2"},
        {2.75f, 0.5f, 2, "halfway up the ramp from element 2 to 3"},
        {6.5f, 0.5f, 2, "the end of the hold: element 6"},
        {7, 0.5f, 64, "element 7"},
        {7.5f, 0.5f, 64, "the end of the hold: element 7"},
        {8, 0.5f, -16, "the top of the ramp: element 8"},
        {100, 0.5f, -16, "past the end: element 8"},

        {0.5f, 1, 3, "below the start: element 1"},
        {0, 1, 3, "element 1"},
        {-3, 1, 3, "element 1"},
        {2.25f, 1, 11, "staircase: element 2"},
        {2.4f, 1, 11, "staircase: element 2"},
        {2.75f, 1, 11, "staircase: element 2"},
        {6.5f, 1, 2, "staircase: element 6"},
        {7, 1, 64, "element 7"},
        {7.5f, 1, 64, "staircase: element 7"},
        {8, 1, 64, "past the end holds element 7"},
        {100, 1, 64, "past the end holds element 7"},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "index " << c.index << ", h " << c.hold << ": " << c.reads);
        const t_sample got = constant_block(read_at(x, c.index, c.hold));
        // The exact cases use fractions and weights that binary floats hold without rounding, so
        // plain equality is fair. 2.4 has no such form, and its expected value is worked out in
        // double, hence the tolerance of a few float steps.
        if (c.exact)
            EXPECT_EQ(got, c.want);
        else
            EXPECT_FLOAT_EQ(float(got), c.want);
    }
}

TEST_F(Seeklerp, a_three_point_table_uses_base_1_below_1_and_base_0_from_1_on)
{
    // The last case is the one that reaches element 2: with fraction 0 and hold -1 the scale is 1
    // / 2 and t = (0 + 1) * 0.5 = 0.5, so the result is 0.5 * 5 + 0.5 * -9 = -2. For holds of 0 or
    // more, fraction 0 returns element 1 untouched.
    table("t", three_points);
    t_object *x = reader("t");
    const read_case cases[] = {
        {0.5f, 0, 5, "base 1, frac 0: element 1"},
        {0, 0, 5, "base 1, frac 0: element 1"},
        {-2, 0, 5, "base 1, frac 0: element 1"},
        {0.999f, 0, 5, "base 1, frac 0: element 1"},
        {1, 0, 5, "base 0, frac 1: the top of the ramp, element 1"},
        {1.5f, 0, 5, "base 0, frac 1: element 1"},
        {100, 0, 5, "base 0, frac 1: element 1"},
        {1, 0.5f, 5, "base 0, frac 1: the top of the ramp, element 1"},
        {0.5f, 1, 5, "base 1, frac 0: element 1"},
        {1, 1, 7, "base 0, frac 1, staircase: element 0"},
        {1.5f, 1, 7, "base 0, frac 1, staircase: element 0"},
        {100, 2, 7, "base 0, frac 1, staircase: element 0"},
        {0.5f, -1, -2, "base 1, frac 0 ramps a half towards element 2"},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "index " << c.index << ", h " << c.hold << ": " << c.reads);
        EXPECT_EQ(constant_block(read_at(x, c.index, c.hold)), c.want);
    }
}

TEST_F(Seeklerp, tables_of_fewer_than_three_points_are_silent_without_a_message)
{
    // The highest base index, point count minus 3, is negative for all of these sizes, so no
    // interval exists to read. The good table is read before and after, which shows that the
    // silence comes from the small table and that the object recovers from it.
    for (int points : {2, 1, 0}) {
        SCOPED_TRACE(testing::Message() << points << " points");
        h.reset();
        table("good", ten_points);
        t_word *w = h.make_array("small", points);
        for (int i = 0; i < points; i++)
            w[i].w_float = 9;
        t_object *x = reader("good");
        EXPECT_EQ(constant_block(read_at(x, 2.25f, 0)), 6.5f);
        h.set(x, "small");
        // set binds at once: the new count is in the record before any rebuild. The dsp() call
        // further down then takes the other binding path, which must stay just as quiet.
        EXPECT_EQ(testhost::record<seeklerp_record>(x).point_count, points);
        EXPECT_EQ(constant_block(read_at(x, 2.25f, 0)), 0.0f);
        h.dsp(block, 44100);
        EXPECT_TRUE(h.errors().empty());
        h.set(x, "good");
        EXPECT_EQ(constant_block(read_at(x, 2.25f, 0)), 6.5f);
    }
}

TEST_F(Seeklerp, a_missing_or_unreadable_array_is_reported_per_binding_and_silences)
{
    table("good", ten_points);
    h.make_bad_array("bad");
    t_object *x = reader("good");
    EXPECT_EQ(constant_block(read_at(x, 2.25f, 0)), 6.5f);

    // Each attempt to bind reports once, so set gives the first message and the rebuild the
    // second, while running a block adds none. Two bad names at two attempts each make the total
    // of four checked below, and going back to the good table must not raise it.
    h.set(x, "gone");
    EXPECT_EQ(h.count_errors(x, "seeklerp~: gone: no such array"), 1);
    EXPECT_EQ(constant_block(read_at(x, 2.25f, 0)), 0.0f);
    h.dsp(block, 44100);
    EXPECT_EQ(h.count_errors(x, "seeklerp~: gone: no such array"), 2);

    h.set(x, "bad");
    EXPECT_EQ(h.count_errors(x, "bad: bad template for seeklerp~"), 1);
    EXPECT_EQ(constant_block(read_at(x, 2.25f, 0)), 0.0f);
    h.dsp(block, 44100);
    EXPECT_EQ(h.count_errors(x, "bad: bad template for seeklerp~"), 2);
    EXPECT_EQ(h.errors().size(), 4u);

    h.set(x, "good");
    EXPECT_EQ(constant_block(read_at(x, 2.25f, 0)), 6.5f);
    EXPECT_EQ(h.errors().size(), 4u);
}

TEST_F(Seeklerp, a_reader_without_an_array_name_is_silent_and_says_nothing)
{
    t_object *x = h.create("seeklerp~");
    // The output on the index buffer, so that silence has to be written.
    h.share_output(x, 0);
    h.dsp(block, 44100);
    h.dsp(block, 44100);
    auto in = h.input(x, 0);
    std::fill(in.begin(), in.end(), 2.25f);
    // Seeing the index value at the output before the run proves that the two share a buffer.
    // Zeros afterwards can then only come from the perform routine writing them, not from a buffer
    // that was clear already.
    EXPECT_EQ(constant_block(output(x)), 2.25f);
    h.run();
    EXPECT_EQ(constant_block(output(x)), 0.0f);
    EXPECT_TRUE(h.errors().empty());
}

TEST_F(Seeklerp, linear_interpolation_is_right_from_the_first_block)
{
    table("t", ten_points);
    t_object *x = reader("t");
    // The defaults have to agree with each other: hold 0 belongs to scale 1 / (1 - 0) = 1. A first
    // block with hold 0 matches the cached hold and so triggers no recomputation; a default scale
    // of 0 would make t zero and return only the lower points.
    const auto &r = testhost::record<seeklerp_record>(x);
    EXPECT_EQ(r.cached_hold, 0.0f);
    EXPECT_EQ(r.ramp_scale, 1.0f);
    const auto out = read_signals(x, {2.25f, 6.5f, 7.5f, 2.75f, 8, 1, 0, 5},
                                  std::vector<float>(size_t(block), 0.0f));
    EXPECT_EQ(out, (std::vector<t_sample>{6.5f, 33, 24, -2.5f, -16, 3, 3, 40}));
}

TEST_F(Seeklerp, the_onset_is_added_to_the_index)
{
    table("t", ten_points);
    t_object *x = reader("t");
    h.send_float(x, 2, 2.0f);
    // The sum is 2.25, so the result is 0.75 * 11 + 0.25 * -7 = 6.5. With the negative onset, 7.5
    // - 5 = 2.5 lands midway between the same two elements, giving 2.
    EXPECT_EQ(constant_block(read_at(x, 0.25f, 0)), 6.5f) << "reads position 2.25";
    h.send_float(x, 2, -5.0f);
    EXPECT_EQ(constant_block(read_at(x, 7.5f, 0)), 2.0f) << "reads position 2.5";
}

TEST_F(Seeklerp, a_small_index_on_a_large_onset_keeps_the_fraction_of_the_sum)
{
    // Elements 65536 and 65537 hold 0 and 1, so the output is the fraction.
    constexpr int base = 65536;
    // Four extra points keep base + 1 away from the last element, so positions just above base are
    // inside the readable range and do not clamp.
    t_word *w = h.make_array("t", base + 4);
    w[base].w_float = 0;
    w[base + 1].w_float = 1;
    t_object *x = reader("t");
    h.send_float(x, 2, float(base));
    for (float index : {0.3f, 0.7f, 0.1f, 0.01f}) {
        SCOPED_TRACE(testing::Message() << "index " << index);
        // Floats near 65536 are 1/128 apart, so a float sum turns 0.3 into 0.296875, while a
        // double sum keeps every bit of the index. The volatile variables force the sum to be
        // rounded to float here, so the assertion measures that loss and not a wider intermediate.
        const volatile float onset = float(base);
        const volatile float float_sum = index + onset;
        ASSERT_NE(float_sum - onset, index) << "the case must tell the two sums apart";
        EXPECT_EQ(constant_block(read_at(x, index, 0)), index);
    }
}

TEST_F(Seeklerp, an_onset_sent_between_blocks_takes_effect_at_the_next_block)
{
    table("t", ten_points);
    t_object *x = reader("t");
    EXPECT_EQ(constant_block(read_at(x, 2.25f, 0)), 6.5f);
    h.send_float(x, 2, 2.0f);
    EXPECT_EQ(testhost::record<seeklerp_record>(x).onset, 2.0f);
    // Position 4.25 gives 0.75 * 25 + 0.25 * 40 = 28.75. No rebuild lies between the message and
    // the block, so the onset must be loaded from the record on each perform call.
    EXPECT_EQ(constant_block(read_at(x, 2.25f, 0)), 28.75f) << "position 4.25";
    EXPECT_EQ(constant_block(read_at(x, 2.25f, 0)), 28.75f) << "the onset stays";
    h.send_float(x, 2, 0.0f);
    EXPECT_EQ(constant_block(read_at(x, 2.25f, 0)), 6.5f);
}

TEST_F(Seeklerp, positions_that_are_not_ordinary_numbers_clamp_to_an_end)
{
    table("t", ten_points);
    t_object *x = reader("t");
    struct position {
        float index, onset;
        bool below;
        const char *what;
    };
    // Converting a NaN or an out-of-range double to int is undefined in C++, so clamping has to be
    // decided before the conversion. The onset entries show that the sum is what counts: two
    // values that each fit an int can add up to 4e9, and two infinities can cancel to NaN, which
    // belongs to the lower end.
    const position positions[] = {
        {nan, 0, true, "NaN index"},
        {-inf, 0, true, "-infinity"},
        {-1e10f, 0, true, "below the int range"},
        {-2147483648.0f, 0, true, "the lowest int"},
        {-3e38f, 0, true, "the most negative floats"},
        {0, nan, true, "NaN onset"},
        {0, -inf, true, "-infinity onset"},
        {-2e9f, -2e9f, true, "a sum below the int range"},
        {inf, -inf, true, "infinities cancelling to NaN"},
        {1e38f, -1e38f, true, "huge values cancelling to 0"},
        {inf, 0, false, "+infinity"},
        {2147483648.0f, 0, false, "just above the int range"},
        {1e10f, 0, false, "above the int range"},
        {3e38f, 0, false, "the largest floats"},
        {0, inf, false, "+infinity onset"},
        {2e9f, 2e9f, false, "a sum above the int range"},
        {-1e10f, 2e10f, false, "a sum above the int range from a huge negative index"},
    };
    for (const position &p : positions) {
        SCOPED_TRACE(testing::Message() << p.what);
        h.send_float(x, 2, p.onset);
        // Below the start the fraction is 0, so every hold used here gives element 1. Above the
        // end it is 1: holds 0 and 0.5 finish the ramp at element 8 (-16), but hold 1 is not
        // exceeded by the fraction and stays on element 7 (64).
        EXPECT_EQ(constant_block(read_at(x, p.index, 0)), p.below ? 3.0f : -16.0f);
        EXPECT_EQ(constant_block(read_at(x, p.index, 0.5f)), p.below ? 3.0f : -16.0f);
        EXPECT_EQ(constant_block(read_at(x, p.index, 1)), p.below ? 3.0f : 64.0f);
    }
}

// ---------------------------------------------------------------------------
// What is read, and what is not.
// ---------------------------------------------------------------------------

// Elements from `readable` on fault when touched, so a test that reads only
// what the blend needs runs through and any other read ends the run.
struct SeeklerpFenced : Seeklerp {
    // The array claims `points` elements, but only as many as there are values can be touched.
    // Only those are written, since filling a fenced element would itself fault.
    t_word *fenced_table(const std::vector<float> &values, int points)
    {
        t_word *w = h.make_fenced_array("t", points, int(values.size()));
        for (size_t i = 0; i < values.size(); i++)
            w[i].w_float = values[i];
        return w;
    }
};

#if GTEST_HAS_DEATH_TEST
TEST_F(SeeklerpFenced, a_read_of_a_fenced_element_ends_the_run)
{
    // Without this, the tests below could pass with a fence that is not there.
    t_word *w = fenced_table({7, 5}, 3);
    t_object *x = reader("t");
    // The statement runs in a child process, so the fault ends the child and this test goes on.
    // Fraction 0 exceeds hold -1, so the blend needs the upper neighbour of base 1, which is the
    // fenced element. The direct volatile read that follows checks the fence without the object.
    EXPECT_DEATH(read_at(x, 0.5f, -1), "") << "a negative hold ramps towards element 2";
    EXPECT_DEATH((void)*static_cast<volatile t_float *>(&w[2].w_float), "");
}
#endif

// What must never be read: with 4 points or more, element 0, the last
// element and anything outside the array. The upper neighbour of an
// interval may be read on holding samples too: it lies inside the array and
// a hold still gives the lower point's exact bits. The last element (9) is
// fenced; element 0 is unreadable in the sanitizer build.
TEST_F(SeeklerpFenced, no_hold_reads_element_0_or_the_last_element)
{
    fenced_table({1000, 3, 11, -7, 25, 40, 2, 64, -5}, 10);
    // This comes after the table is filled, because filling writes element 0 as well.
    h.protect_points("t", 0, 1);
    t_object *x = reader("t");
    for (float hold : {1.0f, 1.5f, inf}) {
        SCOPED_TRACE(testing::Message() << "h " << hold);
        for (float index : {7.0f, 7.5f, 7.999f, 8.0f, 100.0f, 1e10f, inf})
            EXPECT_EQ(constant_block(read_at(x, index, hold)), 64.0f) << index;
        EXPECT_EQ(constant_block(read_at(x, 6.5f, hold)), 2.0f);
        for (float index : {0.0f, -3.0f, -inf, nan})
            EXPECT_EQ(constant_block(read_at(x, index, hold)), 3.0f) << index;
    }
    // Past the end a ramp reaches the top of the last interval, element 8.
    for (float hold : {0.0f, 0.5f, -0.5f})
        EXPECT_EQ(constant_block(read_at(x, 100.0f, hold)), -5.0f) << hold;
    // Negative holds are left out on this side: with fraction 0 they start a ramp towards element
    // 2. Hold -0.5 would give t of about 1/3 and a result near 5.67 instead of 3.
    for (float hold : {0.0f, 0.5f})
        EXPECT_EQ(constant_block(read_at(x, -3.0f, hold)), 3.0f) << hold;
}

// A 3-point table has maxindex 0: below the start its base 1 reaches element
// 2, the last one, as its upper neighbour, which is still inside the array.
TEST_F(SeeklerpFenced, a_three_point_table_reads_nothing_outside_the_array)
{
    // All three values are readable and the fence starts right after them. Element 2 may be loaded
    // as a neighbour, but its 9 must not show in the result. Element 0 is a legitimate read here,
    // unlike in longer tables, and gives the 7 for a full hold past the end.
    fenced_table({7, 5, 9}, 3);
    t_object *x = reader("t");
    for (float hold : {0.0f, 0.5f, 1.0f})
        for (float index : {0.5f, 0.0f, -3.0f, -inf, nan})
            EXPECT_EQ(constant_block(read_at(x, index, hold)), 5.0f) << index << " " << hold;
    EXPECT_EQ(constant_block(read_at(x, 1.0f, 0)), 5.0f);
    EXPECT_EQ(constant_block(read_at(x, 1.0f, 1)), 7.0f);
}

// ---------------------------------------------------------------------------
// The object as the host sees it.
// ---------------------------------------------------------------------------

TEST_F(Seeklerp, the_record_holds_the_documented_fields_and_defaults)
{
    t_word *w = table("t", ten_points);
    t_object *x = h.create("seeklerp~", "t", 0.5f);
    // A reference to the live record, not a copy, so the later checks see what the host and the
    // object write into it.
    const auto &r = testhost::record<seeklerp_record>(x);
    EXPECT_STREQ(r.array_name->s_name, "t");
    EXPECT_EQ(r.words, nullptr) << "no array is looked up at creation";
    EXPECT_EQ(r.main_scalar, 0.0f);
    EXPECT_EQ(r.onset, 0.0f);
    EXPECT_EQ(r.cached_hold, 0.0f);
    EXPECT_EQ(r.ramp_scale, 1.0f);
    EXPECT_EQ(r.point_count, 0);

    h.dsp(block, 44100);
    EXPECT_EQ(r.words, w);
    EXPECT_EQ(r.point_count, 10) << "stored by the host while binding";

    h.send_float(x, 2, 3.5f);
    EXPECT_EQ(r.onset, 3.5f) << "inlet 3 writes the onset directly";
    // Puts the onset back to zero so that the final block reads position 2.75 and not 6.25.
    h.send_float(x, 2, 0.0f);

    h.send_float(x, 0, 2.75f);
    EXPECT_EQ(r.main_scalar, 2.75f);
    h.run();
    EXPECT_EQ(constant_block(output(x)), 2.0f)
        << "the unconnected left inlet reads main_scalar, inlet 2 the creation hold 0.5";
    EXPECT_TRUE(h.errors().empty());
}

TEST_F(Seeklerp, the_hold_creation_argument_feeds_the_unconnected_hold_inlet)
{
    table("t", ten_points);
    t_object *x = reader("t", 1.0f);
    // The index is sent by hand because read_at() would also send a hold and hide the creation
    // argument. With hold 1 position 2.25 stays on element 2 (11); a lost argument would
    // interpolate to 6.5.
    h.send_float(x, 0, 2.25f);
    h.run();
    EXPECT_EQ(constant_block(output(x)), 11.0f);
}

TEST_F(Seeklerp, an_output_sharing_an_input_buffer_gives_the_same_samples)
{
    block = 64;
    table("t", ten_points);
    std::mt19937 rng(7);
    // The ranges pass both clamping ends, 1 and 8 for ten points, and both special sides of the
    // hold, below 0 and at 1 or more. The fixed seed keeps the inputs repeatable.
    std::uniform_real_distribution<float> position(-1.0f, 9.5f), hold(-0.5f, 1.2f);
    std::vector<float> index(static_cast<size_t>(block)), holds(static_cast<size_t>(block));
    for (int i = 0; i < block; i++) {
        index[size_t(i)] = position(rng);
        holds[size_t(i)] = hold(rng);
    }
    t_object *separate = h.create("seeklerp~", "t");
    t_object *over_index = h.create("seeklerp~", "t");
    t_object *over_hold = h.create("seeklerp~", "t");
    // With shared buffers, storing output sample i destroys input sample i. A routine that handles
    // several samples at once must therefore load all their inputs before it stores any result.
    h.share_output(over_index, 0);
    h.share_output(over_hold, 1);
    h.dsp(block, 44100);
    for (t_object *x : {separate, over_index, over_hold}) {
        h.connect(x, 0);
        h.connect(x, 1);
        auto in = h.input(x, 0);
        auto hd = h.input(x, 1);
        std::copy(index.begin(), index.end(), in.begin());
        std::copy(holds.begin(), holds.end(), hd.begin());
    }
    h.run();
    const auto want = output(separate);
    // Guards against an empty success: an object that wrote nothing would leave the index signal
    // in the shared buffer, and this makes sure that the index signal is not the right answer.
    ASSERT_NE(want, std::vector<t_sample>(index.begin(), index.end()));
    EXPECT_EQ(output(over_index), want);
    EXPECT_EQ(output(over_hold), want);
}

// ---------------------------------------------------------------------------
// Randomized comparison with a plain formulation.
// ---------------------------------------------------------------------------

// The reader written out directly: the position and its truncation in
// double, clamping before any conversion to int, the fraction rounded to
// a sample, and the blend with its reciprocal computed afresh at every sample.
t_sample plain_read(const std::vector<float> &table, t_sample index, t_float onset, t_sample hold)
{
    const int maxindex = int(table.size()) - 3;
    if (maxindex < 0)
        return 0;
    const double x = double(index) + double(onset);
    const double whole = std::trunc(x);
    int k;
    t_sample frac;
    // NaN needs its own test, since both comparisons are false for it and it would otherwise reach
    // the conversion to int. What remains for the last branch lies between 1 and maxindex, so that
    // conversion is in range; with three points maxindex is 0 and the last branch is never taken.
    if (std::isnan(x) || whole < 1) {
        k = 1;
        frac = 0;
    } else if (whole > maxindex) {
        k = maxindex;
        frac = 1;
    } else {
        k = int(whole);
        // The rounding can reach 1 without moving the base: a sum of 2.9999999999 gives base 2 and
        // fraction 1.
        frac = t_sample(x - whole);
    }
    return reference::plain_blend(frac, hold, table[size_t(k)], table[size_t(k) + 1]);
}

struct random_inputs {
    std::mt19937 rng;
    // Point count minus 3, as in plain_read(). It must not be negative, or the generated positions
    // would not straddle a real interval.
    int maxindex;

    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    float element()
    {
        // Magnitudes run from 2^-10 to just under 2^11 with random signs, so neighbouring elements
        // often differ widely in exponent and a change in rounding order shows in the low bits.
        const float magnitude = std::ldexp(uniform(1, 2), pick(21) - 10);
        return pick(2) ? magnitude : -magnitude;
    }

    // Mostly inside the table, the rest below, above, on integers, a hair
    // off the top interval, or nowhere near an int.
    float index()
    {
        // The first position that clamps to the upper end. For ten points it is 8, and the integer
        // case below then yields -1 to 9, covering both ends and a step beyond each.
        const float top = float(maxindex) + 1;
        switch (pick(10)) {
        case 0: return uniform(-1000, 1);
        case 1: return uniform(top, 1e4f);
        case 2: return float(pick(maxindex + 4) - 1);
        case 3: return std::nextafter(top, pick(2) ? 0.0f : 2 * top);
        case 4: {
            // Exponents 31 to 127 cover finite floats from 2^31 up to the largest, so without an
            // onset these all fall outside the positive int range or at or below its lowest value.
            const float huge = std::ldexp(uniform(1, 2), 31 + pick(97));
            return pick(2) ? huge : -huge;
        }
        case 5: {
            const float special[] = {inf, -inf, nan, -0.0f, 1e-40f, -1e-40f};
            return special[pick(6)];
        }
        default: return uniform(-0.5f, top + 0.5f);
        }
    }

    float onset()
    {
        switch (pick(6)) {
        case 0: return 0;
        case 1: return float(pick(9) - 4);
        case 2: return uniform(-3, 3);
        case 3: return uniform(-1e6f, 1e6f);
        case 4: return pick(2) ? 3e9f : -3e9f;
        default: return uniform(-0.75f, 0.75f);
        }
    }

    // Whole-block holds, some repeated per sample, some varying.
    float hold()
    {
        const float chosen[] = {0,     0.5f, 1,      0.25f, 0.3f,        0.9f,
                                -0.5f, -3,   0.999f, 1.5f,  0.99999994f, -0.0f};
        // Two draws in three take a listed value. 0.99999994 is the largest float below 1 and
        // gives the steepest finite scale, 2^24; -0.0 compares equal to a cached 0 and has the
        // same scale of 1.
        return pick(3) ? chosen[pick(12)] : uniform(-1, 1.2f);
    }
};

TEST_F(Seeklerp, the_output_matches_a_plain_formulation_bit_for_bit)
{
    block = 64;
    for (int points : {3, 4, 10, 1000}) {
        SCOPED_TRACE(testing::Message() << points << " points");
        h.reset();
        // Seeding with the point count gives each size its own repeatable sequence, so a reported
        // block and sample can be reproduced.
        random_inputs gen{std::mt19937(std::uint32_t(points)), points - 3};
        std::vector<float> values(static_cast<size_t>(points));
        for (float &v : values)
            v = gen.element();
        table("t", values);
        t_object *x = reader("t");
        int mismatches = 0;
        // The same object runs through all the blocks, so its cached hold and scale carry over
        // from block to block. plain_read() keeps no state, so a stale scale in the object shows
        // up as a mismatch.
        for (int b = 0; b < 400; b++) {
            const float onset = gen.onset();
            h.send_float(x, 2, onset);
            std::vector<float> index(static_cast<size_t>(block)), hold(static_cast<size_t>(block));
            // About half the blocks keep one hold throughout and the others draw a new one for
            // each sample, so both steady and constantly changing holds are compared.
            const bool per_sample = gen.pick(2);
            const float held = gen.hold();
            for (int i = 0; i < block; i++) {
                index[size_t(i)] = gen.index();
                hold[size_t(i)] = per_sample ? gen.hold() : held;
            }
            const auto out = read_signals(x, index, hold);
            for (int i = 0; i < block; i++) {
                const t_sample want = plain_read(values, index[size_t(i)], onset, hold[size_t(i)]);
                // The counter rises only on a real mismatch, because && skips it otherwise. The
                // first five are described in full; the rest are only counted, and the check after
                // the loops reports the total.
                if (bits(out[size_t(i)]) != bits(want) && ++mismatches <= 5)
                    ADD_FAILURE() << "block " << b << " sample " << i << ": index "
                                  << index[size_t(i)] << " onset " << onset << " h "
                                  << hold[size_t(i)] << " gave " << out[size_t(i)] << ", want "
                                  << want;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace

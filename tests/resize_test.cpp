// Arrays that change memory under bound objects. The host moves an array's
// words when it is resized and frees them when it is removed; it then
// rebuilds the signal graph, and from the next block on the objects must
// read only the new words. Each case runs twice: with exact-size heap
// blocks (a read of freed words is caught by AddressSanitizer in the
// sanitizer build) and with guarded pages (freed words are inaccessible, so
// a read of them faults in every build).

#include "host/test_host.hpp"
#include "records.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace testhost {
void PrintTo(placement p, std::ostream *os)
{
    *os << (p == placement::heap ? "heap" : "guarded");
}
}  // namespace testhost

namespace {

using testhost::host;
using testhost::placement;

struct Resize : ::testing::TestWithParam<placement> {
    host &h = host::get();
    void SetUp() override
    {
        h.load_class("cyclerp~");
        h.load_class("seeklerp~");
        h.reset();
        h.set_placement(GetParam());
    }
    void TearDown() override { h.set_placement(placement::heap); }

    // Element k holds base + k.
    void fill(const std::string &name, float base)
    {
        t_word *w = h.words(name);
        for (int k = 0; k < h.points(name); k++)
            w[k].w_float = base + float(k);
    }
};

TEST_P(Resize, an_oscillator_follows_its_table_into_new_memory_of_another_period)
{
    h.make_array("t", 515);
    fill("t", 0);
    t_object *x = h.create("cyclerp~", "t");
    h.send_float(x, 0, 64);  // one point per sample over 512 points at 32768 Hz
    h.dsp(64, 32768);
    h.run();
    ASSERT_EQ(h.output(x)[63], 64.0f);

    t_word *fresh = h.resize_array("t", 1027);
    fill("t", 1000);
    h.dsp(64, 32768);
    EXPECT_EQ(testhost::record<cyclerp_record>(x).words, fresh);
    EXPECT_EQ(testhost::record<cyclerp_record>(x).period_points, 1024.0f);
    // The phase in cycles carries over: 64/512 becomes point 128 of 1024, and
    // the same frequency now advances two points per sample.
    h.run();
    auto out = h.output(x);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(out[size_t(i)], 1000.0f + float(129 + 2 * i)) << i;
}

TEST_P(Resize, an_oscillator_on_a_table_resized_to_a_refused_size_is_silent_until_resized_again)
{
    h.make_array("t", 515);
    fill("t", 1);
    t_object *x = h.create("cyclerp~", "t");
    h.send_float(x, 0, 100);
    h.dsp(64, 44100);
    h.run();

    h.resize_array("t", 1000);
    h.dsp(64, 44100);
    EXPECT_EQ(h.count_errors(x, "t: number of points (1000) not a power of 2 plus three"), 1);
    h.run();
    for (t_sample v : h.output(x))
        ASSERT_EQ(v, 0.0f);

    h.resize_array("t", 259);
    fill("t", 1);
    h.dsp(64, 44100);
    EXPECT_EQ(testhost::record<cyclerp_record>(x).period_points, 256.0f);
    h.send_float(x, 0, 0);
    h.send_float(x, 2, 0.5);
    h.run();
    // Half a period of 256 points: element 129, which holds 130.
    EXPECT_EQ(h.output(x)[0], 130.0f);
}

TEST_P(Resize, a_reader_clamps_to_the_new_end_after_its_table_shrinks_and_reads_on_after_it_grows)
{
    h.make_array("t", 1000);
    fill("t", 0);
    t_object *x = h.create("seeklerp~", "t");
    h.send_float(x, 0, 500);
    h.dsp(64, 44100);
    h.run();
    ASSERT_EQ(h.output(x)[0], 500.0f);

    h.resize_array("t", 10);
    h.dsp(64, 44100);
    EXPECT_EQ(testhost::record<seeklerp_record>(x).point_count, 10);
    h.run();
    EXPECT_EQ(h.output(x)[0], 8.0f);  // the last interval's top

    h.resize_array("t", 2000);
    fill("t", 0);
    h.send_float(x, 0, 1500.25f);
    h.dsp(64, 44100);
    h.run();
    EXPECT_EQ(h.output(x)[0], 1500.25f);
}

TEST_P(Resize, a_reader_on_a_table_shrunk_below_three_points_is_silent)
{
    h.make_array("t", 100);
    fill("t", 1);
    t_object *x = h.create("seeklerp~", "t");
    h.send_float(x, 0, 50);
    h.dsp(64, 44100);
    h.run();
    ASSERT_EQ(h.output(x)[0], 51.0f);

    for (int points : {2, 0}) {
        h.resize_array("t", points);
        h.dsp(64, 44100);
        h.run();
        for (t_sample v : h.output(x))
            ASSERT_EQ(v, 0.0f) << points << " points";
    }
    EXPECT_TRUE(h.errors().empty());
}

TEST_P(Resize, both_objects_fall_silent_when_their_table_is_removed_and_bind_again_when_it_returns)
{
    h.make_array("t", 19);
    fill("t", 1);
    t_object *osc = h.create("cyclerp~", "t");
    t_object *reader = h.create("seeklerp~", "t");
    h.send_float(osc, 0, 441);
    h.send_float(reader, 0, 3);
    h.dsp(64, 44100);
    h.run();

    h.remove_array("t");
    h.dsp(64, 44100);
    EXPECT_EQ(h.count_errors(osc, "cyclerp~: t: no such array"), 1);
    EXPECT_EQ(h.count_errors(reader, "seeklerp~: t: no such array"), 1);
    h.run();
    for (t_object *x : {osc, reader})
        for (t_sample v : h.output(x))
            ASSERT_EQ(v, 0.0f);

    h.make_array("t", 19);
    fill("t", 100);
    h.dsp(64, 44100);
    h.run();
    EXPECT_EQ(h.output(reader)[0], 103.0f);
    for (t_sample v : h.output(osc))
        ASSERT_GE(v, 101.0f);
}

TEST_P(Resize, an_object_moved_to_another_table_by_set_never_reads_the_one_it_left)
{
    h.make_array("old", 515);
    h.make_array("new", 515);
    fill("old", 0);
    fill("new", 2000);
    t_object *osc = h.create("cyclerp~", "old");
    t_object *reader = h.create("seeklerp~", "old");
    h.send_float(osc, 0, 300);
    h.send_float(reader, 0, 7);
    h.dsp(64, 44100);
    h.run();

    h.set(osc, "new");
    h.set(reader, "new");
    // No rebuild: nothing holds the old words any more.
    h.remove_array("old");
    h.run();
    EXPECT_EQ(h.output(reader)[0], 2007.0f);
    for (t_sample v : h.output(osc))
        ASSERT_GE(v, 2001.0f);
}

// The guarded cases above prove something only if released words and the
// word past the end really are out of reach.
TEST(GuardedPlacement, a_read_past_the_end_or_of_released_words_faults)
{
    if (!host::guards_available())
        GTEST_SKIP() << "guarded placement falls back to the heap here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    host &h = host::get();
    h.reset();
    h.set_placement(placement::guarded);
    const volatile t_word *w = h.make_array("t", 5);
    EXPECT_EQ(w[4].w_float, 0.0f);
    EXPECT_DEATH((void)w[5].w_float, "");
    h.resize_array("t", 6);
    EXPECT_DEATH((void)w[0].w_float, "");
    h.set_placement(placement::heap);
}

INSTANTIATE_TEST_SUITE_P(placements, Resize, ::testing::Values(placement::heap, placement::guarded),
                         [](const auto &info) {
                             return info.param == placement::heap ? "heap" : "guarded";
                         });

}  // namespace

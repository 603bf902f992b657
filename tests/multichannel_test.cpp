// Multichannel signals and several tables: how many channels an object
// makes, which input channel and table each output channel takes, phases
// across rebuilds, missing tables, buffers the host shares between an
// input and the output, and what hosts without multichannel signals get.
//
// Every output channel is compared bit for bit with a single-channel object
// of the same class, in the same graph, given that channel's table and
// inputs.

#include "float_bits.hpp"
#include "host/test_host.hpp"
#include "records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using testhost::bits;
using testhost::float_atom;
using testhost::host;
using testhost::symbol_atom;

// Plays the same random inputs into a multichannel object and into single-channel objects of its
// class, and compares their outputs after each block. A test makes its tables, creates and
// connects its objects, calls h.dsp to build the graph, and only then fills inputs and calls
// h.run. The fixtures share one host, so each SetUp resets it. The phase tests need no reference
// objects: their table holds its own indices, so a sample tells the position it was read from. In
// a multichannel buffer, channel c takes the 64 samples from c * 64 on.
constexpr int block = 64;
constexpr t_float rate = 44100;

std::vector<t_atom> names_of(const std::vector<std::string> &names)
{
    std::vector<t_atom> atoms;
    for (const std::string &n : names)
        atoms.push_back(symbol_atom(n));
    return atoms;
}

// A layout of one object: its inlets' channel counts (0: unconnected) and
// its tables.
struct layout {
    const char *what;
    int index_channels;
    int hold_channels;
    std::vector<std::string> tables;
    // The largest of the two inlets' channel counts and the number of names. The layouts below
    // spell it out instead of computing it: 2 index channels, 5 hold channels and 1 table give 5.
    int channels;  // what the output must have
};

void PrintTo(const layout &l, std::ostream *os)
{
    *os << l.what;
}

// Each test runs once per class name given as the parameter. GoogleTest builds a new fixture for
// each test, so the generator starts from the same seed every time and a failure does not depend
// on which tests ran before.
struct Multichannel : ::testing::TestWithParam<const char *> {
    host &h = host::get();
    std::mt19937 rng{12345};

    void SetUp() override
    {
        if (!host::multichannel())
            GTEST_SKIP() << "the test host stands for Pd 0.53, which has no multichannel signals";
        h.load_class(GetParam());
        h.reset();
    }

    bool oscillator() const { return std::string(GetParam()) == "cyclerp~"; }

    // A table of `period` + 3 points of noise (a power of two plus three,
    // which both objects take).
    void make_table(const std::string &name, int period)
    {
        t_word *w = h.make_array(name, period + 3);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (int i = 0; i < period + 3; i++)
            w[i].w_float = value(rng);
    }

    void make_tables()
    {
        make_table("a", 16);
        make_table("b", 64);
        make_table("c", 4);
        make_table("d", 256);
    }

    // The first inlet's samples: a frequency in hertz for the oscillator,
    // a position across the tables (and past both ends) for the reader.
    t_sample first_input()
    {
        if (oscillator())
            return std::uniform_real_distribution<float>(-3000.0f, 3000.0f)(rng);
        return std::uniform_real_distribution<float>(-2.0f, 70.0f)(rng);
    }

    t_sample hold_input()
    {
        // A quarter of the draws are negative, half lie between 0 and 1, and a tenth lie between 1
        // and 1.2. The remaining 15 percent, above 1.2, become exactly 0, a value the distribution
        // alone would hardly ever give.
        const float h = std::uniform_real_distribution<float>(-0.5f, 1.5f)(rng);
        return h > 1.2f ? 0.0f : h;
    }

    void fill(t_object *x, int inlet, int channels)
    {
        auto in = h.input(x, inlet);
        // A failed ASSERT returns from this helper only, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE. The size also proves that the graph was built with this channel
        // count before the buffer is written.
        ASSERT_EQ(in.size(), size_t(channels * block));
        for (auto &v : in)
            v = inlet == 0 ? first_input() : hold_input();
    }

    // One single-channel object per output channel of `x`, each on that
    // channel's table.
    std::vector<t_object *> references(const layout &l, int channels)
    {
        std::vector<t_object *> refs;
        for (int c = 0; c < channels; c++) {
            // Tables wrap around as the inputs do: three output channels on tables a and b give
            // references on a, b and a.
            t_object *r = h.create(GetParam(), l.tables[size_t(c) % l.tables.size()]);
            h.connect(r, 0);
            // The hold inlet stays unconnected where the object's own is, so that both take the
            // same path. Call this before h.dsp, or the references are not in the graph that runs.
            if (l.hold_channels)
                h.connect(r, 1);
            refs.push_back(r);
        }
        return refs;
    }

    // Copies each channel's inputs to its reference, runs a block and
    // compares every channel with its reference's output.
    void run_and_compare(t_object *x, const layout &l, const std::vector<t_object *> &refs,
                         const std::vector<t_sample> &index, const std::vector<t_sample> &hold)
    {
        // The inputs come as copies, because an output sharing an input's memory may overwrite
        // that input during the run.
        const int channels = int(refs.size());
        for (int c = 0; c < channels; c++) {
            // A channel past the inlet's last one starts over at its first: with 2 index and 5
            // hold channels, output channel 4 takes index channel 4 % 2 = 0 and hold channel 4.
            const size_t from = size_t(c % l.index_channels) * block;
            std::memcpy(h.input(refs[size_t(c)], 0).data(), index.data() + from,
                        block * sizeof(t_sample));
            if (l.hold_channels) {
                const size_t hold_from = size_t(c % l.hold_channels) * block;
                std::memcpy(h.input(refs[size_t(c)], 1).data(), hold.data() + hold_from,
                            block * sizeof(t_sample));
            }
        }
        // One run plays the object and its references together. The oscillator carries its phase
        // from block to block, so both must get the same inputs in every block, or all later
        // blocks differ.
        h.run();
        auto out = h.output(x);
        ASSERT_EQ(out.size(), size_t(channels * block));
        for (int c = 0; c < channels; c++) {
            auto want = h.output(refs[size_t(c)]);
            // Comparing bits tells 0 from -0 and lets equal NaNs match, neither of which == on
            // floats would do.
            for (int i = 0; i < block; i++)
                ASSERT_EQ(bits(out[size_t(c * block + i)]), bits(want[size_t(i)]))
                    << "channel " << c << ", sample " << i;
        }
    }

    // Plays `blocks` blocks of fresh inputs into `x` and its references.
    void play(t_object *x, const layout &l, const std::vector<t_object *> &refs, int blocks)
    {
        for (int b = 0; b < blocks; b++) {
            ASSERT_NO_FATAL_FAILURE(fill(x, 0, l.index_channels));
            if (l.hold_channels)
                ASSERT_NO_FATAL_FAILURE(fill(x, 1, l.hold_channels));
            const auto index = std::vector<t_sample>(h.input(x, 0).begin(), h.input(x, 0).end());
            std::vector<t_sample> hold;
            if (l.hold_channels)
                hold.assign(h.input(x, 1).begin(), h.input(x, 1).end());
            run_and_compare(x, l, refs, index, hold);
            // A failed ASSERT in run_and_compare returns only from there. Without this check the
            // remaining blocks would go on and repeat the failure.
            if (HasFatalFailure())
                return;
        }
    }

    t_object *create(const layout &l)
    {
        t_object *x = h.create_from(GetParam(), names_of(l.tables));
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function must
        // return the object.
        EXPECT_NE(x, nullptr);
        h.connect_channels(x, 0, l.index_channels);
        if (l.hold_channels)
            h.connect_channels(x, 1, l.hold_channels);
        return x;
    }
};

const layout layouts[] = {
    {"one_table_one_channel", 1, 0, {"a"}, 1},
    {"three_index_channels_two_tables", 3, 0, {"a", "b"}, 3},
    {"one_index_channel_four_tables", 1, 0, {"a", "b", "c", "d"}, 4},
    {"two_hold_channels_one_index_channel_three_tables", 1, 2, {"a", "b", "c"}, 3},
    {"five_hold_channels_beat_two_index_channels_and_a_table", 2, 5, {"d"}, 5},
    {"nine_index_channels_one_table", 9, 1, {"b"}, 9},
    {"a_repeated_name", 2, 0, {"a", "a", "b"}, 3},
};

TEST_P(Multichannel, each_output_channel_reads_its_input_channels_and_table_as_one_object_would)
{
    make_tables();
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.what);
        h.reset();
        make_tables();
        t_object *x = create(l);
        const auto refs = references(l, l.channels);
        h.dsp(block, rate);
        ASSERT_EQ(h.output_channels(x), l.channels);
        // Several blocks, so that state carried from one block to the next is compared too.
        play(x, l, refs, 6);
        if (HasFatalFailure())
            return;
    }
}

// The host may hand the output an input's freed record and buffer: then
// the input's channels are the output's first channels, in the same memory.
struct sharing {
    const char *what;
    int inlet;
    int input_channels;
    int tables;
};

// The hard cases have more output channels than the shared input has. With 3 index channels and 4
// tables, output channel 3 reads index channel 0, which lies in the memory of output channel 0: an
// object that wrote channel 0 first and then read its input for channel 3 would read its own
// output.
TEST_P(Multichannel, an_output_in_an_inputs_memory_gives_what_separate_buffers_give)
{
    const sharing cases[] = {
        {"three_index_channels_into_four_output_channels", 0, 3, 4},
        {"three_hold_channels_into_four_output_channels", 1, 3, 4},
        {"five_index_channels_into_eight_output_channels", 0, 5, 8},
        {"four_index_channels_read_in_place", 0, 4, 1},
        {"one_channel_in_place", 0, 1, 1},
    };
    // Eight names over four arrays, since the widest case takes eight tables. Each case takes the
    // first s.tables of them.
    const std::vector<std::string> names{"a", "b", "c", "d", "a", "b", "c", "d"};
    for (const sharing &s : cases) {
        SCOPED_TRACE(s.what);
        h.reset();
        make_tables();
        // The inlet that is not shared still gets one channel, so both inlets are always connected
        // and filled. The channel count stays 0 until it is computed below.
        layout l{s.what, s.inlet == 0 ? s.input_channels : 1, s.inlet == 1 ? s.input_channels : 1,
                 std::vector<std::string>(names.begin(), names.begin() + s.tables), 0};
        t_object *x = create(l);
        h.share_output(x, s.inlet);
        l.channels = std::max({l.index_channels, l.hold_channels, s.tables});
        const auto refs = references(l, l.channels);
        h.dsp(block, rate);
        ASSERT_EQ(h.output_channels(x), l.channels);
        for (int b = 0; b < 4; b++) {
            // The inputs as written, before the block overwrites them.
            ASSERT_NO_FATAL_FAILURE(fill(x, 0, l.index_channels));
            ASSERT_NO_FATAL_FAILURE(fill(x, 1, l.hold_channels));
            const auto index = std::vector<t_sample>(h.input(x, 0).begin(), h.input(x, 0).end());
            const auto hold = std::vector<t_sample>(h.input(x, 1).begin(), h.input(x, 1).end());
            run_and_compare(x, l, refs, index, hold);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_P(Multichannel,
       a_missing_table_silences_only_its_channels_and_is_reported_once_per_name_in_order)
{
    make_tables();
    h.make_bad_array("junk");
    t_object *x = h.create_from(GetParam(), names_of({"a", "ghost", "junk", "b", "ghost"}));
    h.connect_channels(x, 0, 5);
    const std::string cls = GetParam();
    // One line for each entry of the list that fails, not for each distinct name: ghost stands in
    // the list twice and is reported twice, on either side of junk.
    const std::vector<std::string> expected{cls + ": ghost: no such array",
                                            "junk: bad template for " + cls,
                                            cls + ": ghost: no such array"};
    // Takes the errors since the last call and clears them, so each comparison below sees only
    // what the step before it caused.
    auto lines = [&] {
        std::vector<std::string> texts;
        for (auto &e : h.errors()) {
            EXPECT_EQ(e.object, x);
            texts.push_back(e.text);
        }
        h.clear_errors();
        return texts;
    };
    EXPECT_TRUE(lines().empty()) << "nothing is looked up at creation";
    h.dsp(block, rate);
    EXPECT_EQ(lines(), expected);
    ASSERT_NO_FATAL_FAILURE(fill(x, 0, 5));
    h.run();
    auto out = h.output(x);
    for (int c : {1, 2, 4})
        for (int i = 0; i < block; i++)
            ASSERT_EQ(bits(out[size_t(c * block + i)]), bits(t_sample(0))) << "channel " << c;
    // A table read through a playing channel is not silent.
    bool sound = false;
    // Channels 0 and 3 play tables a and b. Without this check, an object that silenced every
    // channel would pass the loop above.
    for (int i = 0; i < block; i++)
        sound |= out[size_t(i)] != 0 && out[size_t(3 * block + i)] != 0;
    EXPECT_TRUE(sound);

    h.dsp(block, rate);
    EXPECT_EQ(lines(), expected) << "reported again at every rebuild";
    // No h.dsp follows, so the second line shows that the host carries out the rebuild within the
    // set.
    h.set(x, names_of({"ghost", "a"}));
    const auto after_set = lines();
    // The set reports, then the rebuild it asks for (two names now) again.
    EXPECT_EQ(after_set, (std::vector<std::string>{cls + ": ghost: no such array",
                                                   cls + ": ghost: no such array"}));
}

TEST_P(Multichannel, a_set_that_changes_the_number_of_tables_rebuilds_the_graph)
{
    make_tables();
    t_object *x = h.create_from(GetParam(), names_of({"a", "b"}));
    h.connect(x, 0);
    h.dsp(block, rate);
    ASSERT_EQ(h.output_channels(x), 2);
    const int asked = h.rebuilds_asked();
    h.set(x, names_of({"c", "d"}));
    EXPECT_EQ(h.rebuilds_asked(), asked) << "the same number of tables needs no rebuild";
    h.set(x, names_of({"a", "b", "c"}));
    EXPECT_EQ(h.rebuilds_asked(), asked + 1);
    // The new count is there without another h.dsp, as the rebuild the set asked for has already
    // run.
    EXPECT_EQ(h.output_channels(x), 3);
    h.set(x, names_of({"d"}));
    EXPECT_EQ(h.output_channels(x), 1);
    const layout l{"after_set", 1, 0, {"d"}, 1};
    // The references are new, so the graph is built again to take them in. No block has run yet,
    // so the oscillator's phase still matches that of a new object.
    const auto refs = references(l, 1);
    h.dsp(block, rate);
    play(x, l, refs, 2);
}

TEST_P(Multichannel, set_without_a_name_is_refused_and_changes_nothing)
{
    make_tables();
    t_object *x = h.create_from(GetParam(), names_of({"a", "b"}));
    h.dsp(block, rate);
    h.clear_errors();
    for (const auto &args : {std::vector<t_atom>{}, std::vector<t_atom>{float_atom(5)}}) {
        h.set(x, args);
        ASSERT_EQ(h.errors().size(), 1u);
        EXPECT_EQ(h.errors()[0].object, x);
        h.clear_errors();
        EXPECT_EQ(h.output_channels(x), 2);
        // Both classes are read through seeklerp_record, so this needs array_name at the same
        // place in the oscillator's record. It shows the first name only; the channel count above
        // stands for the number of names.
        EXPECT_STREQ(testhost::record<seeklerp_record>(x).array_name->s_name, "a");
    }
}

INSTANTIATE_TEST_SUITE_P(Both, Multichannel, ::testing::Values("cyclerp~", "seeklerp~"),
                         [](const auto &info) {
                             // Drops the final ~, because GoogleTest allows only letters, digits
                             // and underscores in these names: cyclerp~ becomes cyclerp.
                             return std::string(info.param).substr(0, std::strlen(info.param) - 1);
                         });

// ------------------------------------------------------------ oscillator phases

struct MultichannelPhase : ::testing::Test {
    host &h = host::get();
    void SetUp() override
    {
        if (!host::multichannel())
            GTEST_SKIP() << "the test host stands for Pd 0.53, which has no multichannel signals";
        h.load_class("cyclerp~");
        h.reset();
        // Element i holds i: a sample names its position.
        t_word *w = h.make_array("ramp", 512 + 3);
        for (int i = 0; i < 512 + 3; i++)
            w[i].w_float = float(i);
    }

    // The first sample of each channel: its table position at block start.
    std::vector<t_sample> first_samples(t_object *x)
    {
        // Every call plays a whole block, so it also moves each channel on by 64 samples; the
        // expected values below build on one another in call order.
        h.run();
        auto out = h.output(x);
        std::vector<t_sample> firsts;
        for (int c = 0; c < h.output_channels(x); c++)
            firsts.push_back(out[size_t(c * block)]);
        return firsts;
    }
};

TEST_F(MultichannelPhase, kept_channels_keep_their_phase_and_new_ones_start_at_the_last_phase_float)
{
    t_object *x = h.create_from("cyclerp~", names_of({"ramp"}));
    h.connect_channels(x, 0, 2);
    // At this rate a 512-point period advances by 512 * f / 32768 = f / 64 points a sample, a
    // whole number for the frequencies used, so the samples can be compared exactly.
    h.dsp(block, 32768);
    // Channel 0 at 64 Hz moves one point a sample, channel 1 two.
    auto set_freqs = [&](std::vector<float> f) {
        auto in = h.input(x, 0);
        for (size_t c = 0; c < f.size(); c++)
            std::fill(in.begin() + long(c * block), in.begin() + long((c + 1) * block), f[c]);
    };
    set_freqs({64, 128});
    // Phase 0 reads element 1, hence 0.25 * 512 + 1 = 129.
    h.send_float(x, 2, 0.25);  // every channel to element 129
    EXPECT_EQ(first_samples(x), (std::vector<t_sample>{129, 129}));
    // One block on: 129 + 64 * 1 = 193 and 129 + 64 * 2 = 257.
    EXPECT_EQ(first_samples(x), (std::vector<t_sample>{193, 257}));

    // Three channels now: the first two go on, the third starts at 0.25.
    h.connect_channels(x, 0, 3);
    h.dsp(block, 32768);
    set_freqs({64, 128, 64});
    EXPECT_EQ(first_samples(x), (std::vector<t_sample>{257, 385, 129}));

    // Down to one and back to two: the second channel is new again.
    h.connect_channels(x, 0, 1);
    h.dsp(block, 32768);
    set_freqs({64});
    EXPECT_EQ(first_samples(x), (std::vector<t_sample>{321}));
    h.connect_channels(x, 0, 2);
    h.dsp(block, 32768);
    set_freqs({64, 64});
    EXPECT_EQ(first_samples(x), (std::vector<t_sample>{385, 129}));

    // A set keeps every phase in cycles.
    t_word *w = h.make_array("long", 1024 + 3);
    for (int i = 0; i < 1024 + 3; i++)
        w[i].w_float = float(i);
    h.set(x, "long");
    // The next positions in the old table would be 385 + 64 = 449 and 129 + 64 = 193, that is 448
    // and 192 points into the period. Twice the period doubles those, and the leading element adds
    // 1: 897 and 385.
    EXPECT_EQ(first_samples(x), (std::vector<t_sample>{2 * 448 + 1, 2 * 192 + 1}));
}

TEST_F(MultichannelPhase, a_nan_frequency_stops_only_its_own_channel)
{
    t_object *x = h.create_from("cyclerp~", names_of({"ramp"}));
    h.connect_channels(x, 0, 2);
    h.dsp(block, 32768);
    auto in = h.input(x, 0);
    std::fill(in.begin(), in.end(), 64.0f);
    in[3] = testhost::nan;
    h.run();
    auto out = h.output(x);
    // A sample is read before its own frequency moves the phase, so the NaN at sample 3 shows from
    // sample 4 on.
    for (int i = 4; i < block; i++)
        ASSERT_EQ(out[size_t(i)], 1.0f) << "a NaN reads element 1 for the rest of the block";
    for (int i = 0; i < block; i++)
        ASSERT_EQ(out[size_t(block + i)], t_sample(i + 1)) << "the other channel plays on";
    EXPECT_EQ(first_samples(x), (std::vector<t_sample>{1, 65}));
}

// ------------------------------------------------------------ Pd 0.50 to 0.53

struct SingleChannelHost : ::testing::TestWithParam<const char *> {
    // Skips under the opposite condition to the fixtures above, so one run of the program covers
    // one kind of host and the other kind takes a second run.
    host &h = host::get();
    void SetUp() override
    {
        if (host::multichannel())
            GTEST_SKIP() << "the test host stands for Pd 0.55; HOLDLERP_TEST_PD=0.53 runs this";
        h.load_class(GetParam());
        h.reset();
    }
};

TEST_P(SingleChannelHost, several_names_play_the_first_table_only_and_report_only_its_problems)
{
    t_word *w = h.make_array("a", 16 + 3);
    for (int i = 0; i < 16 + 3; i++)
        w[i].w_float = float(i);
    t_object *x = h.create_from(GetParam(), names_of({"a", "ghost", "b"}));
    t_object *one = h.create(GetParam(), "a");
    // A plain float into the unconnected first inlet: a frequency for the oscillator, a position
    // for the reader.
    for (t_object *o : {x, one})
        h.send_float(o, 0, 3.5f);
    h.dsp(block, 44100);
    // Neither ghost nor b exists here, so an empty list shows that names after the first are not
    // even looked up.
    EXPECT_TRUE(h.errors().empty());
    for (int b = 0; b < 3; b++) {
        h.run();
        ASSERT_EQ(h.output_channels(x), 1);
        auto out = h.output(x), want = h.output(one);
        for (int i = 0; i < block; i++)
            ASSERT_EQ(bits(out[size_t(i)]), bits(want[size_t(i)]));
    }
    h.set(x, names_of({"ghost", "a"}));
    // Now the missing name comes first and is the one reported. The number of names went from
    // three to two, which on a multichannel host would ask for a rebuild.
    EXPECT_EQ(h.errors().size(), 1u);
    EXPECT_EQ(h.rebuilds_asked(), 0) << "no rebuild: the host has no channels to follow";
}

INSTANTIATE_TEST_SUITE_P(Both, SingleChannelHost, ::testing::Values("cyclerp~", "seeklerp~"),
                         [](const auto &info) {
                             return std::string(info.param).substr(0, std::strlen(info.param) - 1);
                         });

}  // namespace

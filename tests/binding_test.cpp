// Finding and checking the named array: what each object reports, when it
// looks, what it tells the host, and how it recovers. The steps are shared
// by both objects; only the class name and the message texts differ.

#include "host/test_host.hpp"
#include "records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using testhost::host;

struct binding_view {
    t_symbol *array_name;
    t_word *words;
};

template <class Record>
binding_view view_of(t_object *x)
{
    auto &r = testhost::record<Record>(x);
    return {r.array_name, r.words};
}

struct object_kind {
    const char *class_name;
    const char *missing_line;       // the line for a set to "ghost"
    const char *bad_template_line;  // the line for a set to "junk"
    binding_view (*view)(t_object *);
};

const object_kind object_kinds[] = {
    {"cyclerp~", "cyclerp~: ghost: no such array", "junk: bad template for cyclerp~",
     view_of<cyclerp_record>},
    {"seeklerp~", "seeklerp~: ghost: no such array", "junk: bad template for seeklerp~",
     view_of<seeklerp_record>},
};

// The two ways a name can fail for both objects alike.
struct failure {
    const char *what;
    const char *name;
    const char *object_kind::*line;
};

const failure failures[] = {
    {"no array of that name", "ghost", &object_kind::missing_line},
    {"an array without plain float elements", "junk", &object_kind::bad_template_line},
};

void PrintTo(const object_kind &k, std::ostream *os)
{
    *os << k.class_name;
}

struct Binding : ::testing::TestWithParam<object_kind> {
    host &h = host::get();
    const object_kind &kind = GetParam();

    void SetUp() override
    {
        h.load_class("cyclerp~");
        h.load_class("seeklerp~");
        fresh();
    }

    // No objects, no arrays but "junk", whose elements are not plain floats.
    void fresh()
    {
        h.reset();
        h.make_bad_array("junk");
    }

    // 515 points is a size both objects accept. With every element equal
    // and the inlets at their defaults, both output that value throughout.
    void make_flat(const std::string &name, float value)
    {
        t_word *w = h.make_array(name, 515);
        for (int i = 0; i < 515; i++)
            w[i].w_float = value;
    }

    t_object *make(std::optional<std::string> name = {}) { return h.create(kind.class_name, name); }

    // Runs one block and tells whether every output sample is `value`.
    ::testing::AssertionResult block_is(t_object *x, float value)
    {
        h.run();
        auto out = h.output(x);
        for (size_t i = 0; i < out.size(); i++)
            if (out[i] != value)
                return ::testing::AssertionFailure()
                       << "sample " << i << " is " << out[i] << ", not " << value;
        return ::testing::AssertionSuccess();
    }

    // Every error line so far is `text`, attributed to `x`, `n` of them.
    ::testing::AssertionResult only_lines(t_object *x, const std::string &text, int n)
    {
        const int total = int(h.errors().size());
        const int matching = h.count_errors(x, text);
        if (total == n && matching == n)
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure();
        failure << "expected " << n << " x \"" << text << "\" from the object, got:";
        for (auto &e : h.errors())
            failure << "\n  \"" << e.text << "\"" << (e.object == x ? "" : " (other source)");
        return failure;
    }
};

TEST_P(Binding, creating_an_object_looks_nothing_up_and_reports_nothing)
{
    make_flat("good", 1);
    t_object *missing = make("ghost");
    t_object *good = make("good");
    EXPECT_TRUE(h.errors().empty());
    EXPECT_EQ(kind.view(missing).words, nullptr);
    EXPECT_EQ(kind.view(good).words, nullptr);
    EXPECT_EQ(h.array("good").used_in_dsp, 0);
    EXPECT_STREQ(kind.view(missing).array_name->s_name, "ghost");
}

TEST_P(Binding, an_object_without_an_array_name_is_silent_at_every_dsp)
{
    t_object *x = make();
    EXPECT_STREQ(kind.view(x).array_name->s_name, "");
    for (int rebuild = 0; rebuild < 3; rebuild++) {
        h.dsp(64, 44100);
        EXPECT_TRUE(block_is(x, 0));
    }
    EXPECT_TRUE(h.errors().empty());
    EXPECT_EQ(kind.view(x).words, nullptr);
}

TEST_P(Binding, a_set_to_the_empty_name_unbinds_without_a_message)
{
    make_flat("good", 0.5f);
    t_object *x = make("good");
    h.dsp(64, 44100);
    ASSERT_TRUE(block_is(x, 0.5f));
    h.set(x, "");
    EXPECT_EQ(kind.view(x).words, nullptr);
    EXPECT_TRUE(block_is(x, 0));
    h.dsp(64, 44100);
    EXPECT_TRUE(h.errors().empty());
}

TEST_P(Binding, a_failed_binding_is_reported_once_per_set_and_once_per_dsp)
{
    for (const failure &f : failures) {
        SCOPED_TRACE(f.what);
        fresh();
        const std::string line = kind.*f.line;
        t_object *x = make();
        h.dsp(64, 44100);
        ASSERT_TRUE(h.errors().empty());

        h.set(x, f.name);
        EXPECT_TRUE(only_lines(x, line, 1));
        h.dsp(64, 44100);
        EXPECT_TRUE(only_lines(x, line, 2));
        h.dsp(64, 44100);
        EXPECT_TRUE(only_lines(x, line, 3));
        h.set(x, f.name);
        EXPECT_TRUE(only_lines(x, line, 4));
        // Blocks only read the result; they never look the name up.
        for (int block = 0; block < 3; block++)
            h.run();
        EXPECT_TRUE(only_lines(x, line, 4));
    }
}

TEST_P(Binding, a_failed_set_silences_the_output_from_the_next_block)
{
    for (const failure &f : failures) {
        SCOPED_TRACE(f.what);
        fresh();
        make_flat("good", 0.75f);
        t_object *x = make("good");
        h.dsp(64, 44100);
        ASSERT_TRUE(block_is(x, 0.75f));
        h.set(x, f.name);
        EXPECT_EQ(kind.view(x).words, nullptr);
        EXPECT_STREQ(kind.view(x).array_name->s_name, f.name);
        EXPECT_TRUE(block_is(x, 0));
    }
}

TEST_P(Binding, an_array_gone_from_the_host_is_reported_at_the_next_dsp)
{
    h.make_array("ghost", 515);
    t_object *x = make("ghost");
    h.dsp(64, 44100);
    EXPECT_NE(kind.view(x).words, nullptr);
    EXPECT_TRUE(h.errors().empty());
    // The real host rebuilds the graph when an array in use goes away,
    // before any further block runs.
    h.remove_array("ghost");
    h.dsp(64, 44100);
    EXPECT_TRUE(only_lines(x, kind.missing_line, 1));
    EXPECT_EQ(kind.view(x).words, nullptr);
    EXPECT_TRUE(block_is(x, 0));
}

TEST_P(Binding, the_host_is_told_of_the_use_at_each_successful_binding_only)
{
    make_flat("good", 1);
    t_object *x = make("good");
    h.dsp(64, 44100);
    EXPECT_EQ(h.array("good").used_in_dsp, 1);
    EXPECT_EQ(kind.view(x).words, h.words("good"));
    h.dsp(64, 44100);
    EXPECT_EQ(h.array("good").used_in_dsp, 2);
    h.set(x, "good");
    EXPECT_EQ(h.array("good").used_in_dsp, 3);

    // After a failure the array left behind is not told again, and an
    // array that is not made of plain floats is never told.
    h.set(x, "junk");
    h.dsp(64, 44100);
    h.set(x, "ghost");
    h.dsp(64, 44100);
    EXPECT_EQ(h.array("good").used_in_dsp, 3);
    EXPECT_EQ(h.array("junk").used_in_dsp, 0);
}

TEST_P(Binding, a_good_set_after_a_failed_one_restores_output_at_the_next_block)
{
    for (const failure &f : failures) {
        SCOPED_TRACE(f.what);
        fresh();
        make_flat("good", 0.25f);
        t_object *x = make(f.name);
        h.dsp(64, 44100);
        EXPECT_TRUE(block_is(x, 0));
        h.set(x, "good");
        // No graph rebuild in between: the set alone rebinds.
        EXPECT_TRUE(block_is(x, 0.25f));
        EXPECT_TRUE(only_lines(x, kind.*f.line, 1));
        EXPECT_EQ(h.array("good").used_in_dsp, 1);
    }
}

TEST_P(Binding, a_set_switches_arrays_at_the_next_block)
{
    make_flat("a", 0.25f);
    make_flat("b", -0.5f);
    t_object *x = make("a");
    h.dsp(64, 44100);
    EXPECT_TRUE(block_is(x, 0.25f));
    h.set(x, "b");
    EXPECT_STREQ(kind.view(x).array_name->s_name, "b");
    EXPECT_EQ(kind.view(x).words, h.words("b"));
    EXPECT_TRUE(block_is(x, -0.5f));
    // A graph rebuild binds the name the set stored, not the creation one.
    h.dsp(64, 44100);
    EXPECT_TRUE(block_is(x, -0.5f));
    EXPECT_TRUE(h.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(BothObjects, Binding, ::testing::ValuesIn(object_kinds),
                         [](const ::testing::TestParamInfo<object_kind> &info) {
                             std::string name = info.param.class_name;
                             name.pop_back();  // "~"
                             return name;
                         });

// ---------------------------------------------------------------------------
// The oscillator's count step: N + 3 points with N a power of two.
// ---------------------------------------------------------------------------

struct count_case {
    int points;
    bool accepted;
    float period;  // when accepted
};

const count_case count_cases[] = {
    {515, true, 512},
    {4, true, 1},
    {5, true, 2},
    {7, true, 4},
    {11, true, 8},
    {1027, true, 1024},
    {(1 << 20) + 3, true, 1 << 20},
    {512, false, 0},
    {514, false, 0},
    {516, false, 0},
    {6, false, 0},
    {3, false, 0},
    {2, false, 0},
    {1, false, 0},
    {0, false, 0},
};

void PrintTo(const count_case &c, std::ostream *os)
{
    *os << c.points << " points";
}

struct CyclerpCount : ::testing::TestWithParam<count_case> {
    host &h = host::get();
    t_object *x = nullptr;

    // The object starts bound to a 19-point array (period 16), so that a
    // refused count can be seen to keep that period rather than a default.
    void SetUp() override
    {
        h.load_class("cyclerp~");
        h.reset();
        fill(h.make_array("before", 19), 19);
        x = h.create("cyclerp~", "before");
        h.dsp(64, 44100);
        ASSERT_EQ(rec().period_points, 16.0f);
        ASSERT_EQ(rec().inv_period_points, 0.0625f);
    }

    static void fill(t_word *w, int points)
    {
        for (int i = 0; i < points; i++)
            w[i].w_float = 1;
    }

    cyclerp_record &rec() { return testhost::record<cyclerp_record>(x); }

    bool block_silent()
    {
        h.run();
        for (t_sample s : h.output(x))
            if (s != 0)
                return false;
        return true;
    }
};

TEST_P(CyclerpCount, a_count_of_a_power_of_two_plus_three_is_accepted_and_others_refused)
{
    const count_case &c = GetParam();
    fill(h.make_array("t", c.points), c.points);
    ASSERT_FALSE(block_silent());
    h.set(x, "t");
    EXPECT_EQ(h.array("t").used_in_dsp, 1);
    if (c.accepted) {
        EXPECT_TRUE(h.errors().empty());
        EXPECT_EQ(rec().words, h.words("t"));
        EXPECT_EQ(rec().period_points, c.period);
        EXPECT_EQ(rec().inv_period_points, float(1.0 / c.period));
        EXPECT_FALSE(block_silent());
        return;
    }
    // The message gives the full count, not the count less three.
    const std::string line =
        "t: number of points (" + std::to_string(c.points) + ") not a power of 2 plus three";
    EXPECT_EQ(h.errors().size(), 1u);
    EXPECT_EQ(h.count_errors(x, line), 1);
    EXPECT_EQ(rec().words, nullptr);
    EXPECT_EQ(rec().period_points, 16.0f);
    EXPECT_EQ(rec().inv_period_points, 0.0625f);
    EXPECT_TRUE(block_silent());

    h.dsp(64, 44100);
    EXPECT_EQ(h.errors().size(), 2u);
    EXPECT_EQ(h.count_errors(x, line), 2);
    EXPECT_EQ(h.array("t").used_in_dsp, 2);
    EXPECT_EQ(rec().period_points, 16.0f);
    EXPECT_TRUE(block_silent());
}

INSTANTIATE_TEST_SUITE_P(Counts, CyclerpCount, ::testing::ValuesIn(count_cases),
                         [](const ::testing::TestParamInfo<count_case> &info) {
                             return "points_" + std::to_string(info.param.points);
                         });

// The reader has no count step: any size binds, and sizes it cannot read
// are silenced by the reader itself, without a message.
TEST(SeeklerpCount, an_array_of_any_size_binds_without_a_message)
{
    host &h = host::get();
    h.load_class("seeklerp~");
    for (int points : {0, 1, 2, 3, 4, 512, 515}) {
        SCOPED_TRACE(points);
        h.reset();
        h.make_array("t", points);
        t_object *x = h.create("seeklerp~", "t");
        h.dsp(64, 44100);
        auto &r = testhost::record<seeklerp_record>(x);
        EXPECT_TRUE(h.errors().empty());
        EXPECT_EQ(r.words, h.words("t"));
        EXPECT_EQ(r.point_count, points);
        EXPECT_EQ(h.array("t").used_in_dsp, 1);
    }
}

}  // namespace

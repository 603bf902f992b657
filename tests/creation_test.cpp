// Creation arguments and set, the same for both objects: which argument
// lists make an object and with which tables and hold fraction, which are
// refused and make none, and what set does with several names, none, or a
// number. Lists a patch could write before there were several names make
// the object they always made.
//
// Each table is a ramp, element k holding base + k, and every channel sits
// a quarter of the way into an interval, so that a channel's constant
// output names its table (the base) and its hold fraction (a hold of 0.5
// holds the lower point, a hold of 0 ramps a quarter of the way up).

#include "host/test_host.hpp"
#include "records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testhost::host;

// An argument as a patch writes it: a name, or a number.
struct arg {
    const char *name;
    float number = 0;
};

arg num(float v)
{
    return {nullptr, v};
}

std::vector<t_atom> atoms_of(const std::vector<arg> &args)
{
    std::vector<t_atom> atoms;
    for (const arg &a : args)
        atoms.push_back(a.name ? testhost::symbol_atom(a.name) : testhost::float_atom(a.number));
    return atoms;
}

std::string text_of(const std::vector<arg> &args)
{
    std::string s;
    for (const arg &a : args) {
        if (!s.empty())
            s += ' ';
        s += a.name ? std::string(*a.name ? a.name : "''") : std::to_string(a.number);
    }
    return s;
}

struct object_kind {
    const char *class_name;
    // Where every channel reads: the phase float (with frequency 0) or the
    // index, and the element at the interval's lower end.
    int inlet;
    float position;
    int lower_element;
    const char *(*first_name)(t_object *);
};

template <class Record>
const char *first_name_of(t_object *x)
{
    return testhost::record<Record>(x).array_name->s_name;
}

// 7 points: a period of 4 for the oscillator, where phase 0.3125 is
// position 1.25 of the period, between elements 2 and 3.
const object_kind kinds[] = {
    {"cyclerp~", 2, 0.3125f, 2, first_name_of<cyclerp_record>},
    {"seeklerp~", 0, 1.25f, 1, first_name_of<seeklerp_record>},
};

struct Creation : ::testing::Test {
    host &h = host::get();
    const bool multichannel = host::multichannel();

    void start()
    {
        h.load_class("cyclerp~");
        h.load_class("seeklerp~");
        h.reset();
        make_ramp("a", 10);
        make_ramp("b", 20);
        make_ramp("c", 30);
    }

    void make_ramp(const std::string &name, float base)
    {
        t_word *w = h.make_array(name, 7);
        for (int k = 0; k < 7; k++)
            w[k].w_float = base + float(k);
    }

    // What one channel plays: its table's base and the hold, or silence
    // for the empty name and for a missing table.
    static float expected(const object_kind &kind, const std::string &name, float hold)
    {
        float base = 0;
        if (name == "a")
            base = 10;
        else if (name == "b")
            base = 20;
        else if (name == "c")
            base = 30;
        else
            return 0;
        return base + float(kind.lower_element) + (hold >= 0.25f ? 0.0f : 0.25f);
    }

    // The tables a host plays: a host without multichannel signals plays
    // the first only.
    std::vector<std::string> played(const std::vector<std::string> &names) const
    {
        return multichannel ? names : std::vector<std::string>{names.front()};
    }

    // One block: a channel per played name, each constant at its value.
    ::testing::AssertionResult plays(const object_kind &kind, t_object *x,
                                     const std::vector<std::string> &names, float hold)
    {
        h.run();
        const std::vector<std::string> tables = played(names);
        if (h.output_channels(x) != int(tables.size()))
            return ::testing::AssertionFailure()
                   << h.output_channels(x) << " channels, expected " << tables.size();
        auto out = h.output(x);
        const size_t n = out.size() / tables.size();
        for (size_t c = 0; c < tables.size(); c++) {
            const float want = expected(kind, tables[c], hold);
            for (size_t i = 0; i < n; i++)
                if (out[c * n + i] != want)
                    return ::testing::AssertionFailure()
                           << "channel " << c << " ('" << tables[c] << "') sample " << i << " is "
                           << out[c * n + i] << ", expected " << want;
        }
        return ::testing::AssertionSuccess();
    }

    // The lines a binding of `names` reports: one per missing name, in
    // order; only names made of "ghost" are missing here.
    std::vector<std::string> missing_lines(const object_kind &kind,
                                           const std::vector<std::string> &names) const
    {
        std::vector<std::string> lines;
        for (const std::string &name : played(names))
            if (name.rfind("ghost", 0) == 0)
                lines.push_back(std::string(kind.class_name) + ": " + name + ": no such array");
        return lines;
    }

    ::testing::AssertionResult console_is(const void *object, const std::vector<std::string> &lines)
    {
        auto failure = ::testing::AssertionFailure();
        bool same = h.errors().size() == lines.size();
        for (size_t i = 0; same && i < lines.size(); i++)
            same = h.errors()[i].object == object && h.errors()[i].text == lines[i];
        if (same) {
            h.clear_errors();
            return ::testing::AssertionSuccess();
        }
        failure << "expected:";
        for (auto &l : lines)
            failure << "\n  \"" << l << "\"";
        failure << "\ngot:";
        for (auto &e : h.errors())
            failure << "\n  \"" << e.text << "\"" << (e.object == object ? "" : " (other source)");
        h.clear_errors();
        return failure;
    }

    // Sets where every channel reads, then rebuilds the graph.
    void place(const object_kind &kind, t_object *x)
    {
        h.send_float(x, kind.inlet, kind.position);
        h.dsp(64, 44100);
    }
};

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

struct creation_case {
    const char *what;
    std::vector<arg> args;
    bool made;
    std::vector<std::string> names = {};  // when made
    float hold = 0;
};

const creation_case creation_cases[] = {
    // Lists of one name or none, as before.
    {"a_name_and_a_hold", {{"a"}, num(0.5f)}, true, {"a"}, 0.5f},
    {"a_name_alone", {{"a"}}, true, {"a"}, 0},
    {"nothing", {}, true, {""}, 0},
    {"an_unfilled_name_and_a_hold", {num(0), num(0.5f)}, true, {""}, 0.5f},
    {"an_unfilled_name_alone", {num(0)}, true, {""}, 0},
    {"an_unfilled_name_as_negative_zero", {num(-0.0f), num(0.5f)}, true, {""}, 0.5f},
    {"arguments_after_the_hold_ignored", {{"a"}, num(0.5f), num(7), {"b"}}, true, {"a"}, 0.5f},
    {"an_unfilled_name_then_a_hold_and_more", {num(0), num(0.5f), {"b"}}, true, {""}, 0.5f},
    {"a_missing_table", {{"ghost"}, num(0.5f)}, true, {"ghost"}, 0.5f},
    // Refused: a number other than 0 where the names go, a name where the
    // hold fraction goes after a 0.
    {"a_number_for_the_name", {num(5)}, false},
    {"a_fraction_for_the_name", {num(0.5f), {"a"}}, false},
    {"a_nan_for_the_name", {num(std::numeric_limits<float>::quiet_NaN())}, false},
    {"a_name_after_an_unfilled_one", {num(0), {"a"}}, false},
    // Several names.
    {"three_names_and_a_hold", {{"a"}, {"b"}, {"c"}, num(0.5f)}, true, {"a", "b", "c"}, 0.5f},
    {"two_names", {{"b"}, {"a"}}, true, {"b", "a"}, 0},
    {"a_name_twice", {{"a"}, {"a"}}, true, {"a", "a"}, 0},
    {"missing_tables_among_present_ones",
     {{"a"}, {"ghost1"}, {"b"}, {"ghost2"}, {"ghost1"}},
     true,
     {"a", "ghost1", "b", "ghost2", "ghost1"},
     0},
    {"missing_first", {{"ghost"}, {"a"}, num(0.5f)}, true, {"ghost", "a"}, 0.5f},
    {"the_empty_name_among_others", {{"a"}, {""}, {"b"}}, true, {"a", "", "b"}, 0},
    {"names_after_the_hold_ignored", {{"a"}, {"b"}, num(0.5f), {"c"}}, true, {"a", "b"}, 0.5f},
};

struct CreationArgs : Creation,
                      ::testing::WithParamInterface<std::tuple<object_kind, creation_case>> {};

TEST_P(CreationArgs, a_list_makes_its_object_or_none_with_one_line)
{
    start();
    const auto &[kind, c] = GetParam();
    SCOPED_TRACE("[" + std::string(kind.class_name) + " " + text_of(c.args) + "]");
    t_object *x = h.create_from(kind.class_name, atoms_of(c.args));
    if (!c.made) {
        EXPECT_EQ(x, nullptr);
        EXPECT_TRUE(
            console_is(nullptr, {std::string(kind.class_name) +
                                 ": expected table names, then an optional hold fraction"}));
        return;
    }
    ASSERT_NE(x, nullptr);
    // Nothing is looked up before the graph is built.
    EXPECT_TRUE(console_is(x, {}));
    EXPECT_EQ(kind.first_name(x), c.names.front());

    place(kind, x);
    EXPECT_TRUE(console_is(x, missing_lines(kind, c.names)));
    EXPECT_TRUE(plays(kind, x, c.names, c.hold));
    // A set changes the tables and keeps the hold fraction.
    h.set(x, "a");
    EXPECT_TRUE(plays(kind, x, {"a"}, c.hold));
    EXPECT_TRUE(console_is(x, {}));
}

std::string kind_name(const object_kind &kind)
{
    std::string name = kind.class_name;
    name.pop_back();  // "~"
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CreationArgs,
    ::testing::Combine(::testing::ValuesIn(kinds), ::testing::ValuesIn(creation_cases)),
    [](const ::testing::TestParamInfo<std::tuple<object_kind, creation_case>> &info) {
        return kind_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).what;
    });

// ---------------------------------------------------------------------------
// set
// ---------------------------------------------------------------------------

struct set_case {
    const char *what;
    std::vector<std::string> before;  // the names the object is created with
    std::vector<arg> args;
    bool accepted;
    std::vector<std::string> after = {};  // when accepted
};

const set_case set_cases[] = {
    {"one_name_for_another", {"a"}, {{"b"}}, true, {"b"}},
    {"two_names_for_one", {"a"}, {{"b"}, {"c"}}, true, {"b", "c"}},
    {"one_name_for_three", {"a", "b", "c"}, {{"c"}}, true, {"c"}},
    {"three_names_for_three", {"a", "b", "c"}, {{"c"}, {"a"}, {"b"}}, true, {"c", "a", "b"}},
    {"names_up_to_the_first_number", {"a"}, {{"b"}, num(5), {"c"}}, true, {"b"}},
    {"the_empty_name", {"a", "b"}, {{""}}, true, {""}},
    {"a_missing_table_first", {"a"}, {{"ghost"}, {"b"}}, true, {"ghost", "b"}},
    {"no_names", {"a", "b"}, {}, false},
    {"a_number", {"a"}, {num(5)}, false},
    {"a_number_then_names", {"a", "b"}, {num(0), {"c"}}, false},
};

struct SetNames : Creation, ::testing::WithParamInterface<std::tuple<object_kind, set_case>> {};

TEST_P(SetNames, set_binds_its_leading_names_or_is_refused_and_changes_nothing)
{
    start();
    const auto &[kind, c] = GetParam();
    SCOPED_TRACE("set " + text_of(c.args));
    std::vector<arg> create_args;
    for (const std::string &name : c.before)
        create_args.push_back({name.c_str()});
    t_object *x = h.create_from(kind.class_name, atoms_of(create_args));
    ASSERT_NE(x, nullptr);
    place(kind, x);
    ASSERT_TRUE(plays(kind, x, c.before, 0));
    const int rebuilds = h.rebuilds_asked();

    h.set(x, atoms_of(c.args));
    if (!c.accepted) {
        EXPECT_TRUE(console_is(
            x, {std::string(kind.class_name) + ": set: expected one or more table names"}));
        EXPECT_EQ(h.rebuilds_asked(), rebuilds);
        EXPECT_EQ(kind.first_name(x), c.before.front());
        EXPECT_TRUE(plays(kind, x, c.before, 0));
        return;
    }
    // The set binds at once (each missing name reported once) and, when
    // the number of names changes, has the graph rebuilt for the new
    // channel count (which binds and reports again).
    const bool rebuilt = multichannel && c.after.size() != c.before.size();
    std::vector<std::string> lines = missing_lines(kind, c.after);
    if (rebuilt)
        for (const std::string &line : missing_lines(kind, c.after))
            lines.push_back(line);
    EXPECT_TRUE(console_is(x, lines));
    EXPECT_EQ(h.rebuilds_asked(), rebuilds + int(rebuilt));
    EXPECT_EQ(kind.first_name(x), c.after.front());
    EXPECT_TRUE(plays(kind, x, c.after, 0));
    h.dsp(64, 44100);
    EXPECT_TRUE(console_is(x, missing_lines(kind, c.after)));
    EXPECT_TRUE(plays(kind, x, c.after, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SetNames,
    ::testing::Combine(::testing::ValuesIn(kinds), ::testing::ValuesIn(set_cases)),
    [](const ::testing::TestParamInfo<std::tuple<object_kind, set_case>> &info) {
        return kind_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).what;
    });

}  // namespace

// Cross-target vectors: a fixed set of renderings through both plug-ins,
// compared bit for bit with the output recorded from the Linux x86-64 build
// (tests/golden/vectors.inc, and vectors64.inc for the double-precision
// files, built as golden_vectors_test64). Every target must reproduce them
// exactly.
//
// To record again (after a deliberate change of output), from the source
// directory with a Linux x86-64 build in build/:
//   HOLDLERP_GOLDEN_RECORD=$PWD/tests/golden/vectors.inc build/golden_vectors_test
//   HOLDLERP_GOLDEN_RECORD=$PWD/tests/golden/vectors64.inc build/golden_vectors_test64
// then rebuild. Recording rewrites the file and skips the comparison.
//
// Tables and inputs are made with integer hashing and single float
// operations only, so that they are the same bits on every target.
//
// On a host with multichannel signals the recorded cases are played once
// more side by side, each in its own channel of one object with its own
// table: every channel must reproduce its recording, which needs nothing
// recorded anew.

#include "float_bits.hpp"
#include "host/test_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

using testhost::bits;
using testhost::host;
using testhost::sample_bits;

// Each output sample as its bit pattern in hex: 8 digits for single
// precision, 16 for double.
constexpr size_t digits = 2 * sizeof(t_sample);

struct recorded_case {
    const char *name;
    const char *hex;  // `digits` hex digits per output sample
};

const recorded_case recorded[] = {
#if PD_FLOATSIZE == 64
#include "golden/vectors64.inc"
#else
#include "golden/vectors.inc"
#endif
    {nullptr, nullptr},
};

// A value in [0, 1) with 24 random bits, from a stateless integer hash.
float unit(std::uint32_t n)
{
    n ^= n >> 16;
    n *= 0x7feb352du;
    n ^= n >> 15;
    n *= 0x846ca68bu;
    n ^= n >> 16;
    return float(n >> 8) * (1.0f / 16777216.0f);
}

float between(std::uint32_t n, float lo, float hi)
{
    return lo + (hi - lo) * unit(n);
}

// A signal inlet's input: a scalar leaves the inlet unconnected, as a float
// sent to it would; the other kinds are connected and vary per sample.
struct input {
    enum kind_t { scalar, noise, ramp, cycle } kind;
    float a = 0;  // scalar value; noise low end; ramp start
    float b = 0;  // noise high end; ramp step per sample
    std::vector<float> values = {};

    float at(int i, std::uint32_t salt) const
    {
        switch (kind) {
        case scalar: return a;
        case noise: return between(std::uint32_t(i) * 2u + salt, a, b);
        case ramp: return a + b * float(i);
        case cycle: return values[size_t(i) % values.size()];
        }
        return 0;
    }
};

bool operator==(const input &x, const input &y)
{
    return x.kind == y.kind && bits(x.a) == bits(y.a) && bits(x.b) == bits(y.b) &&
           x.values.size() == y.values.size() &&
           std::equal(x.values.begin(), x.values.end(), y.values.begin(),
                      [](float p, float q) { return bits(p) == bits(q); });
}

input scalar(float v)
{
    return {input::scalar, v};
}
input noise(float lo, float hi)
{
    return {input::noise, lo, hi};
}
input ramp(float start, float step)
{
    return {input::ramp, start, step};
}
input cycle(std::initializer_list<float> v)
{
    return {input::cycle, 0, 0, v};
}

enum class table_kind { smooth, noise, ramp };

// Tables of N + 3 points hold one period in elements 1 to N with wrapped
// neighbours around it, so that the oscillator loops seamlessly; the reader
// just sees a curve.
void fill_table(t_word *w, int points, table_kind kind)
{
    const int period = points > 3 ? points - 3 : 1;
    for (int k = 0; k < points; k++) {
        const int pos = ((k - 1) % period + period) % period;
        const float x = float(pos) / float(period);
        float y = 0;
        switch (kind) {
        case table_kind::smooth:  // a parabolic sine
            y = x < 0.5f ? 16.0f * x * (0.5f - x) : -16.0f * (x - 0.5f) * (1.0f - x);
            break;
        case table_kind::noise: y = between(std::uint32_t(k) + 0x9e3779b9u, -1.0f, 1.0f); break;
        case table_kind::ramp: y = float(k) * 0.25f - 1.0f; break;
        }
        w[k].w_float = y;
    }
}

struct golden_case {
    const char *name;
    const char *class_name;
    table_kind table;
    int points;
    input main;  // frequency or index
    input hold;
    std::optional<float> third = {};  // phase or onset before the first block
    int later_block = -1;             // a block before which `later` is sent
    float later = 0;                  // to the third inlet
    float sample_rate = 44100;
    int block = 64;
    int blocks = 4;
};

constexpr float inf = std::numeric_limits<float>::infinity();
const float quiet_nan = std::bit_cast<float>(std::uint32_t{0x7fc00000});
const float signalling_nan = std::bit_cast<float>(std::uint32_t{0x7fa00001});
const float payload_nan = std::bit_cast<float>(std::uint32_t{0xffc12345});

// A frequency of 440 Hz with one special value in every 100 samples: a NaN
// stops the oscillator at element 1 for the rest of its block, and the next
// block starts again from phase 0.
input every_hundredth(float special)
{
    input c{input::cycle, 0, 0, std::vector<float>(100, 440.0f)};
    c.values[37] = special;
    return c;
}

const golden_case cases[] = {
    // Oscillator.
    {"cyclerp smooth 1027 at 440 Hz, linear", "cyclerp~", table_kind::smooth, 1027, scalar(440),
     scalar(0)},
    {"cyclerp smooth 1027 at 440 Hz, hold 0.3", "cyclerp~", table_kind::smooth, 1027, scalar(440),
     scalar(0.3f)},
    {"cyclerp noise 515 at 5000 Hz, hold 1 (staircase)", "cyclerp~", table_kind::noise, 515,
     scalar(5000), scalar(1)},
    {"cyclerp noise 515 at 5000 Hz, hold 1.5", "cyclerp~", table_kind::noise, 515, scalar(5000),
     scalar(1.5f)},
    {"cyclerp noise 515 at 5000 Hz, hold -0.5", "cyclerp~", table_kind::noise, 515, scalar(5000),
     scalar(-0.5f)},
    {"cyclerp noise 515, per-sample frequency and hold", "cyclerp~", table_kind::noise, 515,
     noise(-3000, 3000), noise(-0.25f, 1.25f), std::nullopt, -1, 0, 48000},
    {"cyclerp ramp 7 at 1000 Hz, phase 0.25 then -0.3", "cyclerp~", table_kind::ramp, 7,
     scalar(1000), scalar(0.5f), 0.25f, 2, -0.3f, 8000},
    {"cyclerp noise 515 above the sample rate", "cyclerp~", table_kind::noise, 515, scalar(70000),
     scalar(0.25f)},
    {"cyclerp smooth 1027 backwards from phase 7.75", "cyclerp~", table_kind::smooth, 1027,
     scalar(-220.5f), scalar(0.125f), 7.75f},
    {"cyclerp noise 515 at rest, phase 0.6, per-sample hold", "cyclerp~", table_kind::noise, 515,
     scalar(0), noise(-0.5f, 1.5f), 0.6f},
    {"cyclerp smooth 1027 sweep in one-sample blocks", "cyclerp~", table_kind::smooth, 1027,
     ramp(0, 8), scalar(0.2f), std::nullopt, -1, 0, 44100, 1, 256},
    {"cyclerp noise 515 in 17-sample blocks at 32768 Hz", "cyclerp~", table_kind::noise, 515,
     scalar(1234.5f), noise(0, 1), std::nullopt, -1, 0, 32768, 17, 15},
    {"cyclerp smooth 1027 over 16 blocks, hold 0.5", "cyclerp~", table_kind::smooth, 1027,
     scalar(3000.3f), scalar(0.5f), std::nullopt, -1, 0, 44100, 64, 16},
    {"cyclerp noise 515, a signalling NaN frequency", "cyclerp~", table_kind::noise, 515,
     every_hundredth(signalling_nan), scalar(0.25f), 0.3f},
    {"cyclerp noise 515, a NaN frequency with a payload, per-sample hold", "cyclerp~",
     table_kind::noise, 515, every_hundredth(payload_nan), noise(-0.25f, 1.25f), 0.3f},
    {"cyclerp noise 515, quiet NaN and infinite frequencies", "cyclerp~", table_kind::noise, 515,
     cycle({440, 440, quiet_nan, 440, -inf, 440, 440, inf, -inf, 440, 300, 200, 100}), scalar(0),
     0.7f, -1, 0, 44100, 13, 8},
    {"cyclerp noise 515, infinite frequencies in 64-sample blocks", "cyclerp~", table_kind::noise,
     515, every_hundredth(inf), noise(0, 1), 0.1f},
    // Reader.
    {"seeklerp noise 10, indices inside and outside", "seeklerp~", table_kind::noise, 10,
     noise(-5, 15), scalar(0)},
    {"seeklerp noise 10, indices inside and outside, per-sample hold", "seeklerp~",
     table_kind::noise, 10, noise(-5, 15), noise(-0.25f, 1.25f)},
    {"seeklerp noise 10, index sweep on exact fractions, hold 0.5", "seeklerp~", table_kind::noise,
     10, ramp(-2, 0.0625f), scalar(0.5f)},
    {"seeklerp noise 2000, onset 1000.25 then -3", "seeklerp~", table_kind::noise, 2000,
     noise(-1, 1), scalar(0.25f), 1000.25f, 2, -3},
    {"seeklerp noise 515, huge and infinite indices", "seeklerp~", table_kind::noise, 515,
     cycle({1e10f, -1e10f, inf, -inf, 3.5f, 2147483648.0f, -2147483648.0f, 7.999999f, 511.5f,
            512.0f, 513.0f}),
     scalar(0)},
    {"seeklerp ramp 3 (one interval)", "seeklerp~", table_kind::ramp, 3, noise(-2, 4),
     noise(-0.25f, 1.25f)},
    {"seeklerp smooth 515, constant index 4.75 on onset 0.5, per-sample hold", "seeklerp~",
     table_kind::smooth, 515, scalar(4.75f), noise(-0.5f, 1.5f), 0.5f},
    {"seeklerp ramp 515 in one-sample blocks", "seeklerp~", table_kind::ramp, 515,
     ramp(0.5f, 2.03125f), scalar(0.75f), 1.0f, 100, 0.0f, 44100, 1, 256},
};

std::vector<t_sample> render(host &h, const golden_case &c)
{
    h.reset();
    fill_table(h.make_array("golden", c.points), c.points, c.table);
    const bool hold_scalar = c.hold.kind == input::scalar;
    t_object *x = h.create(c.class_name, "golden",
                           hold_scalar ? std::optional<float>(c.hold.a) : std::nullopt);
    const bool main_scalar = c.main.kind == input::scalar;
    if (main_scalar)
        h.send_float(x, 0, c.main.a);
    else
        h.connect(x, 0);
    if (!hold_scalar)
        h.connect(x, 1);
    if (c.third)
        h.send_float(x, 2, *c.third);
    h.dsp(c.block, c.sample_rate);

    std::vector<t_sample> out;
    for (int b = 0; b < c.blocks; b++) {
        if (b == c.later_block)
            h.send_float(x, 2, c.later);
        for (int i = 0; i < c.block; i++) {
            const int n = b * c.block + i;
            if (!main_scalar)
                h.input(x, 0)[size_t(i)] = c.main.at(n, 0x1234u);
            if (!hold_scalar)
                h.input(x, 1)[size_t(i)] = c.hold.at(n, 0xabcd0000u);
        }
        h.run();
        for (t_sample v : h.output(x))
            out.push_back(v);
    }
    return out;
}

std::string hex_of(t_sample v)
{
    char text[17];
    std::snprintf(text, sizeof text, "%0*llx", int(digits),
                  static_cast<unsigned long long>(std::bit_cast<sample_bits>(v)));
    return text;
}

t_sample sample_of(const std::string &hex)
{
    return std::bit_cast<t_sample>(sample_bits(std::strtoull(hex.c_str(), nullptr, 16)));
}

void record(const char *path, const std::vector<std::vector<t_sample>> &outputs)
{
    std::FILE *f = std::fopen(path, "w");
    ASSERT_NE(f, nullptr) << "cannot write " << path;
    std::fputs(sizeof(t_sample) == 4
                   ? "// Output of every case in golden_vectors_test.cpp, recorded from the Linux\n"
                     "// x86-64 build: the case name, then each sample's bit pattern as 8 hex\n"
                     "// digits. Written by the test itself (see there); do not edit.\n"
                   : "// Output of every case in golden_vectors_test.cpp, recorded from the Linux\n"
                     "// x86-64 build for double-precision hosts: the case name, then each\n"
                     "// sample's bit pattern as 16 hex digits. Written by the test itself (see\n"
                     "// there); do not edit.\n",
               f);
    // Lines of 64 digits, as many samples as fit.
    const size_t per_line = 64 / digits;
    for (size_t k = 0; k < outputs.size(); k++) {
        std::fprintf(f, "{\"%s\",\n", cases[k].name);
        const auto &o = outputs[k];
        for (size_t i = 0; i < o.size(); i += per_line) {
            std::fprintf(f, " \"");
            for (size_t j = i; j < i + per_line && j < o.size(); j++)
                std::fprintf(f, "%s", hex_of(o[j]).c_str());
            std::fprintf(f, "\"%s\n", i + per_line < o.size() ? "" : "},");
        }
    }
    std::fclose(f);
}

const recorded_case *recording_of(const std::string &name)
{
    for (const recorded_case *r = recorded; r->name; r++)
        if (r->name == name)
            return r;
    return nullptr;
}

::testing::AssertionResult matches_recording(const std::string &name,
                                             const std::vector<t_sample> &got)
{
    const recorded_case *r = recording_of(name);
    if (!r)
        return ::testing::AssertionFailure() << name << ": nothing recorded";
    const std::string want = r->hex;
    if (want.size() != got.size() * digits)
        return ::testing::AssertionFailure()
               << name << ": " << got.size() << " samples, recorded " << want.size() / digits;
    int wrong = 0;
    size_t first = 0;
    for (size_t i = 0; i < got.size(); i++) {
        if (hex_of(got[i]) != want.substr(i * digits, digits) && wrong++ == 0)
            first = i;
    }
    if (!wrong)
        return ::testing::AssertionSuccess();
    const std::string w = want.substr(first * digits, digits);
    return ::testing::AssertionFailure()
           << name << ": " << wrong << " of " << got.size() << " samples differ; first at sample "
           << first << ": got " << hex_of(got[first]) << " (" << got[first] << "), recorded " << w
           << " (" << sample_of(w) << ")";
}

TEST(GoldenVectors, every_case_renders_the_bits_recorded_on_x86_64_linux)
{
    if (const std::string why = host::forced_kernel_unavailable(); !why.empty())
        GTEST_SKIP() << why;
    host &h = host::get();
    h.load_class("cyclerp~");
    h.load_class("seeklerp~");

    std::vector<std::vector<t_sample>> outputs;
    for (const golden_case &c : cases) {
        outputs.push_back(render(h, c));
        // A binding failure would record silence and prove nothing.
        EXPECT_TRUE(h.errors().empty()) << c.name << ": " << h.errors().front().text;
    }

    if (const char *path = std::getenv("HOLDLERP_GOLDEN_RECORD")) {
        record(path, outputs);
        GTEST_SKIP() << "recorded " << std::size(cases) << " cases to " << path;
    }

    const size_t recorded_count = std::size(recorded) - 1;
    EXPECT_EQ(recorded_count, std::size(cases)) << "cases were added or removed: record again";
    for (size_t k = 0; k < std::size(cases); k++)
        EXPECT_TRUE(matches_recording(cases[k].name, outputs[k]));
}

// ---------------------------------------------------------------------------
// The recorded cases as the channels of one multichannel object.
// ---------------------------------------------------------------------------

// One object whose output channel c plays the recorded case channels[c] on
// a table of its own. Inlet k carries a signal of inputs[k] channels, its
// channel j the input of case j; output channel c reads channel c mod
// inputs[k], so that case's input must be the same as case c's. The cases
// share the class, block, sample rate and third-inlet floats (one phase or
// onset serves every channel).
struct channel_case {
    const char *name;
    std::vector<const char *> channels;
    int inputs[2];
    int shared = -1;  // the inlet whose buffer the output takes over
};

const channel_case channel_cases[] = {
    {"oscillators_on_tables_of_1027_and_515_points",
     {"cyclerp smooth 1027 at 440 Hz, linear", "cyclerp noise 515 at 5000 Hz, hold 1 (staircase)",
      "cyclerp smooth 1027 at 440 Hz, hold 0.3", "cyclerp noise 515 at 5000 Hz, hold 1.5",
      "cyclerp noise 515 at 5000 Hz, hold -0.5", "cyclerp noise 515 above the sample rate",
      "cyclerp smooth 1027 over 16 blocks, hold 0.5"},
     {7, 7}},
    // 3 channels of 64 round up to the 256 samples of 4 channels: the host
    // hands the frequency signal's buffer to the output, and channel 3
    // reads frequency channel 0.
    {"four_oscillators_on_a_three_channel_frequency_that_shares_the_output",
     {"cyclerp smooth 1027 at 440 Hz, linear", "cyclerp noise 515 at 5000 Hz, hold 1 (staircase)",
      "cyclerp noise 515 at 5000 Hz, hold 1.5", "cyclerp smooth 1027 at 440 Hz, hold 0.3"},
     {3, 4},
     0},
    {"oscillators_with_nan_frequencies_from_one_phase_float",
     {"cyclerp noise 515, a signalling NaN frequency",
      "cyclerp noise 515, a NaN frequency with a payload, per-sample hold"},
     {2, 2}},
    // 5 channels round up to the 512 samples of 8.
    {"eight_readers_on_a_five_channel_index_that_shares_the_output",
     {"seeklerp noise 10, indices inside and outside",
      "seeklerp noise 10, indices inside and outside, per-sample hold",
      "seeklerp noise 10, index sweep on exact fractions, hold 0.5",
      "seeklerp noise 515, huge and infinite indices", "seeklerp ramp 3 (one interval)",
      "seeklerp noise 10, indices inside and outside, per-sample hold",
      "seeklerp noise 10, indices inside and outside",
      "seeklerp noise 10, index sweep on exact fractions, hold 0.5"},
     {5, 8},
     0},
    // An output of one channel on a hold signal of one channel.
    {"one_reader_whose_hold_signal_shares_the_output",
     {"seeklerp ramp 3 (one interval)"},
     {1, 1},
     1},
};

void PrintTo(const channel_case &c, std::ostream *os)
{
    *os << c.name;
}

const golden_case &case_named(const std::string &name)
{
    for (const golden_case &c : cases)
        if (c.name == name)
            return c;
    ADD_FAILURE() << "no case " << name;
    return cases[0];
}

struct GoldenChannels : ::testing::TestWithParam<channel_case> {
    host &h = host::get();
    std::vector<const golden_case *> plays;

    void SetUp() override
    {
        if (!host::multichannel())
            GTEST_SKIP() << "the host stands for Pd 0.53, which has no multichannel signals";
        if (const std::string why = host::forced_kernel_unavailable(); !why.empty())
            GTEST_SKIP() << why;
        h.load_class("cyclerp~");
        h.load_class("seeklerp~");
        h.reset();
        for (const char *name : GetParam().channels)
            plays.push_back(&case_named(name));
    }

    const input &input_of(const golden_case &c, int inlet) { return inlet ? c.hold : c.main; }

    // The cases must fit one object, else the test proves nothing.
    ::testing::AssertionResult fit_one_object()
    {
        const golden_case &first = *plays.front();
        for (size_t k = 0; k < plays.size(); k++) {
            const golden_case &c = *plays[k];
            if (std::string(c.class_name) != first.class_name || c.block != first.block ||
                c.sample_rate != first.sample_rate || c.third != first.third ||
                c.later_block != first.later_block || bits(c.later) != bits(first.later))
                return ::testing::AssertionFailure() << c.name << " differs from " << first.name;
            for (int inlet = 0; inlet < 2; inlet++) {
                const int read = int(k) % GetParam().inputs[inlet];
                if (!(input_of(c, inlet) == input_of(*plays[size_t(read)], inlet)))
                    return ::testing::AssertionFailure()
                           << c.name << " in channel " << k << " reads inlet " << inlet
                           << " channel " << read << ", the input of " << plays[size_t(read)]->name;
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_P(GoldenChannels, every_channel_renders_the_bits_recorded_for_its_case)
{
    const channel_case &mc = GetParam();
    ASSERT_TRUE(fit_one_object());
    const golden_case &first = *plays.front();
    const int channels = int(plays.size());
    std::vector<t_atom> names;
    int blocks = 0;
    for (int c = 0; c < channels; c++) {
        const std::string name = "golden" + std::to_string(c);
        fill_table(h.make_array(name, plays[size_t(c)]->points), plays[size_t(c)]->points,
                   plays[size_t(c)]->table);
        names.push_back(testhost::symbol_atom(name));
        blocks = std::max(blocks, plays[size_t(c)]->blocks);
    }
    t_object *x = h.create_from(first.class_name, names);
    ASSERT_NE(x, nullptr);
    for (int inlet = 0; inlet < 2; inlet++)
        h.connect_channels(x, inlet, mc.inputs[inlet]);
    if (mc.shared >= 0)
        h.share_output(x, mc.shared);
    if (first.third)
        h.send_float(x, 2, *first.third);
    const int n = first.block;
    h.dsp(n, first.sample_rate);
    ASSERT_EQ(h.output_channels(x), channels);
    EXPECT_TRUE(h.errors().empty()) << h.errors().front().text;

    constexpr std::uint32_t salt[2] = {0x1234u, 0xabcd0000u};
    std::vector<std::vector<t_sample>> got(static_cast<size_t>(channels));
    for (int b = 0; b < blocks; b++) {
        if (b == first.later_block)
            h.send_float(x, 2, first.later);
        for (int inlet = 0; inlet < 2; inlet++) {
            auto in = h.input(x, inlet);
            for (int j = 0; j < mc.inputs[inlet]; j++)
                for (int i = 0; i < n; i++)
                    in[size_t(j * n + i)] =
                        input_of(*plays[size_t(j)], inlet).at(b * n + i, salt[inlet]);
        }
        h.run();
        auto out = h.output(x);
        for (int c = 0; c < channels; c++)
            if (b < plays[size_t(c)]->blocks)
                got[size_t(c)].insert(got[size_t(c)].end(), out.begin() + c * n,
                                      out.begin() + (c + 1) * n);
    }
    for (int c = 0; c < channels; c++)
        EXPECT_TRUE(matches_recording(plays[size_t(c)]->name, got[size_t(c)])) << "channel " << c;
}

// ---------------------------------------------------------------------------
// The recordings hold no case whose bits depend on the floating-point mode.
// ---------------------------------------------------------------------------

// With HOLDLERP_TEST_FLUSH_SUBNORMALS set, every test runs with subnormal
// operands and results flushed to zero, the mode every Linux Pd seen runs
// in (its start-up code sets it); the recorded bits must come out all the
// same. Without it, the tests run in the IEEE mode the program starts in.
bool flush_asked()
{
    return std::getenv("HOLDLERP_TEST_FLUSH_SUBNORMALS") != nullptr;
}

void flush_subnormals_to_zero()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(_mm_getcsr() | 0x8040u);  // FTZ and DAZ
#elif defined(__aarch64__)
    std::uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr | (std::uint64_t{1} << 24)));  // FZ
#elif defined(__arm__)
    std::uint32_t fpscr;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(fpscr));
    __asm__ volatile("vmsr fpscr, %0" : : "r"(fpscr | (std::uint32_t{1} << 24)));  // FZ
#endif
}

struct flush_environment : ::testing::Environment {
    void SetUp() override
    {
        if (flush_asked())
            flush_subnormals_to_zero();
    }
};
[[maybe_unused]] ::testing::Environment *const flush =
    ::testing::AddGlobalTestEnvironment(new flush_environment);

// A run that asks for the mode but does not get it would prove nothing.
TEST(GoldenVectors, runs_in_the_floating_point_mode_asked_for)
{
    volatile float tiny = std::numeric_limits<float>::denorm_min();
    volatile float one = 1.0f;
    const float product = tiny * one;
    if (flush_asked())
        EXPECT_EQ(bits(product), 0u) << "subnormals are not flushed to zero";
    else
        EXPECT_EQ(bits(product), 1u) << "subnormals are flushed to zero without being asked";
}

INSTANTIATE_TEST_SUITE_P(RecordedCases, GoldenChannels, ::testing::ValuesIn(channel_cases),
                         [](const ::testing::TestParamInfo<channel_case> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace

// The oscillator: what it plays, where its phase goes, how it takes a new
// table, shared buffers, bad input, and a plain formulation of the phase
// accumulator compared bit for bit with the plug-in.

#include "float_bits.hpp"
#include "host/test_host.hpp"
#include "records.hpp"
#include "reference_perform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using testhost::bits;
using testhost::host;
using testhost::inf;
using testhost::nan;

// Each test starts from a reset host with cyclerp~ loaded. The tables built here hold N playable
// points plus 3, where N is the period. Playback runs from element 1, so a phase p in cycles
// stands for element p * N + 1.
struct Cyclerp : ::testing::Test {
    host &h = host::get();
    void SetUp() override
    {
        h.load_class("cyclerp~");
        h.reset();
    }

    // N + 3 points, element i holding i: an output names its position.
    t_word *make_ramp(const std::string &name, int period, float offset = 0)
    {
        // Interpolation from the last playable point, element N, also reads element N + 1, which
        // is why a table must be longer than its period.
        t_word *w = h.make_array(name, period + 3);
        for (int i = 0; i < period + 3; i++)
            w[i].w_float = offset + float(i);
        return w;
    }

    // The fixed seed gives a build the same table on each run. The points past the period get
    // random values of their own rather than wrapped copies, so a read of the wrong neighbour
    // changes the output.
    t_word *make_noise(const std::string &name, int period, unsigned seed)
    {
        t_word *w = h.make_array(name, period + 3);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (int i = 0; i < period + 3; i++)
            w[i].w_float = value(rng);
        return w;
    }

    // This refers to the live object's own state. A phase written through it keeps all the bits of
    // a double, which a float sent to the third inlet cannot carry.
    static cyclerp_record &rec(t_object *x) { return testhost::record<cyclerp_record>(x); }

    // A NaN fails both comparisons, so this also rejects a phase that is not a number.
    static bool phase_in_cycle(t_object *x)
    {
        const double p = rec(x).phase;
        return p >= 0.0 && p < 1.0;
    }
};

TEST_F(Cyclerp, plays_a_515_point_table_one_point_per_sample)
{
    // 515 points are a period of 512 plus 3. At 64 Hz and a sample rate of 32768 the step is 512 *
    // 64 / 32768 = 1 point, so the outputs are whole numbers and can be compared exactly.
    t_word *w = h.make_array("t", 515);
    for (int i = 0; i < 515; i++)
        w[i].w_float = float(i);
    t_object *x = h.create("cyclerp~", "t");
    h.send_float(x, 0, 64);
    h.dsp(64, 32768);
    // 20 blocks are 1280 samples, two and a half cycles. Sample 511 gives 512 and sample 512 gives
    // 1 again, which covers wraps at a block boundary.
    for (int block = 0; block < 20; block++) {
        h.run();
        auto out = h.output(x);
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(out[size_t(i)], float((block * 64 + i) % 512 + 1)) << block << " " << i;
    }
}

TEST_F(Cyclerp, a_new_object_starts_with_the_default_state)
{
    // The array t does not exist here, as SetUp has just reset the host, so the object has a name
    // but no words. The float is the creation hold of 0.5; cached_hold and ramp_scale still show 0
    // and 1 at this point.
    t_object *x = h.create("cyclerp~", "t", 0.5f);
    // A reference, not a copy, so the checks after dsp and send_float below see the updated
    // fields.
    const cyclerp_record &r = rec(x);
    EXPECT_STREQ(r.array_name->s_name, "t");
    EXPECT_EQ(r.words, nullptr);
    EXPECT_EQ(r.main_scalar, 0.0f);
    EXPECT_EQ(r.inv_sample_rate, 0.0f);
    EXPECT_EQ(r.period_points, 512.0f);
    EXPECT_EQ(r.inv_period_points, 0.001953125f);
    EXPECT_EQ(r.cached_hold, 0.0f);
    EXPECT_EQ(r.ramp_scale, 1.0f);
    EXPECT_EQ(bits(r.phase), bits(0.0));

    h.dsp(64, 44100);
    // The expected value is the same single division in t_float, so exact equality holds without a
    // tolerance.
    EXPECT_EQ(r.inv_sample_rate, t_float(1) / t_float(44100));
    h.send_float(x, 0, 440);
    EXPECT_EQ(r.main_scalar, 440.0f);
}

TEST_F(Cyclerp, a_negative_frequency_plays_the_table_backwards)
{
    make_ramp("t", 512);
    t_object *x = h.create("cyclerp~", "t");
    // A step of -1 point per sample: the first sample is still element 1, the second jumps back to
    // element 512, and sample 511 reaches element 2.
    h.send_float(x, 0, -64);
    h.dsp(64, 32768);
    for (int block = 0; block < 20; block++) {
        h.run();
        auto out = h.output(x);
        for (int i = 0; i < 64; i++) {
            const int s = block * 64 + i;
            ASSERT_EQ(out[size_t(i)], float((512 - s % 512) % 512 + 1)) << s;
        }
        // The position in points after the block: 512 - 64 = 448 after the first one, a phase of
        // 0.875. The outer modulo turns 512 into 0 after the eighth block, since a phase of 1 is
        // outside the cycle.
        const int end = (512 - (block + 1) * 64 % 512) % 512;
        ASSERT_EQ(rec(x).phase, end / 512.0) << block;
        ASSERT_TRUE(phase_in_cycle(x));
    }
}

// ---------------------------------------------------------------------------
// A float on the third inlet sets the phase the next block starts from.
// One point per sample (64 Hz at 32768 Hz on 512 points).
// ---------------------------------------------------------------------------

struct phase_case {
    float phase;
    int first;     // element the next block starts on
    double after;  // phase after that block
};

const phase_case phase_cases[] = {
    {0.0f, 1, 0.125},     {0.5f, 257, 0.625},
    {0.75f, 385, 0.875},  {0.875f, 449, 0.0},  // ends exactly on a whole cycle: 0, never 1
    {1.25f, 129, 0.375},  {-0.5f, 257, 0.625},
    {-1.25f, 385, 0.875}, {7.0f, 1, 0.125},
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe a failing
// parameter, which it would otherwise print as raw bytes.
void PrintTo(const phase_case &c, std::ostream *os)
{
    *os << "phase " << c.phase;
}

// Cyclerp already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
struct CyclerpPhase : Cyclerp, ::testing::WithParamInterface<phase_case> {};

TEST_P(CyclerpPhase, a_phase_float_sets_where_the_next_block_starts)
{
    const phase_case &c = GetParam();
    make_ramp("t", 512);
    t_object *x = h.create("cyclerp~", "t");
    h.send_float(x, 0, 64);
    h.dsp(64, 32768);
    // Three blocks leave the phase at 192 / 512 = 0.375, which is none of the phases sent below,
    // so a float that had no effect would show.
    for (int block = 0; block < 3; block++)
        h.run();
    h.send_float(x, 2, c.phase);
    EXPECT_EQ(bits(rec(x).phase), bits(double(c.phase)));  // wrapped only by a block
    for (int block = 0; block < 2; block++) {
        h.run();
        auto out = h.output(x);
        for (int i = 0; i < 64; i++) {
            // Continues the count over both blocks and wraps it into 1 to 512. With first at 449
            // the first block ends on element 512 and the second starts on (448 + 64) % 512 + 1 =
            // 1.
            const int element = (c.first - 1 + block * 64 + i) % 512 + 1;
            ASSERT_EQ(out[size_t(i)], float(element)) << block << " " << i;
        }
        if (block == 0)
            EXPECT_EQ(rec(x).phase, c.after);
        EXPECT_TRUE(phase_in_cycle(x));
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, CyclerpPhase, ::testing::ValuesIn(phase_cases));

// ---------------------------------------------------------------------------
// Frequency 0: the position stands still, but the block-end wrap still
// brings the phase into one cycle and onto a whole number of 2^-32 cycles.
// ---------------------------------------------------------------------------

struct still_case {
    const char *what;
    double phase;
    bool through_ft1;  // else written into the record: ft1 carries a float
    double after;
    // The ramp's value at the wrapped phase, phase * 512 + 1: for 0.3 that is 153.6 + 1 = 154.6.
    float output;
};

const still_case still_cases[] = {
    {"zero", 0.0, true, 0.0, 1},
    {"one and a quarter", 1.25, true, 0.25, 129},
    {"minus a quarter", -0.25, true, 0.75, 385},
    {"three and a half", 3.5, true, 0.5, 257},
    // 0.3 (double) is 1288490188.8 units of 2^-32: it rounds up by 0.2 unit.
    {"point three", 0.3, false, 1288490189.0 * 0x1p-32, 154.6f},
    // 0.001f is 4294967.5 units: the tie goes to the even neighbour.
    {"a thousandth", double(0.001f), true, 4294968.0 * 0x1p-32, 1.512f},
};

void PrintTo(const still_case &c, std::ostream *os)
{
    *os << c.what;
}

struct CyclerpStill : Cyclerp, ::testing::WithParamInterface<still_case> {};

TEST_P(CyclerpStill, at_zero_frequency_the_output_is_constant_and_the_phase_settles)
{
    const still_case &c = GetParam();
    make_ramp("t", 512);
    t_object *x = h.create("cyclerp~", "t");
    // No frequency is sent, so it keeps its initial 0 and a phase can change only through the wrap
    // at the end of a block.
    h.dsp(64, 32768);
    if (c.through_ft1)
        h.send_float(x, 2, float(c.phase));
    else
        rec(x).phase = c.phase;
    h.run();
    EXPECT_EQ(bits(rec(x).phase), bits(c.after));
    const t_sample first = h.output(x)[0];
    // Values such as 154.6 are not exact in binary, so this check allows a few units in the last
    // place; the checks between samples stay bitwise.
    EXPECT_FLOAT_EQ(float(first), c.output);
    for (t_sample s : h.output(x))
        ASSERT_EQ(bits(s), bits(first));
    // The first block plays the phase as given, later ones the phase rounded
    // to 2^-32 of a cycle: single-precision samples cannot tell the two apart.
    h.run();
    const t_sample settled = h.output(x)[0];
    // A double-precision sample can show the difference between the given and the rounded phase,
    // so the two blocks are compared only where samples are floats.
    if (sizeof(t_sample) == sizeof(float))
        EXPECT_EQ(bits(settled), bits(first));
    for (int block = 0; block < 5; block++) {
        for (t_sample s : h.output(x))
            ASSERT_EQ(bits(s), bits(settled));
        ASSERT_EQ(bits(rec(x).phase), bits(c.after));
        h.run();
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, CyclerpStill, ::testing::ValuesIn(still_cases),
                         [](const ::testing::TestParamInfo<still_case> &info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name and needs each to be unique, so the descriptions must stay
                             // distinct and free of other punctuation.
                             std::string name = info.param.what;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// ---------------------------------------------------------------------------
// Tables.
// ---------------------------------------------------------------------------

struct unusable_case {
    const char *what;
    const char *name;
};

// 512 points would leave a period of 509, while the tables that do get bound in these tests have a
// power of two plus 3 points.
const unusable_case unusable_cases[] = {
    {"no array of that name", "ghost"},
    {"a 512 point array", "short"},
    {"an array without plain floats", "junk"},
    {"the empty name", ""},
};

TEST_F(Cyclerp, without_a_usable_table_the_output_is_silent_and_the_phase_waits)
{
    for (const unusable_case &c : unusable_cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, so each case has to reset the host and build its own
        // tables and objects.
        h.reset();
        make_ramp("t", 512);
        h.make_array("short", 512);
        h.make_bad_array("junk");
        t_object *x = h.create("cyclerp~", "t");
        // This one stays bound to t throughout and serves as the reference once x is bound again.
        t_object *fresh = h.create("cyclerp~", "t");
        for (t_object *o : {x, fresh})
            h.send_float(o, 0, 64);
        h.dsp(64, 32768);
        h.run();

        // 0.7 is no whole number of 2^-32 cycles, so a wrap would show.
        rec(x).phase = 0.7;
        // The table is taken away while the object is running, after a block that played normally.
        h.set(x, c.name);
        for (int block = 0; block < 3; block++) {
            h.run();
            // The bit comparison asks for positive zero: a sample of -0 fails.
            for (t_sample s : h.output(x))
                ASSERT_EQ(bits(s), bits(0.0f));
            ASSERT_EQ(bits(rec(x).phase), bits(0.7));
        }

        // Bound again, it starts from that phase like an object that was
        // never silenced.
        h.set(x, "t");
        // The reference kept moving during the silent blocks, so it is put back to the phase x
        // should have kept.
        rec(fresh).phase = 0.7;
        for (int block = 0; block < 2; block++) {
            h.run();
            auto a = h.output(x), b = h.output(fresh);
            for (size_t i = 0; i < a.size(); i++)
                ASSERT_EQ(bits(a[i]), bits(b[i])) << block << " " << i;
            ASSERT_EQ(bits(rec(x).phase), bits(rec(fresh).phase));
        }
    }
}

TEST_F(Cyclerp, a_set_to_a_table_of_another_size_keeps_the_phase_in_cycles)
{
    make_ramp("long", 512);
    // With the offset this table holds 1000 to 1066 and the long one 0 to 514, so an output shows
    // which table it came from.
    make_ramp("small", 64, 1000);
    t_object *x = h.create("cyclerp~", "long");
    h.send_float(x, 0, 64);  // one point per sample on 512 points
    h.dsp(64, 32768);
    h.run();
    ASSERT_EQ(rec(x).phase, 0.125);

    h.set(x, "small");
    // The new period is in the record as soon as the message is handled, before another block
    // runs.
    EXPECT_EQ(rec(x).period_points, 64.0f);
    EXPECT_EQ(rec(x).inv_period_points, 1.0f / 64);
    h.run();
    // 0.125 of 64 points is element 9; 64 Hz is now 1/8 point per sample.
    auto out = h.output(x);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(out[size_t(i)], 1009.0f + 0.125f * float(i)) << i;
    EXPECT_EQ(rec(x).phase, 0.25);

    // At 1/8 point per sample the block moved 8 of 64 points, another 0.125 cycle. The resulting
    // 0.25 is 128 points of the long table, hence element 129.
    h.set(x, "long");
    h.run();
    EXPECT_EQ(h.output(x)[0], 129.0f);
    EXPECT_EQ(rec(x).phase, 0.375);
}

// ---------------------------------------------------------------------------
// The host may give the outlet the buffer of an inlet.
// ---------------------------------------------------------------------------

TEST_F(Cyclerp, an_output_sharing_an_input_buffer_matches_separate_buffers)
{
    // Inlet 0 carries the frequency and inlet 1 the hold; each takes a turn at sharing its buffer
    // with the outlet.
    for (int shared : {0, 1}) {
        SCOPED_TRACE(shared);
        h.reset();
        make_noise("t", 512, 3);
        t_object *apart = h.create("cyclerp~", "t");
        t_object *inplace = h.create("cyclerp~", "t");
        h.connect(apart, 0);
        h.connect(apart, 1);
        // Only the inlet that keeps its own buffer is connected here; the other one is handled by
        // share_output.
        h.connect(inplace, 1 - shared);
        h.share_output(inplace, shared);
        h.dsp(64, 44100);

        std::mt19937 rng(5);
        std::uniform_real_distribution<float> freq(-3000.0f, 3000.0f), hold(-0.5f, 1.5f);
        for (int block = 0; block < 20; block++) {
            // Both inputs are written again before every run, because the previous block's output
            // has replaced whatever the shared buffer held.
            for (int i = 0; i < 64; i++) {
                const float f = freq(rng), hf = hold(rng);
                for (t_object *o : {apart, inplace}) {
                    h.input(o, 0)[size_t(i)] = f;
                    h.input(o, 1)[size_t(i)] = hf;
                }
            }
            h.run();
            auto a = h.output(apart), b = h.output(inplace);
            for (size_t i = 0; i < a.size(); i++)
                ASSERT_EQ(bits(a[i]), bits(b[i])) << block << " " << i;
            ASSERT_EQ(bits(rec(apart).phase), bits(rec(inplace).phase));
        }
    }
}

// ---------------------------------------------------------------------------
// The accumulator's bit tricks against a plain formulation.
// ---------------------------------------------------------------------------

// The oscillator without bit tricks: the position is a whole number of
// 2^-32 points, rounded to nearest with ties to even after every sum (what
// the accumulator's double does while |position| < 2^19 points), and the
// index, fraction and wrap come from floor and modulo on it.
struct plain_oscillator {
    int period;
    t_float inv_sample_rate;
    double phase = 0;

    // The grid for both quantities: positions are whole multiples of 2^-32 point, phases of 2^-32
    // cycle.
    static constexpr double unit = 0x1p-32;

    // base + x, rounded once to an integer, ties to an even result.
    static std::int64_t add_rounded(std::int64_t base, double x)
    {
        // With the whole part added as an integer, only the fraction decides the rounding. Base 3
        // plus 0.5 gives r = 3 at a tie, odd, so 4; base 3 plus -0.5 has a floor of -1, so r = 2,
        // even, and stays 2.
        const double whole = std::floor(x);
        std::int64_t r = base + std::int64_t(whole);
        const double half = whole + 0.5;
        if (x > half || (x == half && (r & 1) != 0))
            r++;
        return r;
    }

    void run(const t_word *tab, const t_sample *freq, const t_sample *hold, t_sample *out, int n)
    {
        // Points per Hz, kept in t_float. Computed in double it would carry low bits that a
        // single-precision product drops, and the bitwise comparison would fail.
        const t_float step = t_float(period) * inv_sample_rate;
        std::int64_t pos = add_rounded(0, double(period) * phase / unit);
        for (int i = 0; i < n; i++) {
            // Exact: below 2^19 points, a multiple of 2^-32 needs at most 51 bits and a double
            // holds 53.
            const double p = double(pos) * unit;
            const double whole = std::floor(p);
            const auto k = std::int64_t(whole);
            // The remainder takes the sign of k, so a period is added before the second modulo.
            // With a period of 512, k = -1 becomes 511 and reads elements 512 and 513; k = -512
            // becomes 0.
            const auto idx = size_t((k % period + period) % period);
            const t_sample frac = t_sample(p - whole);
            out[i] =
                reference::plain_blend(frac, hold[i], tab[idx + 1].w_float, tab[idx + 2].w_float);
            // The step is added after the sample is computed, so a frequency value first affects
            // the next sample.
            pos = add_rounded(pos, double(freq[i] * step) / unit);
        }
        // (p mod N)/N, to the nearest 2^-32 of a cycle.
        double cycle_units = std::fmod(std::nearbyint(double(pos) / period), 0x1p32);
        // fmod keeps the sign, so a quarter cycle below zero is lifted to 0.75. Rounding came
        // before the fmod, which turns a value that rounds up to a full 2^32 units into 0, not a
        // phase of 1.
        if (cycle_units < 0)
            cycle_units += 0x1p32;
        phase = cycle_units * unit;
    }
};

struct CyclerpPlain : Cyclerp, ::testing::WithParamInterface<int> {};

TEST_P(CyclerpPlain, the_accumulator_agrees_with_floor_and_modulo_bit_for_bit)
{
    const int period = GetParam();
    const t_word *tab = make_noise("t", period, unsigned(period));
    t_object *x = h.create("cyclerp~", "t");
    h.connect(x, 0);
    h.connect(x, 1);
    std::mt19937 rng(unsigned(period) * 31 + 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto pick = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
    // Spreads the draws evenly over the orders of magnitude; both bounds must be positive. A draw
    // of 0.5 between 1000 and 200000 gives about 14142.
    auto log_pick = [&](double lo, double hi) { return lo * std::pow(hi / lo, unit(rng)); };

    // Keeps the position within ±2^19 points, where both must agree.
    constexpr double reach = 0.9 * 0x1p19;
    // Limits a random phase to 2^17 points from zero: 4 cycles up to a period of 2^15, but only
    // half a cycle at 2^18.
    const double phase_reach = std::min(4.0, 0x1p17 / period);

    for (int block : {1, 3, 64, 256}) {
        const float sample_rate =
            rng() % 3 ? float(log_pick(1000, 200000)) : (rng() & 1 ? 44100.0f : 48000.0f);
        h.dsp(block, sample_rate);
        // Starts from the phase the object has now, so the comparison carries on across a change
        // of block size and sample rate.
        plain_oscillator plain{period, t_float(1) / t_float(sample_rate), rec(x).phase};
        std::vector<t_sample> freq(static_cast<size_t>(block)), hold(freq), want(freq);
        for (int b = 0; b < 40; b++) {
            SCOPED_TRACE(testing::Message() << "block size " << block << ", block " << b);
            const auto ft1 = [&](double range_lo, double range_hi) {
                // Narrowed to float once, so the object and the plain oscillator receive the same
                // value.
                const float f = float(pick(range_lo, range_hi));
                h.send_float(x, 2, f);
                plain.phase = f;
            };
            // Half of the blocks fall through to the default and continue from the phase the
            // previous one left, so an error in the wrap carries forward instead of being
            // overwritten.
            switch (rng() % 10) {
            case 0: ft1(0, 1); break;
            case 1: ft1(-phase_reach, phase_reach); break;
            case 4: ft1(0, 0x1p-8); break;  // float bits finer than 2^-32: ties
            case 2: rec(x).phase = plain.phase = unit(rng); break;  // any double
            case 3: {
                // A few 2^-32 below a whole point: frac rounds to 1 and
                // the sample reads the end of the interval below.
                const double whole = double(rng() % unsigned(period));
                // With float samples, frac rounds to 1 up to 128 units (2^-25) below the point;
                // the range up to 160 covers both sides of that limit. A whole of 0 gives a
                // slightly negative phase, which must read the last interval.
                rec(x).phase = plain.phase = (whole - double(1 + rng() % 160) * 0x1p-32) / period;
                break;
            }
            default: break;
            }

            const double start = std::abs(period * plain.phase);
            const double step = double(t_float(period) * plain.inv_sample_rate);
            // The largest frequency that stays within reach even if every sample of the block uses
            // it with the same sign. From phase 0, with a period of 512, a rate of 32768 and 64
            // samples, that is about 471859 Hz.
            const double fmax = (reach - start) / block / step;
            // One frequency pattern is drawn per block, whereas the hold pattern below is drawn
            // anew for each sample.
            const int mode = int(rng() % 5);
            const float steady = float(pick(-fmax, fmax));
            for (auto &f : freq) {
                switch (mode) {
                case 0: f = steady; break;
                case 1: f = float(pick(-fmax, fmax)); break;
                case 2: f = float((rng() & 1 ? 1 : -1) * log_pick(1e-3, fmax)); break;
                case 3: f = rng() % 4 ? 0.0f : float(pick(-fmax, fmax)); break;
                default: f = float(std::clamp(pick(-20, 20000), -fmax, fmax)); break;
                }
            }
            const float steady_hold = float(pick(0, 1));
            for (auto &hv : hold) {
                // Mixes a recurring value, exact zeros and values below 0, above 1 and in between,
                // so that both repeated and changing holds occur within a block.
                switch (rng() % 6) {
                case 0: hv = steady_hold; break;
                case 1: hv = 0; break;
                case 2: hv = float(pick(-3, 0)); break;
                case 3: hv = float(pick(1, 2)); break;
                default: hv = float(pick(0, 1)); break;
                }
            }

            // The plain oscillator reads the vectors rather than the host's buffers, so nothing
            // done during the run can alter its input.
            std::copy(freq.begin(), freq.end(), h.input(x, 0).begin());
            std::copy(hold.begin(), hold.end(), h.input(x, 1).begin());
            h.run();
            plain.run(tab, freq.data(), hold.data(), want.data(), block);
            auto out = h.output(x);
            for (int i = 0; i < block; i++)
                ASSERT_EQ(bits(out[size_t(i)]), bits(want[size_t(i)]))
                    << "sample " << i << " freq " << freq[size_t(i)] << " hold " << hold[size_t(i)];
            ASSERT_EQ(bits(rec(x).phase), bits(plain.phase)) << rec(x).phase << " " << plain.phase;
        }
    }
}

// The largest period, 2^18, still fits a whole cycle within the 2^19 points where both
// formulations must agree. With a period of 1 every sample blends elements 1 and 2.
INSTANTIATE_TEST_SUITE_P(Periods, CyclerpPlain,
                         ::testing::Values(1, 2, 4, 64, 512, 4096, 1 << 16, 1 << 18));

// ---------------------------------------------------------------------------
// Any input: reads stay inside the table (the host allocates arrays to the
// exact size, so AddressSanitizer builds catch a stray read) and the phase
// ends every bound block in [0, 1).
// ---------------------------------------------------------------------------

TEST_F(Cyclerp, the_phase_ends_every_block_within_one_cycle_whatever_the_input)
{
    // The last period is larger than the 2^19 points within which the plain oscillator is valid,
    // so this test checks only ranges and finite output.
    const int periods[] = {1, 8, 512, 1 << 20};
    for (int period : periods)
        make_noise("t" + std::to_string(period), period, unsigned(period));
    t_object *x = h.create("cyclerp~", "t512");
    h.connect(x, 0);
    h.connect(x, 1);
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int segment = 0; segment < 300; segment++) {
        // Any length from 1 to 512, not only powers of two.
        const int block = 1 + int(rng() % 512);
        const float sample_rate = float(std::pow(10.0, unit(rng) * 7));  // 1 Hz to 10 MHz
        // Table, block size and sample rate change together while the object and its phase live
        // on, so a segment starts from whatever the last one left.
        h.set(x, "t" + std::to_string(periods[rng() % 4]));
        h.dsp(block, sample_rate);
        SCOPED_TRACE(testing::Message() << "segment " << segment << ", block " << block
                                        << ", sample rate " << sample_rate);
        for (int b = 0; b < 8; b++) {
            for (auto &f : h.input(x, 0)) {
                // The exponent runs from -3 to 30, which stays below the float limit of about
                // 3.4e38, so every frequency here is finite.
                const double magnitude = std::pow(10.0, unit(rng) * 33 - 3);  // up to 1e30 Hz
                f = float(rng() & 1 ? magnitude : -magnitude);
            }
            for (auto &hv : h.input(x, 1))
                hv = float(unit(rng) * 1.5 - 0.25);
            h.run();
            ASSERT_TRUE(phase_in_cycle(x)) << rec(x).phase;
            for (t_sample s : h.output(x))
                ASSERT_TRUE(std::isfinite(s));
        }
    }
}

struct bad_case {
    // The defaults below describe ordinary playback, so an entry in the table names only what it
    // spoils. Designated initializers must follow the order of these fields.
    const char *what;
    float freq = 16;  // a quarter point per sample at 32768 Hz
    float hold = 0;
    // When empty, no float is sent and the object starts from its initial phase of 0.
    std::optional<float> phase = {};
    float sample_rate = 32768;
    int every = 1;  // freq and hold apply to every `every`-th sample, else 16 and 0
};

const bad_case bad_cases[] = {
    {.what = "NaN frequency", .freq = nan},
    {.what = "infinite frequency", .freq = inf},
    {.what = "minus infinite frequency", .freq = -inf},
    {.what = "largest frequency", .freq = 3.4e38f},
    {.what = "largest negative frequency", .freq = -3.4e38f},
    {.what = "NaN frequency on some samples", .freq = nan, .every = 5},
    {.what = "infinite frequency on some samples", .freq = inf, .every = 7},
    {.what = "NaN hold", .hold = nan},
    {.what = "infinite hold", .hold = inf},
    {.what = "minus infinite hold", .hold = -inf},
    {.what = "NaN hold on some samples", .hold = nan, .every = 3},
    {.what = "NaN phase", .phase = nan},
    {.what = "infinite phase", .phase = inf},
    {.what = "minus infinite phase", .phase = -inf},
    {.what = "largest phase", .phase = 3.4e38f},
    {.what = "largest negative phase", .phase = -3.4e38f},
    {.what = "phase far outside the accumulator range", .phase = 1e4f},
    {.what = "sample rate 0", .sample_rate = 0},
    {.what = "largest sample rate", .sample_rate = 3.4e38f},
    {.what = "infinite sample rate", .sample_rate = inf},
    {.what = "NaN sample rate", .sample_rate = nan},
    {.what = "negative sample rate", .sample_rate = -44100},
    {.what = "denormal sample rate", .sample_rate = 1e-40f},
};

void PrintTo(const bad_case &c, std::ostream *os)
{
    *os << c.what;
}

struct CyclerpBadInput : Cyclerp, ::testing::WithParamInterface<bad_case> {};

TEST_P(CyclerpBadInput, bad_input_stays_inside_the_table_and_sane_input_plays_normally_again)
{
    const bad_case &c = GetParam();
    make_ramp("t", 512);
    t_object *x = h.create("cyclerp~", "t");
    h.connect(x, 0);
    h.connect(x, 1);
    h.dsp(64, c.sample_rate);
    // Sent once, before the first block; later blocks start from the phase the previous block
    // left.
    if (c.phase)
        h.send_float(x, 2, *c.phase);
    for (int block = 0; block < 8; block++) {
        auto freq = h.input(x, 0), hold = h.input(x, 1);
        for (size_t i = 0; i < freq.size(); i++) {
            // With every at 5, samples 0, 5 and 10 are bad and those between carry 16 Hz and hold
            // 0; with 1 all of them are bad.
            const bool bad = i % size_t(c.every) == 0;
            freq[i] = bad ? c.freq : 16.0f;
            hold[i] = bad ? c.hold : 0.0f;
        }
        h.run();
        // The output limit below, 514, is the ramp's last element, 512 + 2. A NaN sample fails
        // both of its comparisons, so it is caught as well.
        ASSERT_TRUE(phase_in_cycle(x)) << rec(x).phase;
        // A finite hold over a finite table blends two of its points.
        if (std::isfinite(c.hold))
            for (t_sample s : h.output(x))
                ASSERT_TRUE(s >= 0.0f && s <= 514.0f) << s;
    }

    // Recovery uses the same object: a normal sample rate and a phase of 0 replace what the bad
    // input left, and the output must then be exact.
    h.dsp(64, 32768);
    h.send_float(x, 2, 0);
    // Four blocks at a quarter point per sample cover 64 points, so the expected line runs from 1
    // to 64.75 without a wrap.
    for (int block = 0; block < 4; block++) {
        std::fill(h.input(x, 0).begin(), h.input(x, 0).end(), 16.0f);
        std::fill(h.input(x, 1).begin(), h.input(x, 1).end(), 0.0f);
        h.run();
        auto out = h.output(x);
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(out[size_t(i)], 1.0f + 0.25f * float(block * 64 + i)) << block << " " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, CyclerpBadInput, ::testing::ValuesIn(bad_cases),
                         [](const ::testing::TestParamInfo<bad_case> &info) {
                             // Same naming rule as for the still cases: the descriptions may
                             // contain only letters, digits and spaces.
                             std::string name = info.param.what;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace

// The tuned per-block routines of the built plug-ins against the first,
// one-sample-at-a-time formulation (reference_perform.hpp), bit for bit:
// every output sample, the phase and the hold cache after every block, over
// randomized tables, inputs, block sizes and buffer sharing.

#include "host/test_host.hpp"
#include "records.hpp"
#include "reference_perform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using testhost::host;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
// In the host's sample type: a float signalling NaN converted to double
// would come out quiet.
#if PD_FLOATSIZE == 64
const t_sample snan = std::bit_cast<double>(std::uint64_t{0x7ff4000000000001});
const t_sample payload_nan = std::bit_cast<double>(std::uint64_t{0xfff8123456789abc});
#else
const t_sample snan = std::bit_cast<float>(std::uint32_t{0x7fa00001});
const t_sample payload_nan = std::bit_cast<float>(std::uint32_t{0xffc12345});
#endif

std::uint32_t bits(float f)
{
    return std::bit_cast<std::uint32_t>(f);
}

std::uint64_t bits(double d)
{
    return std::bit_cast<std::uint64_t>(d);
}

// Random inputs weighted towards what the tuned paths single out: a hold
// fraction constant over the block, equal to the cached one or not, at or
// above 1, negative zero, NaN; and the special values a table may hold.
class input_maker {
public:
    explicit input_maker(unsigned seed) : rng(seed) {}

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(rng); }
    // In the host's sample type: a double-precision host gets values with
    // all 53 bits, so that no single-precision shortcut goes unnoticed.
    t_sample uniform(t_sample lo, t_sample hi)
    {
        return std::uniform_real_distribution<t_sample>(lo, hi)(rng);
    }

    // Finite values only, or NaNs and infinities among them.
    t_sample table_value(bool special)
    {
        switch (pick(12) + (special ? 0 : 4)) {
        case 0: return qnan;
        case 1: return snan;
        case 2: return payload_nan;
        case 3: return pick(2) ? inf : -inf;
        case 4: return pick(2) ? 0.0f : -0.0f;
        case 5: return subnormal();
        case 6: return uniform(-1e30f, 1e30f);
        default: return uniform(-1.0f, 1.0f);
        }
    }

    // A NaN here is the one arithmetic makes: once two NaNs meet in the
    // phase accumulator, the payload that goes on picks the table point read,
    // and which of the two an add passes on is not fixed (see same_sample).
    t_sample subnormal()
    {
        if constexpr (sizeof(t_sample) == 8)
            return std::bit_cast<double>(std::uint64_t(pick(1 << 30)) << 20 |
                                         std::uint64_t(pick(1 << 20)));
        else
            return std::bit_cast<float>(std::uint32_t(pick(1 << 23)));
    }

    t_sample special_input()
    {
        constexpr float values[] = {qnan, -qnan, inf, -inf, 3e38f, -3e38f};
        return values[pick(6)];
    }

    t_sample hold_value(t_sample cached)
    {
        constexpr float common[] = {0.0f, -0.0f, 0.5f, 1.0f, 1.5f, 0.999f, -0.25f, inf};
        switch (pick(8)) {
        case 0: return cached;
        case 1: return qnan;
        case 2: return uniform(-2.0f, 2.0f);
        case 3: return uniform(0.0f, 1.0f);
        default: return common[pick(8)];
        }
    }

    void fill_hold(std::vector<t_sample> &h, t_sample cached)
    {
        const t_sample first = hold_value(cached);
        switch (pick(6)) {
        case 0:  // a different value on every sample
            for (auto &v : h)
                v = hold_value(cached);
            break;
        case 1:  // constant but for one sample
            for (auto &v : h)
                v = first;
            h[size_t(pick(int(h.size())))] = hold_value(cached);
            break;
        case 2:  // a step within the block
            for (size_t i = 0; i < h.size(); i++)
                h[i] = i < h.size() / 2 ? first : hold_value(cached);
            break;
        default:
            for (auto &v : h)
                v = first;
        }
    }

    int block()
    {
        constexpr int sizes[] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 63, 64, 65, 256};
        return sizes[pick(13)];
    }

    std::mt19937 rng;
};

// One buffer set per block, shared by the plug-in and the reference: the
// output may be one of the inputs, as the host may hand them.
struct block_io {
    std::vector<t_sample> in0, in1, out;
    int shared = -1;  // inlet whose buffer is also the output
};

// Runs the built object and the reference on the same inputs and record
// state, then compares every bit the routine produces.
// Bit equality, with one allowance. When both operands of an add or a
// multiply are NaN, x86 passes on the first one, and which one is first is
// the compiler's choice for these commutative operations: the same source
// line compiled in two places can pick differently. Two NaNs meet only when
// the table holds NaN or infinity (a NaN hold fraction spreads one payload
// everywhere), so only there may two quiet NaNs differ. A signalling NaN is
// never made by arithmetic, only passed on by a hold: it must match exactly.
bool same_sample(t_sample got, t_sample expected, bool special_table)
{
    if (bits(got) == bits(expected))
        return true;
    // The quiet bit is the fraction's top bit in either precision.
    const auto quiet_bit = decltype(bits(got)){1} << (sizeof(t_sample) == 8 ? 51 : 22);
    const auto quiet = [&](t_sample f) { return f != f && (bits(f) & quiet_bit); };
    return special_table && quiet(got) && quiet(expected);
}

template <class Record>
void run_both(host &h, t_object *x, Record &ref, t_int *(*reference_routine)(t_int *), block_io &io,
              bool special_table)
{
    const int n = int(io.in0.size());
    std::copy(io.in0.begin(), io.in0.end(), h.input(x, 0).begin());
    std::copy(io.in1.begin(), io.in1.end(), h.input(x, 1).begin());
    h.run();

    std::vector<t_sample> ref_in[2] = {io.in0, io.in1};
    std::vector<t_sample> ref_out(static_cast<size_t>(n));
    t_sample *out = io.shared < 0 ? ref_out.data() : ref_in[io.shared].data();
    t_int w[6] = {0,
                  reinterpret_cast<t_int>(&ref),
                  reinterpret_cast<t_int>(ref_in[0].data()),
                  reinterpret_cast<t_int>(ref_in[1].data()),
                  reinterpret_cast<t_int>(out),
                  n};
    ASSERT_EQ(reference_routine(w), w + 6);

    auto got = h.output(x);
    for (int i = 0; i < n; i++)
        ASSERT_TRUE(same_sample(got[size_t(i)], out[i], special_table))
            << "sample " << i << " of " << n << ": " << std::hex << bits(got[size_t(i)]) << " vs "
            << bits(out[i]) << std::dec << " (main " << io.in0[size_t(i)] << ", hold "
            << io.in1[size_t(i)] << ")";
    const Record &mine = testhost::record<Record>(x);
    ASSERT_EQ(bits(mine.cached_hold), bits(ref.cached_hold));
    ASSERT_EQ(bits(mine.ramp_scale), bits(ref.ramp_scale));
}

struct TunedMatchesReference : ::testing::Test {
    host &h = host::get();
    void SetUp() override
    {
        if (const std::string why = host::forced_kernel_unavailable(); !why.empty())
            GTEST_SKIP() << why;
        h.load_class("cyclerp~");
        h.load_class("seeklerp~");
        h.reset();
    }
};

TEST_F(TunedMatchesReference, the_oscillator_matches_bit_for_bit)
{
    input_maker r(1);
    for (int trial = 0; trial < 400; trial++) {
        SCOPED_TRACE(trial);
        h.reset();
        const int period = 1 << r.pick(trial % 50 == 0 ? 21 : 11);
        t_word *w = h.make_array("t", period + 3);
        const bool special = r.pick(2);
        for (int i = 0; i < period + 3; i++)
            w[i].w_float = r.table_value(special);
        t_object *x = h.create("cyclerp~", "t");
        h.connect(x, 0);
        h.connect(x, 1);
        const int shared = r.pick(4) - 2;  // mostly none, else inlet 0 or 1
        if (shared >= 0)
            h.share_output(x, shared);
        const int n = r.block();
        constexpr float rates[] = {44100.0f, 48000.0f, 32768.0f, 1.0f};
        h.dsp(n, rates[r.pick(4)]);
        h.send_float(x, 2, r.pick(3) ? r.uniform(-3.0f, 3.0f) : 0.0f);

        auto &mine = testhost::record<cyclerp_record>(x);
        cyclerp_record ref = mine;
        for (int block = 0; block < 12; block++) {
            SCOPED_TRACE(block);
            block_io io{
                std::vector<t_sample>(size_t(n)), std::vector<t_sample>(size_t(n)), {}, shared};
            const int kind = r.pick(10);
            const t_sample f0 = r.uniform(-20000.0f, 20000.0f);
            for (auto &f : io.in0) {
                switch (kind) {
                case 0: f = r.uniform(-1e6f, 1e6f); break;  // jumping far
                case 1: f = r.pick(50) ? f0 : r.special_input(); break;
                case 2: f = 0.0f; break;
                // Advances off the accumulator's 2^-32 grid (nonzero, below
                // 2^-9 of a point), all of them or now and then.
                case 3: f = r.uniform(-0.05f, 0.05f); break;
                case 4: f = r.pick(40) ? f0 : r.uniform(-0.05f, 0.05f); break;
                default: f = f0;
                }
            }
            r.fill_hold(io.in1, mine.cached_hold);
            ASSERT_NO_FATAL_FAILURE(run_both(h, x, ref, reference::cyclerp_perform, io, special));
            ASSERT_EQ(bits(mine.phase), bits(ref.phase));
        }
    }
}

// Blocks whose frequency holds one value, which the tuned routine may play
// from the start position plus k advances where every add of the chain
// rounds alike. At 32768 Hz with a power-of-two period the step is a power
// of two, so each case's advance (points per sample) is exactly its
// frequency times the step. The accumulator starts at the phase's position
// plus 1.5 * 2^20, and in [2^20, 2^21) its adds round to the 2^-32 grid:
// the cases sit on both sides of each of those limits.
struct steady_case {
    const char *what;
    int period_log2;
    int n;
    double advance;
    t_float phase;
    int blocks;
    bool nan_blocks;  // every third block all NaN, every third one NaN on one sample
};

// A different value at every point of tables up to 2^25 points (24-bit
// integers, exact), so that any index off by any amount shows, and quicker
// to make than random values.
void fill_distinct(t_word *w, int points)
{
    for (int i = 0; i < points; i++)
        w[i].w_float = t_float((std::uint32_t(i) * 2654435761u) >> 8);
}

constexpr steady_case steady_cases[] = {
    {"crossing the period many times", 11, 64, 37.53125, 0.0f, 300, false},
    {"crossing the period, odd block", 11, 65, -5.296875, 0.25f, 300, false},
    {"one sample per block", 11, 1, 811.0, 0.0f, 300, false},
    {"short blocks", 11, 7, 3.0, 0.5f, 100, false},
    {"the shortest chunked block", 11, 8, 3.0, 0.5f, 100, false},
    {"largest block", 11, 1024, 1.0009765625, 0.75f, 40, false},
    {"zero", 11, 64, 0.0, 0.375f, 4, false},
    {"negative zero", 11, 64, -0.0, 0.375f, 4, false},
    // 2^-9 + 2^-32: the grid's last bit set, sub-1 Hz on a long table.
    {"last bit of the grid", 18, 64, 0x1p-9 + 0x1p-32, 0.0f, 60, false},
    {"last bit, negative", 18, 256, -(0x1p-9 + 0x1p-32), 0.0f, 60, false},
    // 2^-10 + 2^-33, halfway between two multiples of 2^-32: every add is
    // a tie, which rounds to an even low word. From an odd one (phase 2^-36
    // on 2^4 points: 2^-32) the first add moves one unit more than the
    // others; on a short table and a long block the difference reaches the
    // fractions and the phase.
    {"halfway off the grid", 4, 1024, 0x1p-10 + 0x1p-33, 0x1p-36f, 20, false},
    {"halfway off the grid, negative", 4, 1024, -(0x1p-10 + 0x1p-33), 0x1p-36f, 20, false},
    {"halfway off the grid, long table", 18, 64, 0x1p-10 + 0x1p-33, 0x1p-50f, 60, false},
    // Off the grid but nearer one multiple: every add rounds the same way.
    {"off the grid", 4, 1024, 0x1p-11 + 0x1p-33 + 0x1p-34, 0x1p-36f, 20, false},
    {"off the grid, negative", 4, 1024, -(0x1p-11 + 0x1p-34), 0x1p-36f, 20, false},
    {"below half the grid", 4, 64, 0x1p-34, 0x1p-36f, 4, false},
    {"half the grid", 4, 64, 0x1p-33, 0x1p-36f, 4, false},
    // From phase 0 the position may fall 2^19 points in the block and
    // reach 2^21 less 1.5 * 2^20.
    {"the largest fall in one block", 18, 64, -(0x1p13 - 0x1p-11), 0.0f, 1, false},
    {"a fall to the binade's foot", 18, 64, -0x1p13, 0.0f, 1, false},
    {"the first fall past it", 18, 64, -(0x1p13 + 0x1p-10), 0.0f, 1, false},
    {"a fall to the foot, long block", 18, 1024, -0x1p9, 0.0f, 1, false},
    {"the first fall past it, long block", 18, 1024, -(0x1p9 + 0x1p-14), 0.0f, 1, false},
    {"the largest rise in one block", 18, 64, 0x1p13 - 0x1p-11, 0.0f, 1, false},
    {"the first rise past it", 18, 64, 0x1p13, 0.0f, 1, false},
    {"the second rise past it", 18, 64, 0x1p13 + 0x1p-10, 0.0f, 1, false},
    {"leaving the grid's range within a run", 18, 64, 1234.5, 0.0f, 40, false},
    {"a table of 2^25 points", 25, 64, 3.0, 0.0f, 40, false},
    {"a table of 2^25 points, from its end", 25, 64, 12345.0, 0.999f, 40, false},
    {"a table of 4 points", 2, 64, 0.0625, 0.0f, 40, false},
    {"NaN blocks between", 11, 64, 12.25, 0.0f, 30, true},
    {"NaN blocks between, odd block", 11, 9, -12.25, 0.5f, 30, true},
};

TEST_F(TunedMatchesReference, steady_frequencies_match_bit_for_bit)
{
    input_maker r(5);
    for (const steady_case &c : steady_cases) {
        SCOPED_TRACE(c.what);
        h.reset();
        const int period = 1 << c.period_log2;
        fill_distinct(h.make_array("t", period + 3), period + 3);
        t_object *x = h.create("cyclerp~", "t");
        h.connect(x, 0);
        h.connect(x, 1);
        constexpr t_float rate = 32768.0f;
        h.dsp(c.n, rate);
        h.send_float(x, 2, c.phase);
        const t_float step = t_float(period) * (1.0f / rate);
        const auto freq = static_cast<t_sample>(c.advance / double(step));
        ASSERT_EQ(double(freq * step), c.advance) << "the case's advance is not exact";

        auto &mine = testhost::record<cyclerp_record>(x);
        cyclerp_record ref = mine;
        for (int block = 0; block < c.blocks; block++) {
            SCOPED_TRACE(block);
            block_io io{std::vector<t_sample>(size_t(c.n), freq),
                        std::vector<t_sample>(size_t(c.n)),
                        {},
                        -1};
            if (c.nan_blocks && block % 3 == 1)
                std::fill(io.in0.begin(), io.in0.end(), qnan);
            if (c.nan_blocks && block % 3 == 2)
                io.in0[size_t(r.pick(c.n))] = qnan;
            r.fill_hold(io.in1, mine.cached_hold);
            ASSERT_NO_FATAL_FAILURE(run_both(h, x, ref, reference::cyclerp_perform, io, false));
            ASSERT_EQ(bits(mine.phase), bits(ref.phase));
        }
    }
}

// Steady blocks of every size from 1 to 1024, one frequency per size from
// a set whose advances are on the grid, below it, or large.
TEST_F(TunedMatchesReference, steady_frequencies_match_at_every_block_size)
{
    input_maker r(6);
    constexpr float freqs[] = {440.0f, -440.0f, 0.0f, 1e-3f, 0.3f, 19999.0f, -3e4f, 7.77f};
    for (int n = 1; n <= 1024; n += n < 80 ? 1 : 61) {
        SCOPED_TRACE(n);
        h.reset();
        const int period = 1 << (4 + r.pick(14));
        t_word *w = h.make_array("t", period + 3);
        for (int i = 0; i < period + 3; i++)
            w[i].w_float = r.table_value(false);
        t_object *x = h.create("cyclerp~", "t");
        h.connect(x, 0);
        h.connect(x, 1);
        h.dsp(n, 44100.0f);
        h.send_float(x, 2, r.pick(2) ? r.uniform(0.0f, 1.0f) : 0.0f);
        auto &mine = testhost::record<cyclerp_record>(x);
        cyclerp_record ref = mine;
        const t_sample f = freqs[r.pick(8)];
        for (int block = 0; block < 6; block++) {
            SCOPED_TRACE(block);
            block_io io{std::vector<t_sample>(size_t(n), f),
                        std::vector<t_sample>(size_t(n)),
                        {},
                        r.pick(3) - 1};
            r.fill_hold(io.in1, mine.cached_hold);
            ASSERT_NO_FATAL_FAILURE(run_both(h, x, ref, reference::cyclerp_perform, io, false));
            ASSERT_EQ(bits(mine.phase), bits(ref.phase));
        }
    }
}

TEST_F(TunedMatchesReference, the_reader_matches_bit_for_bit)
{
    input_maker r(2);
    for (int trial = 0; trial < 400; trial++) {
        SCOPED_TRACE(trial);
        h.reset();
        constexpr int sizes[] = {0, 2, 3, 4, 5, 10, 515, 4099};
        const int points = sizes[r.pick(8)];
        t_word *w = h.make_array("t", points);
        const bool special = r.pick(2);
        for (int i = 0; i < points; i++)
            w[i].w_float = r.table_value(special);
        t_object *x = h.create("seeklerp~", "t");
        h.connect(x, 0);
        h.connect(x, 1);
        const int shared = r.pick(4) - 2;
        if (shared >= 0)
            h.share_output(x, shared);
        const int n = r.block();
        h.dsp(n, 48000.0f);

        auto &mine = testhost::record<seeklerp_record>(x);
        seeklerp_record ref = mine;
        for (int block = 0; block < 12; block++) {
            SCOPED_TRACE(block);
            const t_float onset = r.pick(3) ? 0.0f : r.uniform(-10.0f, float(points) + 10.0f);
            h.send_float(x, 2, onset);
            ref.onset = onset;
            block_io io{
                std::vector<t_sample>(size_t(n)), std::vector<t_sample>(size_t(n)), {}, shared};
            const int kind = r.pick(6);
            const t_sample start = r.uniform(-5.0f, float(points) + 5.0f);
            const t_sample speed = r.uniform(-8.0f, 8.0f);
            for (size_t i = 0; i < io.in0.size(); i++) {
                t_sample &v = io.in0[i];
                switch (kind) {
                case 0: v = r.uniform(-3.0f, float(points) + 3.0f); break;  // random, some outside
                case 1: v = r.table_value(true) * 1e10f; break;  // NaN, inf, beyond the int range
                case 2: v = r.uniform(1.0f, float(points - 2)); break;  // random, inside
                default: v = start + speed * t_sample(i);  // ramps, some crossing an end
                }
            }
            r.fill_hold(io.in1, mine.cached_hold);
            ASSERT_NO_FATAL_FAILURE(run_both(h, x, ref, reference::seeklerp_perform, io, special));
        }
    }
}

// ------------------------------------------------------------ channels

// A multichannel object as a patch may make it: its table names (some
// missing, refused or repeated, so some channels are silent or share a
// table), the channels of each signal inlet (0: unconnected, its scalar),
// and the inlet whose buffer the output takes over, if any.
struct channel_case {
    std::vector<std::string> names;
    std::vector<const t_word *> words;  // per name; null where it does not bind
    std::vector<int> points;            // per name
    int in_channels[2] = {};
    int shared = -1;
    int n = 0;
    int channels = 0;  // the output's

    int inlet_channels(int k) const { return in_channels[k] ? in_channels[k] : 1; }
};

// 1 to 4 table names; where a name binds, `size` gives its point count.
template <class Size>
channel_case make_channel_case(host &h, input_maker &r, bool special, Size size)
{
    channel_case c;
    const int count = 1 + r.pick(4);
    for (int t = 0; t < count; t++) {
        if (t > 0 && r.pick(6) == 0) {  // the same table twice
            const int again = r.pick(t);
            c.names.push_back(c.names[size_t(again)]);
            c.words.push_back(c.words[size_t(again)]);
            c.points.push_back(c.points[size_t(again)]);
            continue;
        }
        const std::string name = "t" + std::to_string(t);
        c.names.push_back(name);
        c.points.push_back(0);
        c.words.push_back(nullptr);
        switch (r.pick(10)) {
        case 0: break;  // no such array
        case 1: h.make_bad_array(name); break;
        default: {
            const int points = size(t);
            t_word *w = h.make_array(name, points);
            for (int i = 0; i < points; i++)
                w[i].w_float = r.table_value(special);
            c.points.back() = points;
            c.words.back() = w;
        }
        }
    }
    return c;
}

// Creates the object, connects its inlets and builds the graph: 1 to 9
// channels per connected inlet, now and then one unconnected, and
// sometimes the output in an input's buffer (in place when the channels
// match, else over an input the object must copy first).
t_object *build_channels(host &h, input_maker &r, const std::string &class_name, channel_case &c,
                         t_float sample_rate)
{
    std::vector<t_atom> args;
    for (const std::string &name : c.names)
        args.push_back(testhost::symbol_atom(name));
    t_object *x = h.create_from(class_name, args);
    c.channels = int(c.names.size());
    for (int k = 0; k < 2; k++) {
        c.in_channels[k] = r.pick(5) ? 1 + r.pick(9) : 0;
        if (c.in_channels[k])
            h.connect_channels(x, k, c.in_channels[k]);
        c.channels = std::max(c.channels, c.inlet_channels(k));
    }
    c.n = r.block();
    c.shared = -1;
    const int k = r.pick(2);
    const auto room = [&](int channels) { return std::bit_ceil(unsigned(channels * c.n)); };
    if (c.in_channels[k] && r.pick(3) == 0 && room(c.channels) == room(c.in_channels[k])) {
        c.shared = k;
        h.share_output(x, k);
    }
    h.dsp(c.n, sample_rate);
    return x;
}

// One block's inputs: every channel of a connected inlet, or the scalar of
// an unconnected one (the host fills its buffer with it).
struct channel_inputs {
    std::vector<t_sample> in[2];
    t_sample scalar[2] = {};

    // Channel `channel` of the output reads these samples of inlet k.
    std::vector<t_sample> for_channel(const channel_case &c, int k, int channel) const
    {
        if (!c.in_channels[k])
            return std::vector<t_sample>(size_t(c.n), scalar[k]);
        const auto first = in[k].begin() + (channel % c.in_channels[k]) * c.n;
        return {first, first + c.n};
    }
};

void send_inputs(host &h, t_object *x, const channel_case &c, const channel_inputs &io)
{
    for (int k = 0; k < 2; k++) {
        if (c.in_channels[k])
            std::copy(io.in[k].begin(), io.in[k].end(), h.input(x, k).begin());
        else
            h.send_float(x, k, io.scalar[k]);
    }
}

// Runs the block and every channel's reference on its own inputs, then
// compares each output channel with its reference; channel 0's state is
// the record's own.
template <class Record>
void run_channels(host &h, t_object *x, const channel_case &c, std::vector<Record> &ref,
                  t_int *(*reference_routine)(t_int *), const channel_inputs &io,
                  bool special_table)
{
    send_inputs(h, x, c, io);
    h.run();
    ASSERT_EQ(h.output_channels(x), c.channels);
    auto got = h.output(x);
    for (int ch = 0; ch < c.channels; ch++) {
        SCOPED_TRACE("channel " + std::to_string(ch) + " of " + std::to_string(c.channels));
        std::vector<t_sample> in0 = io.for_channel(c, 0, ch), in1 = io.for_channel(c, 1, ch);
        std::vector<t_sample> out(size_t(c.n));
        t_int w[6] = {0,
                      reinterpret_cast<t_int>(&ref[size_t(ch)]),
                      reinterpret_cast<t_int>(in0.data()),
                      reinterpret_cast<t_int>(in1.data()),
                      reinterpret_cast<t_int>(out.data()),
                      c.n};
        ASSERT_EQ(reference_routine(w), w + 6);
        for (int i = 0; i < c.n; i++) {
            const t_sample mine = got[size_t(ch * c.n + i)];
            ASSERT_TRUE(same_sample(mine, out[size_t(i)], special_table))
                << "sample " << i << " of " << c.n << ": " << std::hex << bits(mine) << " vs "
                << bits(out[size_t(i)]) << std::dec << " (main " << in0[size_t(i)] << ", hold "
                << in1[size_t(i)] << ")";
        }
    }
    const Record &mine = testhost::record<Record>(x);
    ASSERT_EQ(bits(mine.cached_hold), bits(ref[0].cached_hold));
    ASSERT_EQ(bits(mine.ramp_scale), bits(ref[0].ramp_scale));
}

struct TunedChannelsMatchReference : TunedMatchesReference {
    void SetUp() override
    {
        TunedMatchesReference::SetUp();
        if (IsSkipped())
            return;
        if (!host::multichannel())
            GTEST_SKIP() << "a host without multichannel signals runs one channel";
    }
};

// Frequencies of one channel, the kinds of the single-channel test plus a
// lone NaN or infinity somewhere in the block. NaNs with payloads among
// them: any NaN advance must enter the accumulator as the one quiet NaN,
// whose position a payload's would not give.
void fill_frequencies(input_maker &r, t_sample *f, int n)
{
    const auto special = [&] {
        return r.pick(3) ? r.special_input() : r.pick(2) ? payload_nan : snan;
    };
    const int kind = r.pick(12);
    const t_sample f0 = r.uniform(-20000.0f, 20000.0f);
    for (int i = 0; i < n; i++) {
        switch (kind) {
        case 0: f[i] = r.uniform(-1e6f, 1e6f); break;
        case 1: f[i] = r.pick(50) ? f0 : special(); break;
        case 2: f[i] = 0.0f; break;
        case 3: f[i] = r.uniform(-0.05f, 0.05f); break;
        case 4: f[i] = r.pick(40) ? f0 : r.uniform(-0.05f, 0.05f); break;
        default: f[i] = f0;
        }
    }
    if (kind == 5)
        f[r.pick(n)] = special();
}

void fill_holds(input_maker &r, t_sample *h, int n, t_sample cached)
{
    std::vector<t_sample> v(static_cast<size_t>(n));
    r.fill_hold(v, cached);
    std::copy(v.begin(), v.end(), h);
}

TEST_F(TunedChannelsMatchReference, every_oscillator_channel_matches_its_own_reference)
{
    input_maker r(3);
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(trial);
        h.reset();
        const bool special = r.pick(2);
        const int largest = trial % 50 == 0 ? 21 : 11;
        channel_case c = make_channel_case(h, r, special, [&](int) {
            // A refused count now and then: that channel stays silent.
            return r.pick(12) ? (1 << r.pick(largest)) + 3 : 1 + r.pick(40);
        });
        constexpr float rates[] = {44100.0f, 48000.0f, 32768.0f, 1.0f};
        t_object *x = build_channels(h, r, "cyclerp~", c, rates[r.pick(4)]);
        const t_float phase = r.pick(3) ? r.uniform(-3.0f, 3.0f) : 0.0f;
        h.send_float(x, 2, phase);

        const cyclerp_record &mine = testhost::record<cyclerp_record>(x);
        std::vector<cyclerp_record> ref(size_t(c.channels), mine);
        for (int ch = 0; ch < c.channels; ch++) {
            cyclerp_record &rc = ref[size_t(ch)];
            const size_t t = size_t(ch) % c.names.size();
            const int points = c.points[t] - 3;
            rc.words = const_cast<t_word *>(
                points > 0 && std::has_single_bit(unsigned(points)) ? c.words[t] : nullptr);
            if (rc.words) {
                rc.period_points = t_float(points);
                rc.inv_period_points = t_float(1.0 / points);
            }
        }
        for (int block = 0; block < 12; block++) {
            SCOPED_TRACE(block);
            channel_inputs io;
            for (int k = 0; k < 2; k++)
                io.in[k].resize(size_t(c.inlet_channels(k) * c.n));
            for (int j = 0; j < c.inlet_channels(0); j++)
                fill_frequencies(r, io.in[0].data() + j * c.n, c.n);
            for (int j = 0; j < c.inlet_channels(1); j++)
                fill_holds(r, io.in[1].data() + j * c.n, c.n, ref[size_t(j)].cached_hold);
            // An unconnected inlet's scalar: one frequency or hold for all.
            io.scalar[0] = r.pick(8) ? r.uniform(-20000.0f, 20000.0f) : r.special_input();
            io.scalar[1] = r.hold_value(ref[0].cached_hold);
            ASSERT_NO_FATAL_FAILURE(
                run_channels(h, x, c, ref, reference::cyclerp_perform, io, special));
            ASSERT_EQ(bits(mine.phase), bits(ref[0].phase));
        }
    }
}

TEST_F(TunedChannelsMatchReference, every_reader_channel_matches_its_own_reference)
{
    input_maker r(4);
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(trial);
        h.reset();
        const bool special = r.pick(2);
        constexpr int sizes[] = {0, 2, 3, 4, 5, 10, 515, 4099};
        channel_case c = make_channel_case(h, r, special, [&](int) { return sizes[r.pick(8)]; });
        t_object *x = build_channels(h, r, "seeklerp~", c, 48000.0f);

        const seeklerp_record &mine = testhost::record<seeklerp_record>(x);
        std::vector<seeklerp_record> ref(size_t(c.channels), mine);
        for (int ch = 0; ch < c.channels; ch++) {
            const size_t t = size_t(ch) % c.names.size();
            ref[size_t(ch)].words = const_cast<t_word *>(c.words[t]);
            ref[size_t(ch)].point_count = c.points[t];
        }
        for (int block = 0; block < 12; block++) {
            SCOPED_TRACE(block);
            const int top = *std::max_element(c.points.begin(), c.points.end());
            const t_float onset = r.pick(3) ? 0.0f : r.uniform(-10.0f, float(top) + 10.0f);
            h.send_float(x, 2, onset);
            for (seeklerp_record &rc : ref)
                rc.onset = onset;
            channel_inputs io;
            for (int k = 0; k < 2; k++)
                io.in[k].resize(size_t(c.inlet_channels(k) * c.n));
            for (int j = 0; j < c.inlet_channels(0); j++) {
                t_sample *v = io.in[0].data() + j * c.n;
                const t_sample start = r.uniform(-5.0f, float(top) + 5.0f);
                const t_sample speed = r.uniform(-8.0f, 8.0f);
                const int kind = r.pick(5);
                for (int i = 0; i < c.n; i++)
                    v[i] = kind == 0   ? r.uniform(-3.0f, float(top) + 3.0f)
                           : kind == 1 ? r.table_value(true) * 1e10f
                                       : start + speed * t_sample(i);
            }
            for (int j = 0; j < c.inlet_channels(1); j++)
                fill_holds(r, io.in[1].data() + j * c.n, c.n, ref[size_t(j)].cached_hold);
            io.scalar[0] = r.uniform(-5.0f, float(top) + 5.0f);
            io.scalar[1] = r.hold_value(ref[0].cached_hold);
            ASSERT_NO_FATAL_FAILURE(
                run_channels(h, x, c, ref, reference::seeklerp_perform, io, special));
        }
    }
}

}  // namespace

// Fuzz target: cyclerp~ and seeklerp~ on the test host, driven by a byte
// string read as a run of host events. The host stands for Pd 0.55 with
// multichannel signals, or for Pd 0.53 with HOLDLERP_TEST_PD=0.53 in the
// environment (then every object is one channel on its first table).
// After every block it checks what no patch may break:
//  - every output channel is, bit for bit, what the one-sample reference
//    (tests/reference_perform.hpp) gives as a single-channel object on that
//    channel's table and input channels, with a phase and hold cache of its
//    own: a channel kept across a graph rebuild keeps them, a new one starts
//    fresh at the phase the last phase float gave (0 if none), and a phase
//    float sets every channel. Where two NaNs may meet in one operation
//    (the table holds NaN or infinity) two quiet NaNs count as equal, as in
//    tuned_matches_reference_test.cpp;
//  - the object has the channels its inputs and tables imply, and its
//    record (channel 0, table 0) holds the reference's phase and cache;
//  - no object reads outside its array, nor a point it must leave alone:
//    arrays are exact-size heap blocks or guarded pages (chosen per array),
//    and the points no object reads are poisoned under AddressSanitizer
//    (element 0 and the last one from 4 points on, all of an array below 3
//    points or without plain floats);
//  - every binding is the one the arrays imply at the moment it is made,
//    and the console gets exactly the lines it implies, in order: one per
//    unusable name at every binding, one for each refused creation or set,
//    and nothing else; a set that changes the number of names asks for one
//    graph rebuild (multichannel host only), and a refused creation makes
//    no object;
//  - an unbound channel outputs zeros, a bound oscillator's phase lies in
//    [0, 1) after the block, the hold cache's scale belongs to its hold
//    fraction;
//  - a sample whose hold fraction is neither NaN nor -infinity is finite
//    and lies within the values its channel may read, whenever those lie
//    within +-2^127 (+-2^1023 for a double-precision host, where all that
//    follows holds with the double range in place of the float one). The blend is (1 - t) * y1 + t * y2 with t in [0, 1] up
//    to a unit in the last place (up to 2^-20 off when 1/(1 - h) is
//    denormal, for h near -FLT_MAX). At the top of the float range that
//    legitimately overflows: at frac = 1 (any reader position past the end)
//    with h = 0.025, t = (1 - h) * (1/(1 - h)) rounds to 1 + 2^-23, and
//    t * FLT_MAX is infinite. Within 2^127 the result stays below
//    2^127 * (1 + 2^-19). NaN as h gives NaN, and h = -infinity makes the
//    scale 0 and t = infinity * 0. Frequency, index, onset, phase and sample
//    rate are free: positions that are not numbers are clamped (seeklerp~)
//    or masked (cyclerp~), so they never reach the output.
//
// The host's side of the contract: the real host rebuilds the signal graph
// (calls every object's dsp method) whenever an array in use is resized or
// removed, a connection changes, and whenever an object is created while
// DSP runs. The test host releases old words at once, so the driver
// rebuilds before the next block after any such event; nothing is asked of
// an object that holds words the host freed without telling it. An output
// shares an input's buffer only where the real host could hand it over:
// when both round up to the same power of two (3 channels into 4, 5 into
// 8); an event that would break that for an object sharing is skipped.
//
// Input format (fuzz/make_corpus.py writes the seeds the same way): events,
// each an opcode byte taken modulo the number of events, then its operands.
// Reads past the end give zeros, so every byte string is an input.
// Events 0 to 12 read as they did before multichannel signals, so inputs
// kept from then play the same scenario.
//   0 make array    name, size, fill, placement (replaces an existing one)
//   1 make bad      name (an array whose elements are not plain floats)
//   2 resize        name, size, placement
//   3 remove        name
//   4 write point   name, u16 point, value
//   5 create        kind (bit 0: seeklerp~), name choice, bit 0: has hold, value
//   6 set           object, name choice
//   7 float         object, inlet (0..2), value
//   8 connect       object, inlet (bit 0), generator: one channel
//   9 disconnect    object, inlet (bit 0)
//  10 share output  object, inlet (bit 0)
//  11 dsp           block, sample rate (value)
//  12 run           u8: 1 + (u8 & 7) blocks
//  13 create list   kind (bit 0: seeklerp~), atom list
//  14 set list      object, atom list
//  15 connect mc    object, inlet (bit 0), channels: 1 + u8 % 8 (1 in a
//                   host without multichannel signals), generator
// name: u8 % 4 of a0..a3; name choice: u8 % 6 of "", a0..a3, nosuch;
// atom list: u8 % 12 atoms, each a u8 b: b odd, a float: value; b even, a
//   symbol: name choice (b >> 1) % 6;
// object: u8 % the number created (the event is skipped before the first);
// size: u8 b, by b >> 6: b & 7 | 2^(b % 14) + 3 | 2^(b % 13) + 1 + (b >> 4 & 3)
//   | u16 % 4100 (at most 8195 points: larger heap blocks would come from
//   fresh mappings each time and grow the sanitizer's shadow); fill: u8 % 6 of zeros, ramp, constant value, 1 + u8 % 16
//   values repeated, +-2^127 alternating, noise in [-1, 1) seeded by a u8;
// placement: bit 0: guarded; block: u8 b < 13 gives 2^b, else u16 % 4096 + 1;
// generator: u8 % 4 of constant value, ramp (start, step), 1 + u8 % 16 values
//   repeated, noise (low, high, u8 seed); it runs on through the channels
//   of a block one after the other;
// value: u8 b: b < 40 one of the special values below, b < 128 (b - 80) / 4,
//   else the next 4 bytes as a little-endian float bit pattern (8 bytes as
//   a double's for the double-precision host, so that its objects see
//   values no float holds).

#include "float_bits.hpp"
#include "host/test_host.hpp"
#include "records.hpp"
#include "reference_perform.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using testhost::host;

[[noreturn]] void fault(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::fputs("holdlerp fuzz: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
    std::abort();
}

// HOLDLERP_FUZZ_TRACE=1 in the environment prints every event played, to
// read a failing input.
bool tracing = false;

void trace(const char *fmt, ...)
{
    if (!tracing)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
}

std::string format(const char *fmt, ...)
{
    char text[1000];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

// Laid out by hand, about eight to a line.
// clang-format off
const float special_values[40] = {
    0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.25f, 0.75f, 2.0f,
    std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
    FLT_MAX, -FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(),
    -std::numeric_limits<float>::denorm_min(), 0x1.fffffep-1f /* largest below 1 */,
    0x1.000002p0f /* smallest above 1 */, 0x1p19f, -0x1p19f, 0x1p24f, 0x1p25f, 0x1p31f,
    -0x1p31f, 0x1p32f, 1e30f, -1e30f, 44100.0f, 48000.0f, 32768.0f, 1e-30f,
    -0.5f, 0x1p-25f, 1e10f, -1e10f, 0.999f, 100.0f, 3.0f,
    std::bit_cast<float>(0x7fa00001u) /* signalling NaN */,
};
// clang-format on

constexpr const char *array_names[] = {"a0", "a1", "a2", "a3"};
constexpr const char *name_choices[] = {"", "a0", "a1", "a2", "a3", "nosuch"};

class reader {
public:
    reader(const std::uint8_t *data, size_t size) : data_(data), size_(size) {}

    std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16()
    {
        const unsigned lo = u8();
        return static_cast<std::uint16_t>(lo | unsigned(u8()) << 8);
    }
    bool done() const { return pos_ >= size_; }

    t_sample value()
    {
        const unsigned b = u8();
        if (b < 40)
            return special_values[b];
        if (b < 128)
            return (t_sample(b) - 80.0f) / 4.0f;
        testhost::sample_bits bits = 0;
        for (size_t i = 0; i < sizeof bits; i++)
            bits |= testhost::sample_bits{u8()} << (8 * i);
        return std::bit_cast<t_sample>(bits);
    }

    int size()
    {
        const unsigned b = u8();
        switch (b >> 6) {
        case 0: return int(b & 7);
        case 1: return (1 << (b % 14)) + 3;
        case 2: return (1 << (b % 13)) + 1 + int(b >> 4 & 3);
        default: return u16() % 4100;
        }
    }

    int block()
    {
        const unsigned b = u8();
        return b < 13 ? 1 << b : u16() % 4096 + 1;
    }

    std::vector<t_atom> atoms()
    {
        std::vector<t_atom> list(u8() % 12);
        for (t_atom &a : list) {
            const unsigned b = u8();
            a = b & 1 ? testhost::float_atom(value())
                      : testhost::symbol_atom(name_choices[(b >> 1) % 6]);
        }
        return list;
    }

private:
    const std::uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

std::uint32_t next_random(std::uint32_t &s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// A source for one connected signal inlet, continued from block to block.
struct generator {
    int kind = 0;
    t_sample a = 0, b = 0;
    std::vector<t_sample> pattern;
    size_t next = 0;
    std::uint32_t seed = 1;

    void read(reader &r)
    {
        kind = r.u8() % 4;
        pattern.clear();
        next = 0;
        switch (kind) {
        case 0: a = r.value(); break;
        case 1:
            a = r.value();
            b = r.value();
            break;
        case 2: {
            const int n = 1 + r.u8() % 16;
            for (int i = 0; i < n; i++)
                pattern.push_back(r.value());
            break;
        }
        default:
            a = r.value();
            b = r.value();
            seed = 0x9e3779b9u ^ r.u8();
            break;
        }
    }

    t_sample sample()
    {
        switch (kind) {
        case 0: return a;
        case 1: {
            const t_sample v = a;
            a += b;
            return v;
        }
        case 2: return pattern[next++ % pattern.size()];
        default: return a + (b - a) * t_sample(next_random(seed) >> 8) * 0x1p-24f;
        }
    }
};

struct array_model {
    bool plain_floats = true;
    std::vector<t_sample> values;
};

// One of an object's table names and what its last binding made of it.
struct table_model {
    std::string name;
    t_word *words = nullptr;  // null while unbound
    int count = 0;            // the array's points when bound
};

// What a single-channel object would hold for one output channel.
struct channel_model {
    double phase = 0;  // the oscillator's
    t_float cached_hold = 0;
    t_float ramp_scale = 1;
};

struct inlet_model {
    bool connected = false;
    int channels = 1;  // as last connected, as the host keeps it
    generator source;

    // An unconnected inlet is one channel.
    int signal_channels() const { return connected ? channels : 1; }
};

struct object_model {
    t_object *x = nullptr;
    bool oscillator = true;
    t_float main = 0;  // scalars of the unconnected signal inlets
    t_float hold = 0;
    t_float onset = 0;
    inlet_model in[2];
    int shared = -1;  // inlet whose buffer the output takes, or -1
    std::vector<table_model> tables = std::vector<table_model>(1);
    // Channel 0 and up, as many as the output had at the last rebuild.
    std::vector<channel_model> channels = std::vector<channel_model>(1);
    double phase_set = 0;  // where the last phase float put every channel
    t_float inv_sample_rate = 0;

    const char *class_name() const { return oscillator ? "cyclerp~" : "seeklerp~"; }
};

struct console_line {
    const void *object;
    std::string text;
};

constexpr size_t max_objects = 6;
// Keeps one input well under a second even with the largest blocks.
constexpr long sample_budget = 1L << 20;

bool power_of_two(int p)
{
    return p > 0 && (p & (p - 1)) == 0;
}

// The host's buffer for a signal of `samples`: the power of two at or
// above it.
size_t signal_room(size_t samples)
{
    size_t room = 1;
    while (room < samples)
        room <<= 1;
    return room;
}

// The points an object may read in an array of `count` plain floats.
struct readable {
    int first, last;  // empty when first > last
};

readable readable_points(int count)
{
    if (count >= 4)
        return {1, count - 2};
    if (count == 3)
        return {0, 2};
    return {0, -1};
}

// Bit equality, but for two quiet NaNs where the table holds NaN or
// infinity: an add or multiply of two NaNs passes on either one, at the
// compiler's choice (see tuned_matches_reference_test.cpp). A signalling
// NaN is only ever passed on by a hold, so it must match exactly.
bool same_sample(t_sample got, t_sample expected, bool special_table)
{
    using testhost::bits;
    if (bits(got) == bits(expected))
        return true;
    const auto quiet_bit = decltype(bits(got)){1} << (sizeof(t_sample) == 8 ? 51 : 22);
    const auto quiet = [&](t_sample f) { return f != f && (bits(f) & quiet_bit); };
    return special_table && quiet(got) && quiet(expected);
}

// Creation arguments as both objects read them: table names, then an
// optional hold fraction, the rest ignored. A float 0 stands for the names
// (an unfilled $1: the empty name); any other float there, or a name after
// that 0 or after the names where the hold fraction goes, creates nothing.
struct creation {
    bool made = true;
    std::vector<std::string> names = {""};
    t_float hold = 0;
};

creation read_creation(const std::vector<t_atom> &args)
{
    creation c;
    size_t i = 0;
    if (!args.empty() && args[0].a_type == A_FLOAT) {
        if (args[0].a_w.w_float != 0)
            return {false};
        i = 1;
    } else {
        std::vector<std::string> names;
        for (; i < args.size() && args[i].a_type == A_SYMBOL; i++)
            names.push_back(args[i].a_w.w_symbol->s_name);
        if (!names.empty())
            c.names = names;
    }
    if (i < args.size()) {
        if (args[i].a_type != A_FLOAT)
            return {false};
        c.hold = args[i].a_w.w_float;
    }
    return c;
}

std::string describe(const std::vector<t_atom> &args)
{
    std::string s = "[";
    for (const t_atom &a : args) {
        if (s.size() > 1)
            s += ' ';
        s += a.a_type == A_SYMBOL ? "'" + std::string(a.a_w.w_symbol->s_name) + "'"
                                  : format("%a", double(a.a_w.w_float));
    }
    return s + "]";
}

class session {
public:
    explicit session(reader &r) : r_(r) {}

    void play()
    {
        while (!r_.done()) {
            switch (r_.u8() % 16) {
            case 0: make_array(); break;
            case 1: make_bad(); break;
            case 2: resize(); break;
            case 3: remove(); break;
            case 4: write_point(); break;
            case 5: create(); break;
            case 6: set(); break;
            case 7: send_float(); break;
            case 8: connect(1); break;
            case 9: disconnect(); break;
            case 10: share(); break;
            case 11: dsp(); break;
            case 12: run(); break;
            case 13: create_from_list(); break;
            case 14: set_list(); break;
            default: connect(0); break;
            }
            check_console();
            if (spent_ >= sample_budget)
                return;
        }
    }

private:
    host &h_ = host::get();
    const bool multichannel_ = host::multichannel();
    reader &r_;
    std::map<std::string, array_model> arrays_;
    std::vector<object_model> objects_;
    std::vector<console_line> expected_lines_;
    int block_ = 64;
    t_float sample_rate_ = 44100;
    bool graph_built_ = false;
    bool rebuild_due_ = false;
    long spent_ = 0;
    // The tables as the reference reads them, copied at each run.
    std::map<std::string, std::vector<t_word>> reference_tables_;

    std::string array_name() { return array_names[r_.u8() % 4]; }

    object_model *object()
    {
        const unsigned pick = r_.u8();
        return objects_.empty() ? nullptr : &objects_[pick % objects_.size()];
    }

    size_t index_of(const object_model &m) const { return size_t(&m - objects_.data()); }

    // ------------------------------------------------------------ channels

    // The tables an object plays: a host without multichannel signals
    // plays the first only.
    int table_count(const object_model &m) const
    {
        return multichannel_ ? int(m.tables.size()) : 1;
    }

    int output_channels(const object_model &m) const
    {
        if (!multichannel_)
            return 1;
        return std::max(
            {m.in[0].signal_channels(), m.in[1].signal_channels(), int(m.tables.size())});
    }

    // Whether the host can hand the shared input's buffer to the output.
    bool fits(const object_model &m, int block) const
    {
        if (!multichannel_ || m.shared < 0)
            return true;
        const size_t in = size_t(m.in[m.shared].signal_channels()) * size_t(block);
        return signal_room(in) == signal_room(size_t(output_channels(m)) * size_t(block));
    }

    bool fits(const object_model &m) const { return fits(m, block_); }

    // ------------------------------------------------------------ arrays

    void place()
    {
        h_.set_placement(r_.u8() & 1 ? testhost::placement::guarded : testhost::placement::heap);
    }

    // Poisons what no object may read, once the driver has written the rest.
    // (cyclerp~ reads element N + 2 only from N = 2^25 on, far beyond the
    // sizes played here.)
    void protect(const std::string &name)
    {
        const array_model &a = arrays_.at(name);
        const int count = int(a.values.size());
        if (!a.plain_floats || count < 3) {
            h_.protect_points(name, 0, count);
        } else if (count >= 4) {
            h_.protect_points(name, 0, 1);
            h_.protect_points(name, count - 1, 1);
        }
    }

    void make_array()
    {
        const std::string name = array_name();
        const int count = r_.size();
        const int fill = r_.u8() % 6;
        array_model a;
        a.values.resize(size_t(count));
        switch (fill) {
        case 0: break;
        case 1:
            for (int i = 0; i < count; i++)
                a.values[size_t(i)] = float(i);
            break;
        case 2: {
            const t_sample v = r_.value();
            for (auto &x : a.values)
                x = v;
            break;
        }
        case 3: {
            std::vector<t_sample> pattern(1 + r_.u8() % 16);
            for (auto &x : pattern)
                x = r_.value();
            for (int i = 0; i < count; i++)
                a.values[size_t(i)] = pattern[size_t(i) % pattern.size()];
            break;
        }
        case 4:
            for (int i = 0; i < count; i++)
                a.values[size_t(i)] = i & 1 ? -0x1p127f : 0x1p127f;
            break;
        default: {
            std::uint32_t seed = 0x2545f491u ^ r_.u8();
            for (auto &x : a.values)
                x = float(next_random(seed) >> 8) * 0x1p-23f - 1.0f;
            break;
        }
        }
        place();
        if (arrays_.count(name))
            rebuild_due_ = true;
        t_word *w = h_.make_array(name, count);
        for (int i = 0; i < count; i++)
            w[i].w_float = a.values[size_t(i)];
        trace("make %s %d points fill %d %s", name.c_str(), count, fill,
              rebuild_due_ ? "(replaces)" : "");
        arrays_[name] = std::move(a);
        protect(name);
    }

    void make_bad()
    {
        const std::string name = array_name();
        if (arrays_.count(name))
            rebuild_due_ = true;
        h_.make_bad_array(name);
        trace("make bad %s", name.c_str());
        array_model a;
        a.plain_floats = false;
        a.values.resize(size_t(h_.points(name)));
        arrays_[name] = std::move(a);
        protect(name);
    }

    void resize()
    {
        const std::string name = array_name();
        const int count = r_.size();
        place();
        auto it = arrays_.find(name);
        if (it == arrays_.end() || !it->second.plain_floats)
            return;
        h_.resize_array(name, count);
        trace("resize %s to %d points", name.c_str(), count);
        it->second.values.resize(size_t(count), 0.0f);
        protect(name);
        rebuild_due_ = true;
    }

    void remove()
    {
        const std::string name = array_name();
        if (!arrays_.erase(name))
            return;
        h_.remove_array(name);
        trace("remove %s", name.c_str());
        rebuild_due_ = true;
    }

    void write_point()
    {
        const std::string name = array_name();
        const int point = r_.u16();
        const t_sample v = r_.value();
        auto it = arrays_.find(name);
        if (it == arrays_.end() || !it->second.plain_floats || it->second.values.empty())
            return;
        const int count = int(it->second.values.size());
        const int k = point % count;
        const readable span = readable_points(count);
        if (k < span.first || k > span.last)
            return;  // protected
        trace("write %s[%d] = %a", name.c_str(), k, double(v));
        it->second.values[size_t(k)] = v;
        h_.words(name)[k].w_float = v;
    }

    // ------------------------------------------------------------ binding

    void expect_line(const void *object, const std::string &text)
    {
        expected_lines_.push_back({object, text});
    }

    // The console must hold exactly the lines the events implied.
    void check_console()
    {
        const auto &got = h_.errors();
        bool same = got.size() == expected_lines_.size();
        for (size_t i = 0; same && i < got.size(); i++)
            same = got[i].object == expected_lines_[i].object &&
                   got[i].text == expected_lines_[i].text;
        if (!same) {
            for (auto &l : expected_lines_)
                std::fprintf(stderr, "expected: %p \"%s\"\n", l.object, l.text.c_str());
            for (auto &l : got)
                std::fprintf(stderr, "got:      %p \"%s\"\n", l.object, l.text.c_str());
            fault("the console holds %zu lines, expected %zu", got.size(), expected_lines_.size());
        }
        h_.clear_errors();
        expected_lines_.clear();
    }

    // What binding `t` must give with the arrays as they are, and the line
    // it reports when the name is unusable.
    void bind(const object_model &m, table_model &t)
    {
        const char *cls = m.class_name();
        t.words = nullptr;
        auto it = arrays_.find(t.name);
        if (it == arrays_.end()) {
            if (!t.name.empty())
                expect_line(m.x, format("%s: %s: no such array", cls, t.name.c_str()));
            return;
        }
        if (!it->second.plain_floats) {
            expect_line(m.x, format("%s: bad template for %s", t.name.c_str(), cls));
            return;
        }
        const int count = int(it->second.values.size());
        if (m.oscillator && !power_of_two(count - 3)) {
            expect_line(m.x, format("%s: number of points (%d) not a power of 2 plus three",
                                    t.name.c_str(), count));
            return;
        }
        t.words = h_.words(t.name);
        t.count = count;
    }

    void bind_tables(object_model &m)
    {
        for (int t = 0; t < table_count(m); t++)
            bind(m, m.tables[size_t(t)]);
    }

    // The record's own table is table 0.
    void check_binding(object_model &m)
    {
        const table_model &t = m.tables.front();
        const t_symbol *sym = m.oscillator ? testhost::record<cyclerp_record>(m.x).array_name
                                           : testhost::record<seeklerp_record>(m.x).array_name;
        if (t.name != sym->s_name)
            fault("%s #%zu names '%s', expected '%s'", m.class_name(), index_of(m), sym->s_name,
                  t.name.c_str());
        if (m.oscillator) {
            auto &rec = testhost::record<cyclerp_record>(m.x);
            if (rec.words != t.words)
                fault("cyclerp~ on '%s' holds %p, expected %p", t.name.c_str(),
                      static_cast<void *>(rec.words), static_cast<void *>(t.words));
            if (t.words && (rec.period_points != t_float(t.count - 3) ||
                            rec.inv_period_points != t_float(1.0 / (t.count - 3))))
                fault("cyclerp~ on '%s' has period %g for %d points", t.name.c_str(),
                      double(rec.period_points), t.count);
        } else {
            auto &rec = testhost::record<seeklerp_record>(m.x);
            if (rec.words != t.words)
                fault("seeklerp~ on '%s' holds %p, expected %p", t.name.c_str(),
                      static_cast<void *>(rec.words), static_cast<void *>(t.words));
            if (t.words && rec.point_count != t.count)
                fault("seeklerp~ on '%s' counts %d points, the array has %d", t.name.c_str(),
                      rec.point_count, t.count);
        }
    }

    // What every dsp method does: bind, then size the output and the
    // channels' state.
    void rebuilt()
    {
        for (auto &m : objects_) {
            bind_tables(m);
            check_binding(m);
            const int channels = output_channels(m);
            // Channels that stay keep their phase and cache; new ones start
            // where the last phase float put every channel.
            channel_model fresh;
            fresh.phase = m.oscillator ? m.phase_set : 0.0;
            m.channels.resize(size_t(channels), fresh);
            m.inv_sample_rate = t_float(1) / sample_rate_;
            if (h_.output_channels(m.x) != channels)
                fault("%s #%zu made %d output channels, expected %d", m.class_name(), index_of(m),
                      h_.output_channels(m.x), channels);
        }
        graph_built_ = true;
        rebuild_due_ = false;
    }

    void rebuild()
    {
        trace("dsp block %d rate %a", block_, double(sample_rate_));
        h_.dsp(block_, sample_rate_);
        rebuilt();
    }

    // ------------------------------------------------------------ objects

    void check_fresh(const object_model &m)
    {
        const t_word *w = m.oscillator ? testhost::record<cyclerp_record>(m.x).words
                                       : testhost::record<seeklerp_record>(m.x).words;
        if (w)
            fault("a new object is bound before any dsp or set");
    }

    void make_object(bool reader_kind, const std::vector<t_atom> &args)
    {
        if (objects_.size() == max_objects)
            return;
        const char *cls = reader_kind ? "seeklerp~" : "cyclerp~";
        const creation c = read_creation(args);
        trace("create #%zu %s %s", objects_.size(), cls, describe(args).c_str());
        t_object *x = h_.create_from(cls, args);
        if (!c.made) {
            if (x)
                fault("%s made an object of the refused list %s", cls, describe(args).c_str());
            expect_line(nullptr,
                        format("%s: expected table names, then an optional hold fraction", cls));
            return;
        }
        if (!x)
            fault("%s refused the list %s", cls, describe(args).c_str());
        object_model m;
        m.x = x;
        m.oscillator = !reader_kind;
        m.hold = c.hold;
        m.tables.clear();
        for (const std::string &name : c.names)
            m.tables.push_back({name});
        check_fresh(m);
        objects_.push_back(m);
        rebuild_due_ = true;
    }

    // [class], [class name], [class name hold] or [class 0 hold], as patches
    // wrote them before there were several names.
    void create()
    {
        const bool reader_kind = r_.u8() & 1;
        const std::string name = name_choices[r_.u8() % 6];
        const bool has_hold = r_.u8() & 1;
        const t_float hold = has_hold ? r_.value() : 0.0f;
        std::vector<t_atom> args;
        if (!name.empty() || has_hold)
            args.push_back(testhost::symbol_atom(name));
        if (has_hold)
            args.push_back(testhost::float_atom(hold));
        make_object(reader_kind, args);
    }

    void create_from_list()
    {
        const bool reader_kind = r_.u8() & 1;
        make_object(reader_kind, r_.atoms());
    }

    void set_object(object_model &m, const std::vector<t_atom> &args)
    {
        std::vector<std::string> names;
        for (size_t i = 0; i < args.size() && args[i].a_type == A_SYMBOL; i++)
            names.push_back(args[i].a_w.w_symbol->s_name);
        const size_t before = m.tables.size();
        object_model next = m;
        if (!names.empty()) {
            next.tables.clear();
            for (const std::string &name : names)
                next.tables.push_back({name});
        }
        if (!fits(next)) {
            trace("set #%zu %s skipped: the shared input would not fit", index_of(m),
                  describe(args).c_str());
            return;
        }
        trace("set #%zu %s", index_of(m), describe(args).c_str());
        const int asked = h_.rebuilds_asked();
        h_.set(m.x, args);
        const int rebuilds = h_.rebuilds_asked() - asked;
        if (names.empty()) {
            expect_line(m.x, format("%s: set: expected one or more table names", m.class_name()));
            if (rebuilds)
                fault("a refused set asked for a rebuild");
            check_binding(m);  // unchanged
            return;
        }
        m.tables = next.tables;
        bind_tables(m);
        check_binding(m);
        const bool rebuild_asked = multichannel_ && names.size() != before;
        if (rebuilds != int(rebuild_asked))
            fault("a set from %zu to %zu names asked for %d rebuilds", before, names.size(),
                  rebuilds);
        // The host rebuilds at once, if there is a graph to rebuild.
        if (rebuild_asked && graph_built_)
            rebuilt();
    }

    void set()
    {
        object_model *m = object();
        const std::string name = name_choices[r_.u8() % 6];
        if (m)
            set_object(*m, {testhost::symbol_atom(name)});
    }

    void set_list()
    {
        object_model *m = object();
        const std::vector<t_atom> args = r_.atoms();
        if (m)
            set_object(*m, args);
    }

    void send_float()
    {
        object_model *m = object();
        const int inlet = r_.u8() % 3;
        const t_float v = r_.value();
        if (!m)
            return;
        trace("float #%zu inlet %d: %a", index_of(*m), inlet, double(v));
        h_.send_float(m->x, inlet, v);
        if (inlet == 0) {
            m->main = v;
        } else if (inlet == 1) {
            m->hold = v;
        } else if (m->oscillator) {
            for (auto &c : m->channels)
                c.phase = v;
            m->phase_set = v;
        } else {
            m->onset = v;
        }
    }

    // channels 0: read from the input (connect mc), else that many.
    void connect(int channels)
    {
        object_model *m = object();
        const int inlet = r_.u8() & 1;
        if (!channels)
            channels = 1 + r_.u8() % 8;
        if (!multichannel_)
            channels = 1;
        generator g;
        g.read(r_);
        if (!m)
            return;
        object_model next = *m;
        next.in[inlet] = {true, channels, g};
        if (!fits(next)) {
            trace("connect #%zu inlet %d, %d channels skipped: the shared input would not fit",
                  index_of(*m), inlet, channels);
            return;
        }
        trace("connect #%zu inlet %d, %d channels, kind %d (%a, %a, %zu values)", index_of(*m),
              inlet, channels, g.kind, double(g.a), double(g.b), g.pattern.size());
        *m = next;
        h_.connect_channels(m->x, inlet, channels);
        rebuild_due_ = true;
    }

    void disconnect()
    {
        object_model *m = object();
        const int inlet = r_.u8() & 1;
        if (!m)
            return;
        object_model next = *m;
        next.in[inlet].connected = false;
        next.in[inlet].source = generator{};
        if (!fits(next)) {
            trace("disconnect #%zu inlet %d skipped: the shared input would not fit", index_of(*m),
                  inlet);
            return;
        }
        trace("disconnect #%zu inlet %d", index_of(*m), inlet);
        *m = next;
        h_.connect(m->x, inlet, false);
        rebuild_due_ = true;
    }

    void share()
    {
        object_model *m = object();
        const int inlet = r_.u8() & 1;
        if (!m)
            return;
        object_model next = *m;
        // The shared inlet counts as connected: give it a source if it has none.
        if (!next.in[inlet].connected)
            next.in[inlet].source = generator{};
        next.in[inlet].connected = true;
        next.shared = inlet;
        if (!fits(next)) {
            trace("share #%zu output with inlet %d skipped: it would not fit", index_of(*m), inlet);
            return;
        }
        trace("share #%zu output with inlet %d", index_of(*m), inlet);
        *m = next;
        h_.share_output(m->x, inlet);
        // The host makes the buffers at the next rebuild.
        rebuild_due_ = true;
    }

    void dsp()
    {
        const int block = r_.block();
        const t_float rate = r_.value();
        for (const auto &m : objects_)
            if (!fits(m, block)) {
                trace("dsp block %d skipped: #%zu's shared input would not fit", block,
                      index_of(m));
                return;
            }
        block_ = block;
        sample_rate_ = rate;
        rebuild();
    }

    // ------------------------------------------------------------ blocks

    // Each inlet's samples of one block, every channel.
    struct block_inputs {
        std::vector<t_sample> in[2];
        int channels[2];
    };

    void run()
    {
        const int blocks = 1 + (r_.u8() & 7);
        if (rebuild_due_)
            rebuild();
        trace("run %d blocks", blocks);
        reference_tables_.clear();
        for (auto &[name, a] : arrays_) {
            if (!a.plain_floats)
                continue;
            auto &w = reference_tables_[name];
            w.resize(a.values.size());
            for (size_t i = 0; i < w.size(); i++)
                w[i].w_float = a.values[i];
        }
        std::vector<block_inputs> inputs(objects_.size());
        for (int b = 0; b < blocks && spent_ < sample_budget; b++) {
            for (size_t k = 0; k < objects_.size(); k++)
                inputs[k] = prepare(objects_[k]);
            h_.run();
            long samples = 0;
            for (size_t k = 0; k < objects_.size(); k++) {
                check_block(objects_[k], inputs[k]);
                samples += long(block_) * long(objects_[k].channels.size() + 1);
            }
            spent_ += samples + block_;
        }
    }

    block_inputs prepare(object_model &m)
    {
        block_inputs s;
        const t_float scalar[2] = {m.main, m.hold};
        for (int k = 0; k < 2; k++) {
            s.channels[k] = m.in[k].signal_channels();
            if (!m.in[k].connected) {
                s.in[k].assign(size_t(block_), scalar[k]);
                continue;
            }
            auto in = h_.input(m.x, k);
            if (in.size() != size_t(s.channels[k]) * size_t(block_))
                fault("inlet %d of #%zu spans %zu samples, expected %d channels of %d", k,
                      index_of(m), in.size(), s.channels[k], block_);
            for (auto &v : in)
                v = m.in[k].source.sample();
            s.in[k].assign(in.begin(), in.end());
        }
        const t_word *words = m.oscillator ? testhost::record<cyclerp_record>(m.x).words
                                           : testhost::record<seeklerp_record>(m.x).words;
        if (words != m.tables.front().words)
            fault("an object's words changed without a binding");
        return s;
    }

    // The words the reference reads for a bound table.
    t_word *reference_words(const table_model &t)
    {
        if (!t.words)
            return nullptr;
        auto it = reference_tables_.find(t.name);
        if (it == reference_tables_.end() || h_.words(t.name) != t.words)
            fault("a binding to '%s' outlived its array", t.name.c_str());
        return it->second.data();
    }

    // One channel through the reference, as a single-channel object.
    std::vector<t_sample> reference_channel(const object_model &m, const table_model &t,
                                            channel_model &c, const t_sample *in0,
                                            const t_sample *in1)
    {
        std::vector<t_sample> freq(in0, in0 + block_), hold(in1, in1 + block_);
        std::vector<t_sample> out(static_cast<size_t>(block_));
        t_int w[6] = {0,
                      0,
                      reinterpret_cast<t_int>(freq.data()),
                      reinterpret_cast<t_int>(hold.data()),
                      reinterpret_cast<t_int>(out.data()),
                      block_};
        if (m.oscillator) {
            cyclerp_record ref{};
            ref.words = reference_words(t);
            ref.period_points = t.words ? t_float(t.count - 3) : 512;
            ref.inv_period_points = t_float(1.0 / double(ref.period_points));
            ref.inv_sample_rate = m.inv_sample_rate;
            ref.cached_hold = c.cached_hold;
            ref.ramp_scale = c.ramp_scale;
            ref.phase = c.phase;
            w[1] = reinterpret_cast<t_int>(&ref);
            reference::cyclerp_perform(w);
            c = {ref.phase, ref.cached_hold, ref.ramp_scale};
        } else {
            seeklerp_record ref{};
            ref.words = reference_words(t);
            ref.point_count = t.count;
            ref.onset = m.onset;
            ref.cached_hold = c.cached_hold;
            ref.ramp_scale = c.ramp_scale;
            w[1] = reinterpret_cast<t_int>(&ref);
            reference::seeklerp_perform(w);
            c.cached_hold = ref.cached_hold;
            c.ramp_scale = ref.ramp_scale;
        }
        return out;
    }

    void check_block(object_model &m, const block_inputs &s)
    {
        const char *what = m.class_name();
        const int channels = int(m.channels.size());
        const auto out = h_.output(m.x);
        if (h_.output_channels(m.x) != channels || out.size() != size_t(channels) * size_t(block_))
            fault("%s #%zu outputs %d channels, expected %d", what, index_of(m),
                  h_.output_channels(m.x), channels);
        for (int c = 0; c < channels; c++) {
            const table_model &t = m.tables[size_t(c % table_count(m))];
            const t_sample *in0 = s.in[0].data() + size_t(c % s.channels[0]) * size_t(block_);
            const t_sample *in1 = s.in[1].data() + size_t(c % s.channels[1]) * size_t(block_);
            const std::vector<t_sample> expected =
                reference_channel(m, t, m.channels[size_t(c)], in0, in1);
            const t_sample *got = out.data() + size_t(c) * size_t(block_);
            check_channel(m, c, t, got, expected, in1);
        }
        check_record(m);
    }

    // Channel 0's state lives in the record.
    void check_record(const object_model &m)
    {
        const channel_model &c = m.channels.front();
        const char *what = m.class_name();
        t_float cached, scale;
        if (m.oscillator) {
            auto &rec = testhost::record<cyclerp_record>(m.x);
            cached = rec.cached_hold;
            scale = rec.ramp_scale;
            if (testhost::bits(rec.phase) != testhost::bits(c.phase))
                fault("cyclerp~ #%zu left phase %a, the reference %a", index_of(m), rec.phase,
                      c.phase);
            if (m.tables.front().words && !(rec.phase >= 0.0 && rec.phase < 1.0))
                fault("cyclerp~ left phase %a after a bound block", rec.phase);
        } else {
            auto &rec = testhost::record<seeklerp_record>(m.x);
            cached = rec.cached_hold;
            scale = rec.ramp_scale;
        }
        if (testhost::bits(cached) != testhost::bits(c.cached_hold) ||
            testhost::bits(scale) != testhost::bits(c.ramp_scale))
            fault("%s #%zu caches hold %a, scale %a; the reference %a, %a", what, index_of(m),
                  double(cached), double(scale), double(c.cached_hold), double(c.ramp_scale));
        if (cached < 1.0f && scale != t_float(1.0 / (1.0 - double(cached))))
            fault("%s caches scale %a for hold %a", what, double(scale), double(cached));
    }

    void check_channel(const object_model &m, int channel, const table_model &t,
                       const t_sample *out, const std::vector<t_sample> &expected,
                       const t_sample *hold)
    {
        const char *what = m.class_name();
        const bool silent = !t.words || (!m.oscillator && t.count < 3);
        if (silent) {
            for (int i = 0; i < block_; i++)
                if (std::bit_cast<testhost::sample_bits>(out[i]) != 0)
                    fault("%s #%zu channel %d outputs %a at sample %d while it should be silent",
                          what, index_of(m), channel, double(out[i]), i);
            return;
        }

        const array_model &a = arrays_.at(t.name);
        const readable span = readable_points(int(a.values.size()));
        t_sample lo = INFINITY, hi = -INFINITY, top = 0;
        bool finite = true;
        for (int k = span.first; k <= span.last; k++) {
            const t_sample v = a.values[size_t(k)];
            finite = finite && std::isfinite(v);
            lo = std::fmin(lo, v);
            hi = std::fmax(hi, v);
            top = std::fmax(top, std::fabs(v));
        }
        for (int i = 0; i < block_; i++)
            if (!same_sample(out[i], expected[size_t(i)], !finite))
                fault("%s #%zu channel %d on '%s' outputs %a at sample %d, the reference %a", what,
                      index_of(m), channel, t.name.c_str(), double(out[i]), i,
                      double(expected[size_t(i)]));

        // 2^127, or 2^1023 for double-precision samples.
        const t_sample limit =
            std::ldexp(t_sample(1), std::numeric_limits<t_sample>::max_exponent - 1);
        if (!finite || top > limit)
            return;
        const t_sample slack = top * 0x1p-18f + 0x1p-140f;
        for (int i = 0; i < block_; i++) {
            const t_sample h = hold[i];
            if (std::isnan(h) || h == -INFINITY)
                continue;
            const t_sample y = out[i];
            if (!std::isfinite(y) || y < lo - slack || y > hi + slack)
                fault("%s outputs %a at sample %d with hold %a, table values in [%a, %a]", what,
                      double(y), i, double(h), double(lo), double(hi));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tracing = std::getenv("HOLDLERP_FUZZ_TRACE") != nullptr;
    if (const std::string why = host::forced_kernel_unavailable(); !why.empty()) {
        std::fprintf(stderr, "skipped: %s\n", why.c_str());
        std::exit(0);
    }
    host &h = host::get();
    h.load_class("cyclerp~");
    h.load_class("seeklerp~");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    host &h = host::get();
    h.reset();
    h.set_placement(testhost::placement::heap);
    reader r(data, size);
    session(r).play();
    h.reset();
    return 0;
}

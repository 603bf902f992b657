// Fuzz target: cyclerp~ and seeklerp~ on the test host, driven by a byte
// string read as a run of host events. After every block it checks what no
// patch may break:
//  - no object reads outside its array, nor a point it must leave alone:
//    arrays are exact-size heap blocks or guarded pages (chosen per array),
//    and the points no object reads are poisoned under AddressSanitizer
//    (element 0 and the last one from 4 points on, all of an array below 3
//    points or without plain floats);
//  - every binding is the one the arrays imply at the moment it is made;
//  - an unbound object outputs zeros, and an unbound oscillator keeps its
//    phase; a bound oscillator's phase lies in [0, 1) after the block;
//  - the hold cache's scale belongs to its hold fraction;
//  - a sample whose hold fraction is neither NaN nor -infinity is finite
//    and lies within the values its object may read, whenever those lie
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
// removed, and whenever an object is created while DSP runs. The test host
// releases old words at once, so the driver rebuilds before the next block
// after any such event; nothing is asked of an object that holds words the
// host freed without telling it.
//
// Input format (fuzz/make_corpus.py writes the seeds the same way): events,
// each an opcode byte taken modulo the number of events, then its operands.
// Reads past the end give zeros, so every byte string is an input.
//   0 make array    name, size, fill, placement (replaces an existing one)
//   1 make bad      name (an array whose elements are not plain floats)
//   2 resize        name, size, placement
//   3 remove        name
//   4 write point   name, u16 point, value
//   5 create        kind (bit 0: seeklerp~), name choice, bit 0: has hold, value
//   6 set           object, name choice
//   7 float         object, inlet (0..2), value
//   8 connect       object, inlet (bit 0), generator
//   9 disconnect    object, inlet (bit 0)
//  10 share output  object, inlet (bit 0)
//  11 dsp           block, sample rate (value)
//  12 run           u8: 1 + (u8 & 7) blocks
// name: u8 % 4 of a0..a3; name choice: u8 % 6 of "", a0..a3, nosuch;
// object: u8 % the number created (the event is skipped before the first);
// size: u8 b, by b >> 6: b & 7 | 2^(b % 14) + 3 | 2^(b % 13) + 1 + (b >> 4 & 3)
//   | u16 % 4100 (at most 8195 points: larger heap blocks would come from
//   fresh mappings each time and grow the sanitizer's shadow); fill: u8 % 6 of zeros, ramp, constant value, 1 + u8 % 16
//   values repeated, +-2^127 alternating, noise in [-1, 1) seeded by a u8;
// placement: bit 0: guarded; block: u8 b < 13 gives 2^b, else u16 % 4096 + 1;
// generator: u8 % 4 of constant value, ramp (start, step), 1 + u8 % 16 values
//   repeated, noise (low, high, u8 seed);
// value: u8 b: b < 40 one of the special values below, b < 128 (b - 80) / 4,
//   else the next 4 bytes as a little-endian float bit pattern (8 bytes as
//   a double's for the double-precision host, so that its objects see
//   values no float holds).

#include "float_bits.hpp"
#include "host/test_host.hpp"
#include "records.hpp"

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
        case 1: a = r.value(); b = r.value(); break;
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

struct object_model {
    t_object *x = nullptr;
    bool oscillator = true;
    t_float main = 0;  // scalars of the unconnected signal inlets
    t_float hold = 0;
    bool connected[2] = {false, false};
    generator source[2];
    t_word *bound = nullptr;  // words the last binding must have left
};

constexpr const char *array_names[] = {"a0", "a1", "a2", "a3"};
constexpr const char *name_choices[] = {"", "a0", "a1", "a2", "a3", "nosuch"};
constexpr size_t max_objects = 6;
// Keeps one input well under a second even with the largest blocks.
constexpr long sample_budget = 1L << 20;

bool power_of_two(int p)
{
    return p > 0 && (p & (p - 1)) == 0;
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

class session {
public:
    explicit session(reader &r) : r_(r) {}

    void play()
    {
        while (!r_.done()) {
            switch (r_.u8() % 13) {
            case 0: make_array(); break;
            case 1: make_bad(); break;
            case 2: resize(); break;
            case 3: remove(); break;
            case 4: write_point(); break;
            case 5: create(); break;
            case 6: set(); break;
            case 7: send_float(); break;
            case 8: connect(true); break;
            case 9: connect(false); break;
            case 10: share(); break;
            case 11: dsp(); break;
            default: run(); break;
            }
            if (spent_ >= sample_budget)
                return;
        }
    }

private:
    host &h_ = host::get();
    reader &r_;
    std::map<std::string, array_model> arrays_;
    std::vector<object_model> objects_;
    int block_ = 64;
    t_float sample_rate_ = 44100;
    bool rebuild_due_ = false;
    long spent_ = 0;

    std::string array_name() { return array_names[r_.u8() % 4]; }

    object_model *object()
    {
        const unsigned pick = r_.u8();
        return objects_.empty() ? nullptr : &objects_[pick % objects_.size()];
    }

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

    void create()
    {
        const bool reader_kind = r_.u8() & 1;
        const std::string name = name_choices[r_.u8() % 6];
        const bool has_hold = r_.u8() & 1;
        const t_float hold = has_hold ? r_.value() : 0.0f;
        if (objects_.size() == max_objects)
            return;
        object_model m;
        m.oscillator = !reader_kind;
        const char *cls = reader_kind ? "seeklerp~" : "cyclerp~";
        if (name.empty() && !has_hold)
            m.x = h_.create(cls);
        else if (has_hold)
            m.x = h_.create(cls, name, hold);
        else
            m.x = h_.create(cls, name);
        m.hold = hold;
        trace("create #%zu %s '%s' hold %a", objects_.size(), cls, name.c_str(), double(hold));
        check_fresh(m);
        objects_.push_back(m);
        rebuild_due_ = true;
    }

    void set()
    {
        object_model *m = object();
        const std::string name = name_choices[r_.u8() % 6];
        if (!m)
            return;
        trace("set #%zu '%s'", size_t(m - objects_.data()), name.c_str());
        h_.set(m->x, name);
        check_binding(*m);
    }

    void send_float()
    {
        object_model *m = object();
        const int inlet = r_.u8() % 3;
        const t_float v = r_.value();
        if (!m)
            return;
        trace("float #%zu inlet %d: %a", size_t(m - objects_.data()), inlet, double(v));
        h_.send_float(m->x, inlet, v);
        if (inlet == 0)
            m->main = v;
        else if (inlet == 1)
            m->hold = v;
    }

    void connect(bool on)
    {
        object_model *m = object();
        const int inlet = r_.u8() & 1;
        generator g;
        if (on)
            g.read(r_);
        if (!m)
            return;
        trace("%s #%zu inlet %d kind %d (%a, %a, %zu values)", on ? "connect" : "disconnect",
              size_t(m - objects_.data()), inlet, g.kind, double(g.a), double(g.b),
              g.pattern.size());
        m->connected[inlet] = on;
        m->source[inlet] = g;
        h_.connect(m->x, inlet, on);
    }

    void share()
    {
        object_model *m = object();
        const int inlet = r_.u8() & 1;
        if (!m)
            return;
        // The shared inlet counts as connected: give it a source if it has none.
        if (!m->connected[inlet])
            m->source[inlet] = generator{};
        m->connected[inlet] = true;
        trace("share #%zu output with inlet %d", size_t(m - objects_.data()), inlet);
        h_.share_output(m->x, inlet);
        // The host makes the buffers at the next rebuild.
        rebuild_due_ = true;
    }

    void dsp()
    {
        block_ = r_.block();
        sample_rate_ = r_.value();
        rebuild();
    }

    void rebuild()
    {
        trace("dsp block %d rate %a", block_, double(sample_rate_));
        h_.dsp(block_, sample_rate_);
        h_.clear_errors();
        for (auto &m : objects_)
            check_binding(m);
        rebuild_due_ = false;
    }

    void check_fresh(const object_model &m)
    {
        const t_word *w = m.oscillator ? testhost::record<cyclerp_record>(m.x).words
                                       : testhost::record<seeklerp_record>(m.x).words;
        if (w)
            fault("a new object is bound before any dsp or set");
    }

    // Compares the binding just made with what the arrays imply.
    void check_binding(object_model &m)
    {
        const t_symbol *sym = m.oscillator ? testhost::record<cyclerp_record>(m.x).array_name
                                           : testhost::record<seeklerp_record>(m.x).array_name;
        const std::string name = sym->s_name;
        t_word *expected = nullptr;
        int count = 0;
        auto it = arrays_.find(name);
        if (it != arrays_.end() && it->second.plain_floats) {
            count = int(it->second.values.size());
            if (!m.oscillator || power_of_two(count - 3))
                expected = h_.words(name);
        }
        if (m.oscillator) {
            auto &rec = testhost::record<cyclerp_record>(m.x);
            if (rec.words != expected)
                fault("cyclerp~ on '%s' (%d points) holds %p, expected %p", name.c_str(), count,
                      static_cast<void *>(rec.words), static_cast<void *>(expected));
            if (expected && (rec.period_points != t_float(count - 3) ||
                             rec.inv_period_points != t_float(1.0 / (count - 3))))
                fault("cyclerp~ on '%s' has period %g for %d points", name.c_str(),
                      double(rec.period_points), count);
        } else {
            auto &rec = testhost::record<seeklerp_record>(m.x);
            if (rec.words != expected)
                fault("seeklerp~ on '%s' holds %p, expected %p", name.c_str(),
                      static_cast<void *>(rec.words), static_cast<void *>(expected));
            if (expected && rec.point_count != count)
                fault("seeklerp~ on '%s' counts %d points, the array has %d", name.c_str(),
                      rec.point_count, count);
        }
        m.bound = expected;
    }

    struct snapshot {
        std::vector<t_sample> hold;
        const t_word *words;
        double phase;
        int count;
    };

    void run()
    {
        const int blocks = 1 + (r_.u8() & 7);
        if (rebuild_due_)
            rebuild();
        trace("run %d blocks", blocks);
        std::vector<snapshot> before(objects_.size());
        for (int b = 0; b < blocks && spent_ < sample_budget; b++) {
            for (size_t k = 0; k < objects_.size(); k++)
                before[k] = prepare(objects_[k]);
            h_.run();
            for (size_t k = 0; k < objects_.size(); k++)
                check_block(objects_[k], before[k]);
            spent_ += long(block_) * long(objects_.size() + 1);
        }
    }

    snapshot prepare(object_model &m)
    {
        for (int k = 0; k < 2; k++) {
            if (!m.connected[k])
                continue;
            auto in = h_.input(m.x, k);
            for (auto &s : in)
                s = m.source[k].sample();
        }
        snapshot s;
        s.hold.resize(size_t(block_));
        if (m.connected[1]) {
            auto in = h_.input(m.x, 1);
            std::copy(in.begin(), in.end(), s.hold.begin());
        } else {
            std::fill(s.hold.begin(), s.hold.end(), m.hold);
        }
        if (m.oscillator) {
            auto &rec = testhost::record<cyclerp_record>(m.x);
            s.words = rec.words;
            s.phase = rec.phase;
            s.count = int(rec.period_points) + 3;
        } else {
            auto &rec = testhost::record<seeklerp_record>(m.x);
            s.words = rec.words;
            s.phase = 0;
            s.count = rec.point_count;
        }
        if (s.words != m.bound)
            fault("an object's words changed without a binding");
        return s;
    }

    // The values an object bound to `words` may read, or none.
    const array_model *bound_array(const t_word *words)
    {
        for (auto &[name, a] : arrays_)
            if (a.plain_floats && h_.words(name) == words)
                return &a;
        return nullptr;
    }

    void check_block(object_model &m, const snapshot &s)
    {
        const auto out = h_.output(m.x);
        const char *what = m.oscillator ? "cyclerp~" : "seeklerp~";
        const bool silent = !s.words || (!m.oscillator && s.count < 3);

        t_float scale = 1, cached = 0;
        if (m.oscillator) {
            auto &rec = testhost::record<cyclerp_record>(m.x);
            cached = rec.cached_hold;
            scale = rec.ramp_scale;
            const auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
            if (!s.words && bits(rec.phase) != bits(s.phase))
                fault("an unbound cyclerp~ moved its phase from %a to %a", s.phase, rec.phase);
            if (s.words && !(rec.phase >= 0.0 && rec.phase < 1.0))
                fault("cyclerp~ left phase %a after a bound block", rec.phase);
        } else {
            auto &rec = testhost::record<seeklerp_record>(m.x);
            cached = rec.cached_hold;
            scale = rec.ramp_scale;
        }
        if (cached < 1.0f && scale != t_float(1.0 / (1.0 - double(cached))))
            fault("%s caches scale %a for hold %a", what, double(scale), double(cached));

        if (silent) {
            for (int i = 0; i < block_; i++)
                if (out[size_t(i)] != 0.0f)
                    fault("%s outputs %a at sample %d while it should be silent", what,
                          double(out[size_t(i)]), i);
            return;
        }

        const array_model *a = bound_array(s.words);
        if (!a)
            fault("%s reads words that belong to no array", what);
        const readable span = readable_points(int(a->values.size()));
        t_sample lo = INFINITY, hi = -INFINITY, top = 0;
        bool finite = true;
        for (int k = span.first; k <= span.last; k++) {
            const t_sample v = a->values[size_t(k)];
            finite = finite && std::isfinite(v);
            lo = std::fmin(lo, v);
            hi = std::fmax(hi, v);
            top = std::fmax(top, std::fabs(v));
        }
        // 2^127, or 2^1023 for double-precision samples.
        const t_sample limit =
            std::ldexp(t_sample(1), std::numeric_limits<t_sample>::max_exponent - 1);
        if (!finite || top > limit)
            return;
        const t_sample slack = top * 0x1p-18f + 0x1p-140f;
        for (int i = 0; i < block_; i++) {
            const t_sample h = s.hold[size_t(i)];
            if (std::isnan(h) || h == -INFINITY)
                continue;
            const t_sample y = out[size_t(i)];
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

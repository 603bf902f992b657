// Per-block cost of cyclerp~ and seeklerp~, in nanoseconds per sample.
//
// Method
// - The plug-in files are loaded by the test host exactly as in the tests;
//   after one signal-graph build the benchmark takes the routine the
//   object's dsp method added and calls it directly, block after block, as
//   the host's scheduler does (no per-block bookkeeping of the test host).
// - Inputs come from signals of `span` samples prepared up front; each
//   block reads the next `n` samples of them, so patterns longer than a
//   block (a random index, a hold sweep) are not replayed block for block
//   and the branch predictor cannot learn them.
// - Every case is timed against its baseline inside the same iteration:
//   `per_iteration` samples of the subject, then the same samples of the
//   baseline, each between two steady-clock reads. The reported time is
//   the subject's alone (manual time); the x_read counter is the
//   subject's total time over the baseline's, so a machine slowed down by
//   other work shifts both and the ratio holds.
// - The baseline of every case, both objects alike: a plain two-point
//   linear read in the sample type (baselines.cpp), compiled for the same
//   instruction set as the kernel variant under test.
// - The untuned routines (tests/reference_perform.hpp) run on the same
//   inputs under the name reference_..., for before/after figures.
// - .../8_channels/...: an 8-channel object timed against 8 single-channel
//   objects on the same inputs instead (ratio x_single), both per
//   channel-sample; see "channels" below for how their inputs move.
//
// Counters: ns/sample is the subject's time per sample; x_read its time
// over the baseline's (x_single: over the single-channel objects');
// items_per_second counts samples. Run:
// [HOLDLERP_TEST_KERNEL=avx2] build/holdlerp_bench [--benchmark_filter=REGEX]
// [--benchmark_repetitions=N], and build/holdlerp_bench64 for the Pd64 files
// (double samples). Not a test: nothing here asserts a speed.

#include "baselines.hpp"
#include "host/test_host.hpp"
#include "reference_perform.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using testhost::host;
using clock_type = std::chrono::steady_clock;

constexpr t_float sample_rate = 48000.0f;
constexpr int period = 512;          // cyclerp~ table: period + 3 points
constexpr int reader_points = 1027;  // seeklerp~ table, maxindex 1024
constexpr int span = 8192;           // signal length, a multiple of every block
constexpr int per_iteration = 4096;  // samples per iteration, subject and baseline each
constexpr float low_freq = 100.0f;   // 1.07 points per sample
constexpr float high_freq = 497.0f;  // 5.30 points per sample

// ------------------------------------------------------------ input signals

enum class hold_case { zero, half, one, sweep };
// low and high are steady (every block one value); lfo moves on every
// sample, 330 to 550 Hz and back once per span.
enum class freq_case { low, high, lfo };
enum class index_case { slow_ramp, fast_ramp, random };

const char *name_of(hold_case c)
{
    switch (c) {
    case hold_case::zero: return "h=0";
    case hold_case::half: return "h=0.5";
    case hold_case::one: return "h=1";
    case hold_case::sweep: return "h=sweep";
    }
    return "";
}

const char *name_of(freq_case c)
{
    switch (c) {
    case freq_case::low: return "freq=100Hz";
    case freq_case::high: return "freq=497Hz";
    case freq_case::lfo: return "freq=lfo";
    }
    return "";
}

const char *name_of(index_case c)
{
    switch (c) {
    case index_case::slow_ramp: return "index=slow_ramp";
    case index_case::fast_ramp: return "index=fast_ramp";
    case index_case::random: return "index=random";
    }
    return "";
}

// A sweep changes h on every sample, 0 to 1 in 10 ms, so that every ramp
// sample recomputes the scale.
std::vector<t_sample> hold_signal(hold_case c)
{
    std::vector<t_sample> s(span);
    for (int i = 0; i < span; i++) {
        switch (c) {
        case hold_case::zero: s[size_t(i)] = 0.0f; break;
        case hold_case::half: s[size_t(i)] = 0.5f; break;
        case hold_case::one: s[size_t(i)] = 1.0f; break;
        case hold_case::sweep: s[size_t(i)] = float(i % 480) / 480.0f; break;
        }
    }
    return s;
}

std::vector<t_sample> freq_signal(freq_case c)
{
    if (c != freq_case::lfo)
        return std::vector<t_sample>(span, c == freq_case::low ? low_freq : high_freq);
    std::vector<t_sample> s(span);
    for (int i = 0; i < span; i++)
        s[size_t(i)] = t_sample(440.0 + 110.0 * std::sin(2.0 * std::numbers::pi * i / span));
    return s;
}

// Indices stay within [1, maxindex + 1), where the plain read needs no
// clamping: ramps wrap around the table like a looping player.
std::vector<t_sample> index_signal(index_case c)
{
    constexpr double range = reader_points - 3;
    std::vector<t_sample> s(span);
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> uniform(0.0, range);
    for (int i = 0; i < span; i++) {
        double x = 0;
        switch (c) {
        case index_case::slow_ramp: x = std::fmod(i * 0.273, range); break;
        case index_case::fast_ramp: x = std::fmod(i * 5.31, range); break;
        case index_case::random: x = uniform(rng); break;
        }
        s[size_t(i)] = float(1.0 + x);
    }
    return s;
}

void fill_table(t_word *w, int points)
{
    for (int i = 0; i < points; i++)
        w[i].w_float = float(std::sin(6.283185307179586 * (i - 1) / (points - 3)));
}

// ------------------------------------------------------------ routines

// The kernel variant the loaded plug-ins run: the forced one, or the one
// they pick on this processor.
std::string kernel_variant()
{
    const std::string forced = host::forced_kernel();
    if (!forced.empty())
        return forced;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return "avx2";
#endif
    return "baseline";
}

t_perfroutine plain_read()
{
    return reinterpret_cast<t_perfroutine>(baseline::linear_read(kernel_variant().c_str()));
}

// A per-block routine with its argument slots; each block moves the input
// pointers on along the prepared signals.
struct block_runner {
    t_int w[6] = {};
    const t_sample *in0 = nullptr;
    const t_sample *in1 = nullptr;
    int pos = 0;

    block_runner(std::span<const t_int> entry, const t_sample *a, const t_sample *b)
        : in0(a), in1(b)
    {
        std::memcpy(w, entry.data(), sizeof w);
    }

    void run_samples(int samples)
    {
        const int n = static_cast<int>(w[5]);
        const auto routine = reinterpret_cast<t_perfroutine>(w[0]);
        for (int done = 0; done < samples; done += n) {
            w[2] = reinterpret_cast<t_int>(in0 + pos);
            w[3] = reinterpret_cast<t_int>(in1 + pos);
            routine(w);
            pos = (pos + n) % span;
        }
    }
};

std::vector<t_int> slots(t_perfroutine f, void *state, t_sample *out, int n)
{
    return {reinterpret_cast<t_int>(f),
            reinterpret_cast<t_int>(state),
            0,
            0,
            reinterpret_cast<t_int>(out),
            n};
}

double seconds(clock_type::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Times `subject` against `base` in alternation; see the method above.
template <class Subject, class Base>
void time_against(benchmark::State &state, Subject &subject, Base *base, const char *ratio_name)
{
    double subject_time = 0, base_time = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        subject.run_samples(per_iteration);
        const auto t1 = clock_type::now();
        if (base)
            base->run_samples(per_iteration);
        const auto t2 = clock_type::now();
        subject_time += seconds(t1 - t0);
        base_time += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
    }
    const double samples = double(state.iterations()) * per_iteration;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["ns/sample"] = subject_time * 1e9 / samples;
    if (base)
        state.counters[ratio_name] = subject_time / base_time;
}

// ------------------------------------------------------------ cases

struct oscillator_setup {
    std::vector<t_sample> freq, hold, plain_index;
    std::vector<t_sample> out;
    baseline::linear_read_state plain{};
    cyclerp_record ref{};
    t_object *object = nullptr;

    oscillator_setup(freq_case f, hold_case hc, int n)
        : freq(freq_signal(f)), hold(hold_signal(hc)),
          plain_index(index_signal(index_case::fast_ramp)), out(size_t(n))
    {
        host &h = host::get();
        h.load_class("cyclerp~");
        h.reset();
        t_word *w = h.make_array("table", period + 3);
        fill_table(w, period + 3);
        t_word *plain_words = h.make_array("plain", reader_points);
        fill_table(plain_words, reader_points);
        plain.words = plain_words;
        object = h.create("cyclerp~", "table");
        h.connect(object, 0);
        h.connect(object, 1);
        h.dsp(n, sample_rate);
        ref.words = w;
        ref.inv_sample_rate = 1.0f / sample_rate;
        ref.period_points = period;
        ref.inv_period_points = 1.0f / period;
        ref.ramp_scale = 1.0f;
    }
};

void bench_cyclerp(benchmark::State &state, freq_case f, hold_case hc, bool tuned)
{
    const int n = static_cast<int>(state.range(0));
    oscillator_setup s(f, hc, n);
    std::vector<t_int> ref = slots(reference::cyclerp_perform, &s.ref, s.out.data(), n);
    block_runner subject(tuned ? host::get().routine(s.object) : std::span<const t_int>(ref),
                         s.freq.data(), s.hold.data());
    std::vector<t_int> plain = slots(plain_read(), &s.plain, s.out.data(), n);
    block_runner base(plain, s.plain_index.data(), s.hold.data());
    time_against(state, subject, &base, "x_read");
}

struct reader_setup {
    std::vector<t_sample> index, hold;
    std::vector<t_sample> out;
    baseline::linear_read_state plain{};
    seeklerp_record ref{};
    t_object *object = nullptr;

    reader_setup(index_case ic, hold_case hc, int n)
        : index(index_signal(ic)), hold(hold_signal(hc)), out(size_t(n))
    {
        host &h = host::get();
        h.load_class("seeklerp~");
        h.reset();
        t_word *w = h.make_array("table", reader_points);
        fill_table(w, reader_points);
        object = h.create("seeklerp~", "table");
        h.connect(object, 0);
        h.connect(object, 1);
        h.dsp(n, sample_rate);
        plain.words = w;
        ref.words = w;
        ref.point_count = reader_points;
        ref.ramp_scale = 1.0f;
    }
};

void bench_seeklerp(benchmark::State &state, index_case ic, hold_case hc, bool tuned)
{
    const int n = static_cast<int>(state.range(0));
    reader_setup s(ic, hc, n);
    std::vector<t_int> ref = slots(reference::seeklerp_perform, &s.ref, s.out.data(), n);
    block_runner subject(tuned ? host::get().routine(s.object) : std::span<const t_int>(ref),
                         s.index.data(), s.hold.data());
    std::vector<t_int> plain = slots(plain_read(), &s.plain, s.out.data(), n);
    block_runner base(plain, s.index.data(), s.hold.data());
    time_against(state, subject, &base, "x_read");
}

void bench_linear_read(benchmark::State &state, index_case ic)
{
    const int n = static_cast<int>(state.range(0));
    reader_setup s(ic, hold_case::zero, n);
    std::vector<t_int> plain = slots(plain_read(), &s.plain, s.out.data(), n);
    block_runner subject(plain, s.index.data(), s.hold.data());
    time_against(state, subject, static_cast<block_runner *>(nullptr), "");
}

// ------------------------------------------------------------ channels

// An object of `wide` channels against as many single-channel objects on
// the same inputs, both per channel-sample. The multichannel object reads
// the host's buffers, which the benchmark cannot move along the signals
// block by block without a copy that both would then pay for; instead
// there are `turns` such objects, each holding different stretches of the
// signals (every channel its own), run one after the other, and block k
// of the single-channel objects reads the very buffers of object k. The
// hold signal is one channel for all (as [snake~ in 8] in front of the
// first inlet only gives), or with `hold_channels` a channel each.
constexpr int wide = 8;

struct channel_runner {
    std::vector<std::vector<t_int>> multi;    // each object's routine and slots
    std::vector<std::vector<t_int>> singles;  // the single-channel objects'
    std::vector<const t_sample *> inputs[2];  // object k's inlet buffers
    int n = 0;
    int hold_channels = 1;
    bool single = false;
    int turn = 0;

    // `samples` channel-samples: samples / wide of each channel.
    void run_samples(int samples)
    {
        for (int done = 0; done < samples; done += wide * n) {
            if (single) {
                for (int c = 0; c < wide; c++) {
                    t_int *w = singles[size_t(c)].data();
                    w[2] = reinterpret_cast<t_int>(inputs[0][size_t(turn)] + c * n);
                    w[3] = reinterpret_cast<t_int>(inputs[1][size_t(turn)] + c % hold_channels * n);
                    reinterpret_cast<t_perfroutine>(w[0])(w);
                }
            } else {
                t_int *w = multi[size_t(turn)].data();
                reinterpret_cast<t_perfroutine>(w[0])(w);
            }
            turn = (turn + 1) % int(multi.size());
        }
    }
};

// Makes `turns` objects of `wide` channels and `wide` single-channel ones
// of `text` (class and table), fills the multichannel objects' inputs from
// the signals and builds the graph; then each runner's routines.
void make_channel_runners(const std::string &class_name, const std::string &table, int n,
                          const std::vector<t_sample> &main, const std::vector<t_sample> &hold,
                          int hold_channels, channel_runner &multi, channel_runner &singles)
{
    host &h = host::get();
    const int turns = std::clamp(span / (wide * n), 1, 16);
    std::vector<t_object *> objects, single_objects;
    for (int k = 0; k < turns; k++) {
        t_object *x = h.create(class_name, table);
        h.connect_channels(x, 0, wide);
        h.connect_channels(x, 1, hold_channels);
        objects.push_back(x);
    }
    for (int c = 0; c < wide; c++) {
        t_object *x = h.create(class_name, table);
        h.connect(x, 0);
        h.connect(x, 1);
        single_objects.push_back(x);
    }
    h.dsp(n, sample_rate);
    for (int k = 0; k < turns; k++) {
        for (int inlet = 0; inlet < 2; inlet++) {
            const std::vector<t_sample> &signal = inlet == 0 ? main : hold;
            auto buffer = h.input(objects[size_t(k)], inlet);
            for (int c = 0; c < (inlet == 0 ? wide : hold_channels); c++)
                for (int i = 0; i < n; i++)
                    buffer[size_t(c * n + i)] = signal[size_t(((k * wide + c) * n + i) % span)];
            multi.inputs[inlet].push_back(buffer.data());
        }
        const auto entry = h.routine(objects[size_t(k)]);
        multi.multi.emplace_back(entry.begin(), entry.end());
    }
    for (t_object *x : single_objects) {
        const auto entry = h.routine(x);
        singles.singles.emplace_back(entry.begin(), entry.end());
    }
    singles.multi = multi.multi;
    singles.inputs[0] = multi.inputs[0];
    singles.inputs[1] = multi.inputs[1];
    multi.n = singles.n = n;
    multi.hold_channels = singles.hold_channels = hold_channels;
    singles.single = true;
}

void bench_cyclerp_channels(benchmark::State &state, freq_case f, hold_case hc, int hold_channels)
{
    const int n = static_cast<int>(state.range(0));
    host &h = host::get();
    h.load_class("cyclerp~");
    h.reset();
    fill_table(h.make_array("table", period + 3), period + 3);
    channel_runner multi, singles;
    make_channel_runners("cyclerp~", "table", n, freq_signal(f), hold_signal(hc), hold_channels,
                         multi, singles);
    time_against(state, multi, &singles, "x_single");
}

void bench_seeklerp_channels(benchmark::State &state, index_case ic, hold_case hc,
                             int hold_channels)
{
    const int n = static_cast<int>(state.range(0));
    host &h = host::get();
    h.load_class("seeklerp~");
    h.reset();
    fill_table(h.make_array("table", reader_points), reader_points);
    channel_runner multi, singles;
    make_channel_runners("seeklerp~", "table", n, index_signal(ic), hold_signal(hc), hold_channels,
                         multi, singles);
    time_against(state, multi, &singles, "x_single");
}

// ------------------------------------------------------------ registration

constexpr hold_case holds[] = {hold_case::zero, hold_case::half, hold_case::one, hold_case::sweep};
constexpr freq_case freqs[] = {freq_case::low, freq_case::high, freq_case::lfo};
constexpr index_case indices[] = {index_case::slow_ramp, index_case::fast_ramp, index_case::random};

void with_blocks(benchmark::internal::Benchmark *b)
{
    b->ArgName("block")->Arg(1)->Arg(64)->Arg(1024)->UseManualTime();
}

void register_all()
{
    for (index_case ic : indices)
        with_blocks(benchmark::RegisterBenchmark(
            (std::string("linear_read/") + name_of(ic)).c_str(), bench_linear_read, ic));
    for (bool tuned : {true, false}) {
        const std::string prefix = tuned ? "" : "reference_";
        for (freq_case f : freqs)
            for (hold_case hc : holds)
                with_blocks(benchmark::RegisterBenchmark(
                    (prefix + "cyclerp~/" + name_of(f) + "/" + name_of(hc)).c_str(), bench_cyclerp,
                    f, hc, tuned));
        for (index_case ic : indices)
            for (hold_case hc : holds)
                with_blocks(benchmark::RegisterBenchmark(
                    (prefix + "seeklerp~/" + name_of(ic) + "/" + name_of(hc)).c_str(),
                    bench_seeklerp, ic, hc, tuned));
    }
    // One hold channel for all, and the sweep also with a hold channel each.
    const std::string channels = std::to_string(wide) + "_channels/";
    const auto hold_name = [](hold_case hc, int hold_channels) {
        return std::string(name_of(hc)) + (hold_channels > 1 ? "_per_channel" : "");
    };
    for (int hold_channels : {1, wide})
        for (freq_case f : freqs)
            for (hold_case hc : holds)
                if (hold_channels == 1 || hc == hold_case::sweep)
                    with_blocks(benchmark::RegisterBenchmark(
                        ("cyclerp~/" + channels + name_of(f) + "/" + hold_name(hc, hold_channels))
                            .c_str(),
                        bench_cyclerp_channels, f, hc, hold_channels));
    for (int hold_channels : {1, wide})
        for (index_case ic : indices)
            for (hold_case hc : holds)
                if (hold_channels == 1 || hc == hold_case::sweep)
                    with_blocks(benchmark::RegisterBenchmark(
                        ("seeklerp~/" + channels + name_of(ic) + "/" + hold_name(hc, hold_channels))
                            .c_str(),
                        bench_seeklerp_channels, ic, hc, hold_channels));
}

}  // namespace

int main(int argc, char **argv)
{
    register_all();
    benchmark::AddCustomContext("kernels", kernel_variant());
    benchmark::AddCustomContext("samples", sizeof(t_sample) == 8 ? "double (Pd64)" : "float");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The oscillator's phase accumulator: how a double holds a table position,
// how a block's start and end convert it to and from the phase in cycles,
// and how a kernel reads the table index and fraction out of its bits.
// The kernels' lane forms of the decode are in kernel_lanes.hpp.
#pragma once

#include "table_names.hpp"

#include <bit>
#include <cstdint>

// ---------------------------------------------------------------------------
// The accumulator holds the table position p plus unit_bit = 3 * 2^19.
// While |p| < 2^19 the sum lies in [2^20, 2^21), where a double's unit in
// the last place is exactly 2^-32: the high 32-bit word of its bit pattern
// is then unit_high + floor(p) (as a 32-bit integer, also for negative p)
// and the low word is p - floor(p) in units of 2^-32. Masking the high word
// gives the table index and restoring unit_high gives the fraction, with no
// floor, modulo or float-to-int conversion. Outside that range the index
// stops following p but still never exceeds the mask, so reads stay in the
// table.
//
// Any NaN advance enters the accumulator as default_nan_bits: which of two
// NaN payloads an add passes on is the compiler's and the processor's
// choice, and the payload would pick the table point and the phase. With it
// the position reads idx 0 at fraction 0 and the block-end wrap gives
// phase 0.
// ---------------------------------------------------------------------------
constexpr double unit_bit = 1572864.0;
constexpr std::uint32_t unit_high = 0x41380000;
static_assert(__builtin_bit_cast(std::uint64_t, unit_bit) == std::uint64_t{unit_high} << 32);

constexpr std::uint64_t default_nan_bits = 0x7ff8000000000000;

namespace {

constexpr std::uint32_t high_word(double d)
{
    return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(d) >> 32);
}

constexpr double with_high_word(double d, std::uint32_t high)
{
    const std::uint64_t low = std::bit_cast<std::uint64_t>(d) & 0xffffffffu;
    return std::bit_cast<double>(std::uint64_t{high} << 32 | low);
}

// The kernels' copies do not use the block's start and end.
[[maybe_unused]] double start_position(const table_period &period, double phase)
{
    return double(period.period_points) * phase + unit_bit;
}

// Wrap into one period: B = unit_bit * N is unit_bit scaled so that its
// low word counts 2^-32 of a cycle. d = acc + unit_bit * (N - 1) is the
// position offset by B; giving d the high word of B drops whole periods
// and leaves d - B = p mod N in [0, N). NaN and infinity come out as 0.
[[maybe_unused]] double wrapped_phase(const table_period &period, double acc)
{
    const double points = double(period.period_points);
    const double big = unit_bit * points;
    double d = acc + unit_bit * (points - 1.0);
    d = with_high_word(d, high_word(big));
    return (d - big) * double(period.inv_period_points);
}

// The index and fraction of one position.
inline void split_position(double c, std::int32_t mask, std::int32_t &base, t_sample &frac)
{
    base = static_cast<std::int32_t>(__builtin_bit_cast(std::uint64_t, c) >> 32) & mask;
    frac = static_cast<t_sample>(
        __builtin_bit_cast(double, (__builtin_bit_cast(std::uint64_t, c) & 0xffffffffu) |
                                       std::uint64_t{unit_high} << 32) -
        unit_bit);
}

}  // namespace

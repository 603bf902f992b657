// Exact comparison helpers: tests compare outputs by their bit patterns, so
// that -0 differs from 0 and NaNs compare at all.
#pragma once

#include <m_pd.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace testhost {

// The unsigned integer as wide as the host's samples.
using sample_bits = std::conditional_t<sizeof(t_sample) == 4, std::uint32_t, std::uint64_t>;
static_assert(sizeof(sample_bits) == sizeof(t_sample));

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

constexpr std::uint32_t bits(float f)
{
    return std::bit_cast<std::uint32_t>(f);
}

constexpr std::uint64_t bits(double d)
{
    return std::bit_cast<std::uint64_t>(d);
}

}  // namespace testhost

// The lane routines of one kernel variant under the claims of
// kernel_claims.hpp: compiled once per variant with that variant's
// options, HOLDLERP_CLAIMS_VARIANT naming it in claims::. The variant's own
// file comes in whole, so that the routines checked are compiled with the
// macros it sets.
#include HOLDLERP_VARIANT_SOURCE

#include "kernel_claims.hpp"

#include <cstring>

namespace {

// Each block of eight low words goes through the four-lane routine as two registers, so lane 2 of
// the second half is w[6]. The scalar fraction_of, which rounds once from double, gives the value
// each lane must match bit for bit.
claims::result check_fractions()
{
    claims::result r;
    claims::for_low_words([&](const std::uint32_t *w) {
        for (int half = 0; half < 2; half++) {
            i32x4 words;
            std::memcpy(&words, w + 4 * half, sizeof words);
            const f32x4 fractions = fraction_of_low_words(words);
            float got[4];
            std::memcpy(got, &fractions, sizeof got);
            for (int k = 0; k < 4; k++)
                r.note(w[4 * half + k], got[k], claims::fraction_of(w[4 * half + k]));
        }
    });
    return r;
}

#if defined(__AVX2__)
claims::result check_wide_fractions()
{
    claims::result r;
    claims::for_low_words([&](const std::uint32_t *w) {
        // The block is a plain uint32_t array with no promise of 32-byte alignment, hence the
        // unaligned load.
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w));
        float got[8];
        _mm256_storeu_ps(got, fraction_of_low_words(words));
        for (int k = 0; k < 8; k++)
            r.note(w[k], got[k], claims::fraction_of(w[k]));
    });
    return r;
}
#endif

claims::result check_ramp_scales()
{
    claims::result r;
    claims::for_hold_fractions([&](const float *h) {
        f32x4 lanes;
        std::memcpy(&lanes, h, sizeof lanes);
        const f32x4 scales = ramp_scales(lanes);
        float got[4];
        std::memcpy(got, &scales, sizeof got);
        // Lanes with h >= 1 or NaN still pass through the routine beside the others, but are
        // neither compared nor counted in tried.
        for (int k = 0; k < 4; k++)
            if (claims::scale_used(h[k]))
                r.note(std::bit_cast<std::uint32_t>(h[k]), got[k], reference::ramp_scale_for(h[k]));
    });
    return r;
}

#if defined(__AVX2__)
// Checks both outputs of ramp_scales_wide: the scales where they are used, and the copy of the
// holds in every lane.
claims::result check_wide_ramp_scales()
{
    claims::result r;
    claims::for_hold_fraction_pairs([&](const float *h) {
        float copy[8], got[8];
        ramp_scales_wide(h, copy, got);
        for (int k = 0; k < 8; k++) {
            const auto bits = std::bit_cast<std::uint32_t>(h[k]);
            if (claims::scale_used(h[k]))
                r.note(bits, got[k], reference::ramp_scale_for(h[k]));
            // Compared as bits, since a NaN never equals itself and -0 equals 0 as floats. Only a
            // mismatch is noted, so intact copies don't add to tried.
            if (std::bit_cast<std::uint32_t>(copy[k]) != bits)
                r.note(bits, copy[k], h[k]);
        }
    });
    return r;
}
#endif

claims::result check_scan_test()
{
    claims::result r;
    claims::for_scan_advances([&](float limit, const float *a, bool takes) {
        // The test gathers both registers of one block, so each block needs a fresh one.
        scan_test test;
        for (int half = 0; half < 2; half++) {
            f32x4 lanes;
            std::memcpy(&lanes, a + 4 * half, sizeof lanes);
            test.add(scan_test::kept(lanes, limit));
        }
        // Outcomes become 1 or 0 to fit note(), and the input recorded is the limit, not the
        // advance. With limit 0.25 and 2^-10 in lane 5, the second register must make the test
        // fail, so 0 is wanted.
        r.note(std::bit_cast<std::uint32_t>(limit), test.passed(limit) ? 1.0f : 0.0f,
               takes ? 1.0f : 0.0f);
        // The lane layer's extremes on their own, in the form this variant
        // compiles even where its scan keeps each lane's outcome instead.
        lane_extremes sizes;
        for (int half = 0; half < 2; half++) {
            i32x4 bits;
            std::memcpy(&bits, a + 4 * half, sizeof bits);
            // Clearing the sign bit leaves magnitudes whose integer order is their float order:
            // -0.25 (0xbe800000) becomes 0x3e800000, -0 becomes 0, and infinity and NaNs lie above
            // every finite limit.
            sizes.add(bits & 0x7fffffff);
        }
        const bool within = sizes.zero_or_within(std::bit_cast<std::int32_t>(0x1p-9f),
                                                 std::bit_cast<std::int32_t>(limit));
        r.note(std::bit_cast<std::uint32_t>(limit), within ? 1.0f : 0.0f, takes ? 1.0f : 0.0f);
    });
    return r;
}

}  // namespace

#if defined(__AVX2__)
// The order must follow the fields of claims::variant: all five share one type, so the compiler
// would accept a swap.
const claims::variant claims::HOLDLERP_CLAIMS_VARIANT = {check_fractions, check_wide_fractions,
                                                         check_ramp_scales, check_wide_ramp_scales,
                                                         check_scan_test};
#else
// The wide entries are null here, so test them before calling.
const claims::variant claims::HOLDLERP_CLAIMS_VARIANT = {
    check_fractions, nullptr, check_ramp_scales, nullptr, check_scan_test};
#endif

/*
 * Reads a sample array at a fractional position with a Catmull-Rom cubic through four neighbouring
 * samples. The position is split into a whole index and a fraction, and every index is clamped to
 * the array, so positions beyond either end repeat the edge sample.
 */
#include "synth_core/voices/instruments/models/catmull_rom.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace synth_core::instruments::models::catmull_rom {

namespace {

// floor(position) as a signed 64-bit index: NaN gives 0, values beyond the range saturate.
int64_t index_of(double floored) noexcept {
    if (std::isnan(floored)) {
        return 0;
    }
    if (floored <= static_cast<double>(std::numeric_limits<int64_t>::min())) {
        return std::numeric_limits<int64_t>::min();
    }
    // As a double the maximum rounds up to 2^63, so the test must include equality: casting that
    // value would be undefined.
    if (floored >= static_cast<double>(std::numeric_limits<int64_t>::max())) {
        return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(floored);
}

// Signed overflow is undefined, and read adds up to 2 to an index that may already be the maximum.
int64_t saturating_add(int64_t a, int64_t b) noexcept {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

} // namespace

float read(std::span<const float> samples, double position) noexcept {
    if (samples.empty()) {
        return 0.0f;
    }
    const double floored = std::floor(position);
    const int64_t i = index_of(floored);
    // An infinite or NaN position has no fraction: it reads the sample at its index.
    const float fraction = static_cast<float>(position - floored);
    const float t = std::isfinite(fraction) ? fraction : 0.0f;
    const auto last = static_cast<int64_t>(samples.size() - 1);
    // At position 0.5 the offsets -1 to 2 read samples 0, 0, 1 and 2.
    const auto at = [&](int64_t offset) {
        const int64_t j = saturating_add(i, offset);
        return samples[static_cast<std::size_t>(j < 0 ? 0 : (j > last ? last : j))];
    };
    const float s0 = at(-1);
    const float s1 = at(0);
    const float s2 = at(1);
    const float s3 = at(2);
    const float c1 = 0.5f * s2 - 0.5f * s0;
    const float c2 = s0 - 2.5f * s1 + 2.0f * s2 - 0.5f * s3;
    const float c3 = -0.5f * s0 + 1.5f * s1 - 1.5f * s2 + 0.5f * s3;
    // Gives s1 at t = 0 and reaches s2 at t = 1, so neighbouring segments join.
    return ((c3 * t + c2) * t + c1) * t + s1;
}

} // namespace synth_core::instruments::models::catmull_rom

/*
 * Turns delay times in milliseconds into line lengths in frames, rounded up. Both lengths pass
 * through saturate_to_u64, because casting an out-of-range float to an integer is undefined.
 */
#include "fx_core/history/line_sizes.hpp"

#include <algorithm>
#include <cmath>

namespace fx_core::history {

uint64_t saturate_to_u64(float value) noexcept {
    // Written as a negation so that NaN also gives 0.
    if (!(value > 0.0f)) {
        return 0;
    }
    if (value >= 18446744073709551616.0f) { // 2^64
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(value);
}

uint64_t echo_line_capacity(float maximum_delay_ms, float sample_rate) noexcept {
    const float delay_ms = std::isnan(maximum_delay_ms) ? 1.0f : std::max(maximum_delay_ms, 1.0f);
    const float rate = std::isnan(sample_rate) ? 1000.0f : std::max(sample_rate, 1000.0f);
    return std::max(saturate_to_u64(std::ceil(delay_ms * rate / 1000.0f)), MIN_ECHO_CAPACITY);
}

uint64_t chorus_line_frames(float sample_rate) noexcept {
    return saturate_to_u64(std::ceil(60.0f * sample_rate / 1000.0f));
}

} // namespace fx_core::history

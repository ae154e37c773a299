/*
 * Folds a list of instrument latencies into one output latency and stops with a formatted check
 * failure if a value is out of range.
 */
#include "synth_core/signal/latency/plan.hpp"

#include "synth_core/signal/latency/alignment.hpp"

#include "base_core/check.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace synth_core::latency::plan {

namespace {

[[noreturn]] void fail_invalid_latency(float latency) noexcept {
    constexpr const char* PREFIX = "invalid instrument latency: ";
    char text[96] = {};
    const std::size_t prefix = std::strlen(PREFIX);
    std::memcpy(text, PREFIX, prefix);
    // The last byte is held back so the zero-filled buffer stays terminated.
    char* end = text + sizeof text - 1;
    if (std::isnan(latency)) {
        std::memcpy(text + prefix, "NaN", 3);
    } else {
        std::to_chars(text + prefix, end, latency);
    }
    base_core::fail_check(text);
}

} // namespace

float output_latency(std::span<const float> instrument_latencies) noexcept {
    float largest = 0.0f;
    for (const float latency : instrument_latencies) {
        // Written as a negation so NaN, which fails both comparisons, is rejected too.
        if (!(latency >= 0.0f && latency <= MAX_INSTRUMENT_LATENCY)) {
            fail_invalid_latency(latency);
        }
        largest = std::fmax(largest, latency);
    }
    for (const float latency : instrument_latencies) {
        const float difference = largest - latency;
        // One fractional gap adds 32: {10, 7.5} gives 42, {10, 7} gives 10, and an empty list
        // gives 0.
        if (difference - std::trunc(difference) != 0.0f) {
            return largest + 32.0f;
        }
    }
    return largest;
}

} // namespace synth_core::latency::plan

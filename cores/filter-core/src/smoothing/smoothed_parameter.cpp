/*
 * Moves a value toward its target along an exponential curve, in a double and a float variant.
 * Creation turns a smoothing time and a sample rate into a per-sample coefficient and starts
 * settled, with current equal to target. Advancing covers any number of frames in one step by
 * raising the fraction left per sample to that power, so no loop is needed.
 */
#include "filter_core/smoothing/smoothed_parameter.hpp"

#include <algorithm>
#include <cmath>

namespace filter_core::smoothing {

namespace {
constexpr double F64_EPSILON = 2.220446049250313e-16;    // 2^-52
constexpr float F32_EPSILON = 1.1920929e-7f;             // 2^-23
constexpr uint64_t F32_ADVANCE_FRAME_LIMIT = 2147483647; // exponent cap of the binary32 advance
} // namespace

SmoothedParameter SmoothedParameter::create(double value, double time_ms,
                                            double sample_rate) noexcept {
    double coefficient = 1.0;
    if (std::isfinite(time_ms) && std::isfinite(sample_rate)) {
        const double span = std::max(sample_rate, 1.0) * (std::max(time_ms, 0.0) * 0.001);
        if (std::isfinite(span) && span > F64_EPSILON) {
            // The share of the distance covered per sample: 10 ms at 48000 Hz is a span of 480
            // samples and gives about 0.00208. expm1 keeps digits that 1 - exp would lose.
            coefficient = -std::expm1(-1.0 / span);
        }
    }
    const double start = std::isfinite(value) ? value : 0.0;
    return SmoothedParameter{start, start, coefficient};
}

double SmoothedParameter::advance(uint64_t frames) noexcept {
    if (frames == 0 || current == target) {
        return current;
    }
    if (coefficient == 1.0) {
        current = target;
        return current;
    }
    // (1 - coefficient)^frames - 1, without losing small coefficients.
    const double decay = std::expm1(static_cast<double>(frames) * std::log1p(-coefficient));
    // Nothing measurable is left of the distance, so land exactly on the target; later calls then
    // return early.
    if (decay == -1.0) {
        current = target;
        return current;
    }
    const double distance = target - current;
    if (std::isfinite(distance)) {
        current = current - distance * decay;
    } else {
        // The difference overflowed, as between 1e308 and -1e308, so each end is weighted on its
        // own.
        current = current * (decay + 1.0) - target * decay;
    }
    return current;
}

SmoothedParameterF32 SmoothedParameterF32::create(float value, float time_seconds,
                                                  float sample_rate) noexcept {
    const float span = std::max(sample_rate, 1.0f) * time_seconds;
    // A zero, negative or non-finite span gives 1, which makes the factor in advance 0.
    const float coefficient =
        (std::isfinite(span) && span > F32_EPSILON) ? 1.0f - std::exp(-1.0f / span) : 1.0f;
    return SmoothedParameterF32{value, value, coefficient};
}

float SmoothedParameterF32::advance(uint64_t frames) noexcept {
    if (frames == 0) {
        return current;
    }
    const float exponent = static_cast<float>(std::min(frames, F32_ADVANCE_FRAME_LIMIT));
    const float factor = std::pow(1.0f - coefficient, exponent);
    current = (current - target) * factor + target;
    return current;
}

} // namespace filter_core::smoothing

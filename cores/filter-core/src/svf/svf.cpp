/*
 * Builds state-variable filters at rest and retunes them, in float and in double. Creation admits
 * the sample rate and picks a starting cutoff, while the setters bound cutoff and Q, turn Q into
 * the damping k = 1 / Q and pass both to a shared retune step.
 */
#include "filter_core/svf/svf.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <cmath>

namespace filter_core::svf {

using base_core::finite_or;

namespace {

using detail::PI_F32;
constexpr double PI_F64 = 3.141592653589793;

using detail::DEFAULT_CUTOFF;
constexpr float MIN_Q = 0.25f;
constexpr float MAX_Q = 32.0f;

float admitted_rate(float sample_rate) noexcept {
    return std::isfinite(sample_rate) ? std::max(sample_rate, SVF_MIN_SAMPLE_RATE)
                                      : SVF_DEFAULT_SAMPLE_RATE;
}

// Cutoff: non-finite -> 1000, then 20..=0.45 x rate, in the filter's precision.
template <typename T> T clamped_cutoff(T cutoff_hz, T sample_rate) noexcept {
    // Non-finite input is replaced first, because std::clamp would let a NaN through. The rate
    // must exceed about 44.4 Hz, or the upper bound would drop below 20.
    return std::clamp(finite_or(cutoff_hz, T(DEFAULT_CUTOFF)), T(20), T(0.45) * sample_rate);
}

// At rest at min(0.45 x rate, 1000) Hz with damping `k`.
template <typename Filter, typename T> Filter at_rest(T sample_rate, T k, T pi) noexcept {
    Filter f;
    f.sample_rate = sample_rate;
    // A rate of 2000 Hz starts at 900 Hz; from about 2222 Hz upward the start is 1000 Hz.
    f.cutoff = std::min(T(0.45) * f.sample_rate, T(DEFAULT_CUTOFF));
    f.g = std::tan(pi * f.cutoff / f.sample_rate);
    f.k = k;
    // Comes last, since the coefficients are built from g and k.
    detail::derive_coefficients(f);
    return f;
}

} // namespace

Svf32 Svf32::create(float sample_rate) noexcept {
    return at_rest<Svf32>(admitted_rate(sample_rate), 2.0f, PI_F32);
}

void Svf32::set_cutoff_q(float cutoff_hz, float q) noexcept {
    // Q from 0.25 to 32 gives k from 4 down to 0.03125.
    const float k = 1.0f / std::clamp(finite_or(q, 1.0f), MIN_Q, MAX_Q);
    detail::retune(*this, clamped_cutoff(cutoff_hz), k, PI_F32);
}

Svf64 Svf64::create(float sample_rate) noexcept {
    return at_rest<Svf64>(static_cast<double>(admitted_rate(sample_rate)), 1.0, PI_F64);
}

void Svf64::set_cutoff_q(double cutoff_hz, double q) noexcept {
    const double k = 1.0 / std::clamp(finite_or(q, 1.0), 0.25, 32.0);
    detail::retune(*this, clamped_cutoff(cutoff_hz, sample_rate), k, PI_F64);
}

void Svf64::set_cutoff_q_f32(float cutoff_hz, float q) noexcept {
    const double cutoff =
        clamped_cutoff(static_cast<double>(finite_or(cutoff_hz, DEFAULT_CUTOFF)), sample_rate);
    // Q is bounded in float but inverted in double, so k carries double precision.
    const double k = 1.0 / static_cast<double>(std::clamp(finite_or(q, 1.0f), MIN_Q, MAX_Q));
    detail::retune(*this, cutoff, k, PI_F64);
}

} // namespace filter_core::svf

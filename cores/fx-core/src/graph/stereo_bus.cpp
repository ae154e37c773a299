/*
 * Levels a stereo bus with one gain shared by both channels, so the stereo image does not shift.
 * Each frame runs through a compressor, if switched on, and then through a peak guard that holds
 * the output within a ceiling. Both configuration paths read nine values: the first is the switch,
 * the next six set the compressor, and the last two set the guard.
 */
#include "fx_core/graph/stereo_bus.hpp"

#include "fx_core/graph/cached_values.hpp"

#include <algorithm>
#include <cmath>

namespace fx_core::graph {

namespace {

CompressorSettings compressor_values(const std::array<float, 9>& v) noexcept {
    return {v[1], v[2], v[3], v[4], v[5], v[6]};
}

// Needs sample_rate to be set already. A release of 60 ms at 48000 Hz spans 2880 samples, which
// gives a coefficient of about 0.00035 per sample.
void apply_peak_guard(LinkedBusDynamics& dynamics, float ceiling, float release_ms) noexcept {
    dynamics.ceiling = std::clamp(std::isfinite(ceiling) ? ceiling : 0.95f, 0.01f, 1.0f);
    const float release = std::clamp(std::isfinite(release_ms) ? release_ms : 60.0f, 1.0f, 5000.0f);
    dynamics.peak_release_coefficient =
        1.0f - std::exp(-1.0f / (release * dynamics.sample_rate / 1000.0f));
}

} // namespace

LinkedBusDynamics LinkedBusDynamics::create(float sample_rate,
                                            std::span<const double> values) noexcept {
    const std::array<float, 9> v = first_as_f32<9>(values);
    LinkedBusDynamics dynamics;
    dynamics.sample_rate =
        std::clamp(std::isfinite(sample_rate) ? sample_rate : 48000.0f, 1000.0f, 768000.0f);
    dynamics.section.rate = dynamics.sample_rate;
    if (static_cast<double>(v[0]) >= COMPRESSOR_ON_THRESHOLD) {
        dynamics.enabled = true;
        dynamics.section.apply(compressor_values(v));
    } else {
        // Off: the section holds the default settings until it is switched on.
        dynamics.section.apply(CompressorSettings{});
    }
    apply_peak_guard(dynamics, v[7], v[8]);
    dynamics.cached_values = v;
    return dynamics;
}

void LinkedBusDynamics::configure(std::span<const double> values) noexcept {
    const std::array<float, 9> v = first_as_f32<9>(values);
    if (same_bits(v, cached_values)) {
        return;
    }
    if (static_cast<double>(v[0]) >= COMPRESSOR_ON_THRESHOLD) {
        // Only a switch from off to on clears the envelope; a settings change while running keeps
        // it, so the gain does not jump.
        if (!enabled) {
            enabled = true;
            section.rate = std::isnan(sample_rate) ? 1000.0f : std::max(sample_rate, 1000.0f);
            section.envelope_db = 0.0f;
        }
        section.apply(compressor_values(v));
    } else {
        enabled = false;
    }
    apply_peak_guard(*this, v[7], v[8]);
    cached_values = v;
}

std::pair<float, float> LinkedBusDynamics::process(float left, float right) noexcept {
    float l = std::isfinite(left) ? left : 0.0f;
    float r = std::isfinite(right) ? right : 0.0f;
    if (enabled) {
        const float peak = std::max(std::fabs(l), std::fabs(r));
        // The floor of 0.000001 is -120 dB and keeps silence from reaching log10(0).
        const float gain = section.follow(20.0f * std::log10(std::max(peak, 0.000001f)));
        const float g = gain * section.makeup_gain;
        l = l * g;
        r = r * g;
        l = std::isfinite(l) ? l : 0.0f;
        r = std::isfinite(r) ? r : 0.0f;
    }
    const float p = std::max(std::fabs(l), std::fabs(r));
    const float target = ceiling / std::max(ceiling, p);
    const float released = peak_guard_gain + (1.0f - peak_guard_gain) * peak_release_coefficient;
    // Gain drops to the target at once but recovers gradually. With a ceiling of 0.95, a peak of
    // 1.9 gives a target of 0.5.
    float gain = std::isnan(released) ? target : std::min(target, released);
    // The recovery is exponential, so the last tiny step to unity is taken outright.
    if (target == 1.0f && gain > 0.99999899f) {
        gain = 1.0f;
    }
    peak_guard_gain = gain;
    return {std::clamp(l * gain, -ceiling, ceiling), std::clamp(r * gain, -ceiling, ceiling)};
}

void LinkedBusDynamics::reset() noexcept {
    peak_guard_gain = 1.0f;
    if (enabled) {
        section.envelope_db = 0.0f;
    }
}

static_assert(sizeof(LinkedBusDynamics) <= 100, "linked bus dynamics fit their planned block");

} // namespace fx_core::graph

/*
 * Turns comb filter settings into loop coefficients. Settings are limited first; the loop delay is
 * then solved so that the resonance lands on the requested frequency despite the phase lag of the
 * damping filter, and is split into whole samples and an interpolation weight. Feedback is either
 * taken from the settings or solved from the decay time using that same delay, so the tuning has
 * to come first.
 */
#include "synth_core/modular/nodes/laws/comb.hpp"

#include "base_core/check.hpp"

#include "base_core/arith.hpp"
#include <cmath>
#include <limits>
#include <numbers>

namespace synth_core::modular::nodes {

namespace {

constexpr double LN_1000 = 6.907755278982137;

using base_core::limited;

using base_core::within;

} // namespace

CombSettings CombParameters::clamped(const CombSettings& settings,
                                     const CombContext& context) noexcept {
    // At a rate of 48000 the top is 6000 Hz. The check keeps the range from being reversed.
    const double top = context.sample_rate / 8.0;
    base_core::check(top >= context.minimum_frequency,
                     "comb frequency limit below the minimum frequency");
    CombSettings c;
    c.frequency = limited(settings.frequency, 440.0, context.minimum_frequency, top);
    c.feedback = limited(settings.feedback, 0.8, -COMB_FEEDBACK_LIMIT, COMB_FEEDBACK_LIMIT);
    c.damping = limited(settings.damping, 0.25, 0.0, 0.95);
    c.decay_ms = limited(settings.decay_ms, 1000.0, 50.0, 60000.0);
    c.excitation_gain = limited(settings.excitation_gain, 1.0, 0.0, 4.0);
    c.output_gain = limited(settings.output_gain, 1.0, -4.0, 4.0);
    c.mix = limited(settings.mix, 1.0, 0.0, 1.0);
    return c;
}

CombCoefficients CombParameters::coefficients(const CombContext& context, patch::CombMode mode,
                                              const CombSettings& settings) noexcept {
    const CombSettings s = clamped(settings, context);
    const double rate = context.sample_rate;
    CombCoefficients out;
    out.sample_rate = rate;
    out.frequency = std::isfinite(settings.frequency) ? settings.frequency : 440.0;
    out.clamped_frequency = s.frequency;
    out.damping = s.damping;
    out.decay_ms = s.decay_ms;

    const double omega = 2.0 * std::numbers::pi * s.frequency / rate;
    base_core::check(omega >= 0.0, "comb resonance below 0 Hz");
    double f = 0.0;
    double sign = 1.0;
    if (mode == patch::CombMode::Feedback) {
        sign = s.feedback >= 0.0 ? 1.0 : -1.0;
    } else {
        // Decay per sample, chosen so that the level falls to 1/1000, or 60 dB, after decay_ms.
        // For 1000 ms at 48000 it is about 0.000144. Feedback mode leaves it at 0, making e equal
        // 1.
        f = LN_1000 / (s.decay_ms * rate * 0.001);
        sign = mode == patch::CombMode::DecayPositive ? 1.0 : -1.0;
    }
    const double e = std::exp(f);
    const double d = s.damping;
    const double phi = std::atan2(e * d * std::sin(omega), 1.0 - e * d * std::cos(omega));
    // Negative feedback already supplies half a turn, so the loop needs about half the delay.
    // Without damping, 440 Hz at 48000 needs about 109.09 samples for a positive sign and 54.55
    // for a negative one.
    const double turn = sign > 0.0 ? 2.0 * std::numbers::pi : std::numbers::pi;
    const double loop_delay = (turn - phi) / omega;
    uint64_t n = 0;
    // Converting a double this large to an integer is undefined, so it saturates first.
    if (loop_delay >= 0x1p64) {
        n = std::numeric_limits<uint64_t>::max();
    } else if (loop_delay > 0.0) {
        n = static_cast<uint64_t>(std::floor(loop_delay));
    }
    out.delay = n;
    const double theta = within((loop_delay - static_cast<double>(n)) * omega, 0.0, omega);
    // Weight of the later of two neighbouring taps, chosen so that their blend lags by exactly
    // theta. It is 0 at theta 0 and 1 at theta omega.
    const double j =
        within(std::sin(theta) / (std::sin(theta) + e * std::sin(omega - theta)), 0.0, 1.0);
    out.fraction = j;

    if (mode == patch::CombMode::Feedback) {
        out.unclamped_feedback = std::isfinite(settings.feedback) ? settings.feedback : 0.8;
        out.feedback = s.feedback;
    } else {
        const double damping_gain =
            (1.0 - d) / std::hypot(1.0 - e * d * std::cos(omega), e * d * std::sin(omega));
        const double tap_gain =
            std::hypot((1.0 - j) + j * e * std::cos(omega), -j * e * std::sin(omega));
        // The gain that makes one trip round the decaying loop come to one, cancelling the
        // damping, interpolation and whole-sample delay factors.
        const double g = sign / (damping_gain * tap_gain * std::exp(static_cast<double>(n) * f));
        out.unclamped_feedback = g;
        out.saturated = !(std::fabs(g) <= COMB_FEEDBACK_LIMIT);
        out.feedback = within(g, -COMB_FEEDBACK_LIMIT, COMB_FEEDBACK_LIMIT);
    }
    out.decay_factor = std::exp(-f);
    return out;
}

} // namespace synth_core::modular::nodes

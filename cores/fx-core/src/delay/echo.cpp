/*
 * A stereo echo: each channel's ring is read at a fractional delay, and the damped tap, scaled by
 * the feedback, is written back with the input. Configuring turns settings into targets and
 * coefficients; processing moves the delay, feedback and mix towards them frame by frame, so a
 * change does not jump while sound runs. Both channels share one write position, delay and pair of
 * smoothers. The rings must exist before configuring, because their length bounds the delay.
 */
#include "fx_core/delay/echo.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"
#include "filter_core/silence/silence.hpp"

#include <algorithm>
#include <cmath>

namespace fx_core::delay {

namespace {

using base_core::finite_or;
constexpr double F64_EPSILON = 2.220446049250313e-16; // 2^-52

// 1 - e^(-1 / (max(rate, 1) x 15 ms)), or 1 when that span cannot be measured.
double mix_coefficient(double rate) noexcept {
    if (!std::isfinite(rate)) {
        return 1.0;
    }
    const double span = std::max(rate, 1.0) * 0.015;
    // At 48000 Hz the span is 720 samples and the result about 0.00139; expm1 keeps the precision
    // that 1 - e^x loses for so small an exponent.
    return std::isfinite(span) && span > F64_EPSILON ? -std::expm1(-1.0 / span) : 1.0;
}

void jump_to_target(filter_core::smoothing::SmoothedParameter& smoother) noexcept {
    if (std::isfinite(smoother.target)) {
        smoother.current = smoother.target;
    }
}

} // namespace

EchoState EchoState::create(uint64_t ring_length, float sample_rate, EchoSettings settings) {
    base_core::check(ring_length >= 3, "echo rings hold at least three samples");
    EchoState echo;
    echo.left = history::HistoryRing::create(ring_length);
    echo.right = history::HistoryRing::create(ring_length);
    echo.sample_rate = static_cast<double>(sample_rate);
    const double k = mix_coefficient(echo.sample_rate);
    echo.feedback = {0.35, 0.35, k};
    echo.mix = {0.25, 0.25, k};
    echo.configure(settings);
    // Configuring moved only the targets, so without these jumps a new echo would glide from 0.35
    // and 0.25 to its own values.
    jump_to_target(echo.feedback);
    jump_to_target(echo.mix);
    echo.current_delay = echo.target_delay;
    return echo;
}

void EchoState::configure(const EchoSettings& settings) noexcept {
    const double rate = sample_rate;
    // Interpolation also reads one sample beyond the whole delay, so n - 2 keeps that older read
    // within n - 1 samples back.
    const double longest = static_cast<double>(left.length() - 2);
    base_core::check(longest >= 1.0, "delay range 1..=0");

    const double delay_ms = std::max(finite_or(settings.delay_ms, 350.0), 0.0);
    target_delay = std::min(std::max(delay_ms * rate / 1000.0, 1.0), longest);

    const double slew_ms = std::clamp(finite_or(settings.slew_ms, 80.0), 0.0, 5000.0);
    // 80 ms at 48000 Hz is 3840 samples, a step of about 1/3840 of the remaining gap per frame.
    delay_coefficient = slew_ms == 0.0 ? 1.0 : 1.0 - std::exp(-1.0 / (slew_ms / 1000.0 * rate));

    base_core::check(0.45 * rate >= 200.0, "echo damping range 200..=0.45 x rate");
    const double damping_hz =
        std::min(std::max(finite_or(settings.damping_hz, 4500.0), 200.0), 0.45 * rate);
    damping_coefficient = 1.0 - std::exp(damping_hz * (-6.283185307179586) / rate);

    feedback.target = std::clamp(finite_or(settings.feedback, 0.35), 0.0, 0.98);
    mix.target = std::clamp(finite_or(settings.mix, 0.25), 0.0, 1.0);
    ping_pong = settings.ping_pong;
    if (!primed) {
        current_delay = target_delay;
    }
}

void EchoState::process(std::span<float> left_samples, std::span<float> right_samples) noexcept {
    primed = true;
    const size_t count = std::min(left_samples.size(), right_samples.size());
    const uint64_t n = left.length();
    for (size_t i = 0; i < count; ++i) {
        const double xl = static_cast<double>(left_samples[i]);
        const double xr = static_cast<double>(right_samples[i]);

        if (delay_coefficient >= 1.0) {
            current_delay = target_delay;
        } else {
            // The half-sample limit keeps the tap moving through the sound at 0.5 to 1.5 times
            // normal speed; with the 1/3840 step it acts on gaps above about 1920 samples.
            current_delay +=
                std::clamp((target_delay - current_delay) * delay_coefficient, -0.5, 0.5);
        }
        const double whole = std::trunc(current_delay);
        const uint64_t d = whole >= 18446744073709551616.0 ? UINT64_MAX
                           : whole > 0.0                   ? static_cast<uint64_t>(whole)
                                                           : 0;
        const double fraction = current_delay - static_cast<double>(d);

        // Adding n first keeps the unsigned difference from wrapping. With n = 8, position 1 and d
        // = 3 the slots are 6 and 5. Both reads come before this frame's write, so a delay of 1 is
        // the previous frame.
        const uint64_t newer = (write_position + n - d) % n;
        const uint64_t older = (write_position + 2 * n - d - 1) % n;
        const double tap_left = (1.0 - fraction) * static_cast<double>(left.read(newer)) +
                                fraction * static_cast<double>(left.read(older));
        const double tap_right = (1.0 - fraction) * static_cast<double>(right.read(newer)) +
                                 fraction * static_cast<double>(right.read(older));

        const double g = feedback.next();
        damping_left = damping_left + (tap_left - damping_left) * damping_coefficient;
        damping_right = damping_right + (tap_right - damping_right) * damping_coefficient;

        // Ping-pong crosses only the feedback paths, so repeats change sides while each input
        // enters its own ring. Damping touches the feedback alone; the output below uses the
        // undamped taps.
        const double into_left = ping_pong ? damping_right : damping_left;
        const double into_right = ping_pong ? damping_left : damping_right;
        left.write(write_position, static_cast<float>(xl + g * into_left));
        right.write(write_position, static_cast<float>(xr + g * into_right));
        write_position = (write_position + 1) % n;

        const double w = mix.next();
        left_samples[i] = static_cast<float>(tap_left * w + xl * (1.0 - w));
        right_samples[i] = static_cast<float>(tap_right * w + xr * (1.0 - w));
    }
}

void EchoState::reset() noexcept {
    left.clear();
    right.clear();
    write_position = 0;
    damping_left = 0.0;
    damping_right = 0.0;
    current_delay = target_delay;
    // Until the next processed block, configuring places the delay directly instead of gliding;
    // the rings are empty, so nothing can click.
    primed = false;
    jump_to_target(feedback);
    jump_to_target(mix);
}

bool EchoState::is_silent() const noexcept {
    using filter_core::silence::is_silent_value;
    // The damping states count too: they can still feed sound into rings that are already silent.
    return left.is_silent() && right.is_silent() && is_silent_value(damping_left) &&
           is_silent_value(damping_right);
}

static_assert(sizeof(EchoState) <= 168, "the echo state fits its planned block");

} // namespace fx_core::delay

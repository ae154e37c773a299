/*
 * Generates sine, saw, pulse and triangle samples under one of four law codes. Code 0 runs a float
 * PolyBLEP oscillator; codes 1 to 3 share an accurate state whose position is a double-double
 * counted in units where one cycle equals the sample rate. Each render resolves the frequency
 * through a tuning cache, stores the step and leak derived from it, sets the pulse width, takes
 * one sample and scales it. `restart` places the phase and seeds the triangle integrator to match,
 * so it has to follow any set-up of the state.
 */
#include "synth_core/modular/nodes/laws/oscillator.hpp"

#include "synth_core/modular/sync/laws/phase_clock.hpp"

#include "base_core/check.hpp"

#include "base_core/numbers.hpp"
#include <algorithm>
#include <cmath>
#include <numbers>

namespace synth_core::modular::nodes {

namespace {

using instruments::models::PolyBlepOscillator;
using instruments::models::PolyBlepWaveform;
using sync::DoubleDouble;

using base_core::TWO_PI;
// Widened from the float constants so that the double path clamps at exactly the bounds
// `pulse_width_of` uses; a plain 0.05 would be a slightly different number.
constexpr double MIN_WIDTH = static_cast<double>(0.05f);
constexpr double MAX_WIDTH = static_cast<double>(0.95f);

// Caps the frequency at 45% of the sample rate, for example 21600 at 48000. A NaN or negative
// sample rate fails the check instead of giving a meaningless ceiling.
float frequency_limit(float sample_rate) noexcept {
    const float limit = sample_rate * 0.45f;
    base_core::check(!std::isnan(limit) && limit >= 0.0f,
                     "oscillator rate needs a non-negative sample rate");
    return limit;
}

double leak_of(double increment, double sample_rate) noexcept {
    const double floor = 1.0 / (0.15 * sample_rate);
    const double quarter = increment / 4.0;
    return std::isnan(quarter) ? floor : std::max(floor, quarter);
}

void store_hz(AccurateOscillatorState& state, double frequency) noexcept {
    state.rate = frequency;
    state.dt = frequency / state.sample_rate;
    state.leak = leak_of(state.dt, state.sample_rate);
}

// Correction for a jump, with `t` the distance from the edge in samples. It is nonzero only within
// one sample on either side, approaching 1 just before the edge and starting at -1 on it.
double polyblep(double t) noexcept {
    if (t >= 0.0 && t < 1.0) {
        return 2.0 * t - t * t - 1.0;
    }
    if (t > -1.0 && t < 0.0) {
        return t * t + 2.0 * t + 1.0;
    }
    return 0.0;
}

// Gives the signed distance to the nearest cycle start, so 0.9 becomes -0.1. One shift is enough
// because callers pass values between -1 and 1.
double centred(double p) noexcept {
    if (p > 0.5) {
        return p - 1.0;
    }
    if (p < -0.5) {
        return p + 1.0;
    }
    return p;
}

// At frequency 0 there is no step to measure against, so the correction is dropped and the
// division avoided.
double blep_at(double distance, double dt) noexcept {
    return dt > 0.0 ? polyblep(distance / dt) : 0.0;
}

float pulse_width_of(float parameter, float input) noexcept {
    float w = parameter + input;
    if (!std::isfinite(w)) {
        w = 0.5f;
    }
    return std::clamp(w, 0.05f, 0.95f);
}

// The accurate source at the rate, at `start` cycles (a finite value's remainder mod 1).
void place_accurate(AccurateOscillatorState& state, double m) noexcept {
    // `m` keeps the sign of the starting phase, so a negative one is moved up by a whole period:
    // -0.25 at a period of 48000 gives -12000, then 36000.
    DoubleDouble position = DoubleDouble::two_product(m, state.period);
    if (m < 0.0) {
        position.add_assign({state.period, 0.0});
    }
    state.position = position;
    // Seeding the integrator with the ideal triangle value avoids a settling transient after a
    // restart. The compensation belongs to the previous running sum and has to be cleared with it.
    state.triangle = triangle_from_phase(state.position, state.period);
    state.compensation = 0.0;
}

AccurateOscillatorState accurate_state(float sample_rate, patch::Waveform waveform) noexcept {
    AccurateOscillatorState state;
    const double rate =
        std::isfinite(sample_rate) ? std::max(static_cast<double>(sample_rate), 8000.0) : 8000.0;
    state.sample_rate = rate;
    // With the period equal to the sample rate, moving the position by the frequency in hertz each
    // sample completes that many cycles per second.
    state.period = rate;
    const float limit = 0.45f * static_cast<float>(rate);
    const double f0 = std::min(static_cast<double>(limit), 440.0);
    store_hz(state, f0);
    state.pulse_width = 0.5;
    state.waveform = static_cast<uint8_t>(waveform);
    return state;
}

} // namespace

namespace oscillator_rate {

void set_hz_f64(AccurateOscillatorState& state, double frequency) noexcept {
    // The ceiling is computed in float and then widened, so this setter and `set_hz_f32` share the
    // same limit. Non-finite requests become 440 and negative ones 0.
    const double limit = frequency_limit(static_cast<float>(state.sample_rate));
    double f = std::isfinite(frequency) ? frequency : 440.0;
    f = std::min(std::max(f, 0.0), limit);
    store_hz(state, f);
}

void set_hz_f32(AccurateOscillatorState& state, float frequency) noexcept {
    const float limit = frequency_limit(static_cast<float>(state.sample_rate));
    float f = std::isfinite(frequency) ? frequency : 440.0f;
    f = std::min(std::max(f, 0.0f), limit);
    store_hz(state, f);
}

void set_hz_binary32(PolyBlepOscillator& state, float frequency) noexcept {
    const float limit = frequency_limit(state.sample_rate);
    float f = std::isfinite(frequency) ? frequency : 440.0f;
    f = std::min(std::max(f, 0.0f), limit);
    state.increment = f / state.sample_rate;
    const float floor = 1.0f / (0.15f * state.sample_rate);
    const float quarter = state.increment / 4.0f;
    // Stored as one minus the leak, whereas `store_hz` keeps the leak itself; the two `leak`
    // fields are not interchangeable.
    state.leak = 1.0f - (std::isnan(quarter) ? floor : std::max(floor, quarter));
}

} // namespace oscillator_rate

double triangle_from_phase(DoubleDouble position, double period) noexcept {
    const double half = period / 2.0;
    // The low part settles the tie when the high part sits exactly on the half period.
    const bool first_half = position.high < half || (position.high == half && position.low <= 0.0);
    DoubleDouble difference = position;
    // The offsets are subtracted in double-double so the low part survives near the zero
    // crossings. With a period of 48000, position 12000 gives 0, 24000 gives 1 and 36000 gives 0
    // again.
    difference.add_assign({-period / 4.0, 0.0});
    if (first_half) {
        return 4.0 * difference.value() / period;
    }
    difference.add_assign({-half, 0.0});
    return -4.0 * difference.value() / period;
}

// The wave is 1 below `width` and -1 from there on; the rising edge at 0 adds its correction and
// the falling edge at `width` subtracts one. At phase 0.001 with a step of 0.01 and width 0.5 the
// result is 1 - 0.81 = 0.19.
double pulse_binary64(const AccurateOscillatorState& state, double width, double dt) noexcept {
    const double p = sync::phase_fraction(state.position, state.period);
    const double a = centred(p);
    const double b = centred(p - width);
    const double naive = p - width < 0.0 ? 1.0 : -1.0;
    return naive + blep_at(a, dt) - blep_at(b, dt);
}

// Computes the value at the current position and only then moves on, so the first sample after a
// restart sits at the start phase.
double next_sample_binary64(AccurateOscillatorState& state) noexcept {
    const double p = sync::phase_fraction(state.position, state.period);
    const double dt = state.dt;
    double value = 0.0;
    switch (state.waveform) {
    case 0: {
        // Both branches keep the sine's argument within a quarter turn of zero, which keeps the
        // crossings at phase 0 and 0.5 accurate.
        const double r = p - 0.5;
        if (std::fabs(r) <= 0.25) {
            value = std::sin(-TWO_PI * r);
        } else {
            value = std::sin(TWO_PI * (p - (p < 0.5 ? 0.0 : 1.0)));
        }
        break;
    }
    case 1: {
        const double q = centred(p);
        if (dt > 0.0 && q >= 0.0 && q < dt) {
            const double t = q / dt;
            // This is the plain ramp minus the edge correction with the constant 1s cancelled by
            // hand, so no precision is lost to them near the jump. At the edge itself the value is
            // 0, the middle of the jump.
            value = t * t + 2.0 * (q - t);
        } else if (dt > 0.0 && q < 0.0 && q > -dt) {
            const double t = q / dt;
            value = -t * t + 2.0 * (q - t);
        } else {
            value = 2.0 * ((state.position.high + state.position.low - state.period / 2.0) /
                           state.period);
        }
        break;
    }
    case 2:
        value = pulse_binary64(state, state.pulse_width, dt);
        break;
    default: {
        const double pulse = pulse_binary64(state, 0.5, dt);
        // The triangle is a leaky integral of a half-width pulse. The factor 4 makes half a cycle
        // climb by 2, from -1 to 1.
        const double increment = std::fma(4.0 * dt, pulse, -(state.leak * state.triangle));
        // Compensated summation: the part of each increment lost to rounding is carried into the
        // next one. Reordering these four statements would break it.
        const double y = increment - state.compensation;
        const double t = state.triangle + y;
        state.compensation = (t - state.triangle) - y;
        state.triangle = t;
        if (state.triangle > 2.0 || state.triangle < -2.0) {
            state.triangle = std::clamp(state.triangle, -2.0, 2.0);
            // The clamp replaces the running sum, so the rounding error kept for the old sum no
            // longer applies.
            state.compensation = 0.0;
        }
        value = state.triangle;
        break;
    }
    }
    if (state.rate != 0.0) {
        sync::PhaseClock clock{state.position, state.period};
        clock.advance_until_wrap(state.rate, 1.0);
        state.position = clock.phase;
    }
    return std::clamp(value, -1.0, 1.0);
}

OscillatorNode OscillatorNode::create(float sample_rate, patch::Waveform waveform,
                                      float start_phase, uint8_t law_code) noexcept {
    base_core::check(law_code <= 3, "oscillator law code");
    OscillatorNode node;
    node.law_code = law_code;
    const float start = std::isfinite(start_phase) ? start_phase : 0.0f;
    if (law_code == 0) {
        PolyBlepOscillator& osc = node.binary32;
        osc.sample_rate = std::isnan(sample_rate) ? 8000.0f : std::max(sample_rate, 8000.0f);
        const float f0 = std::min(0.45f * osc.sample_rate, 440.0f);
        osc.increment = f0 / osc.sample_rate;
        const float floor = 1.0f / (0.15f * osc.sample_rate);
        const float quarter = osc.increment / 4.0f;
        osc.leak = 1.0f - (std::isnan(quarter) ? floor : std::max(quarter, floor));
        osc.pulse_width = 0.5f;
        osc.waveform = static_cast<PolyBlepWaveform>(waveform);
        node.restart(start);
        return node;
    }
    node.accurate = accurate_state(sample_rate, waveform);
    // Needs the period that `accurate_state` has just set, because the position is the phase times
    // that period.
    node.restart(start);
    return node;
}

OscillatorNode OscillatorNode::create_binary64(float sample_rate, patch::Waveform waveform,
                                               double start_phase) noexcept {
    OscillatorNode node;
    node.law_code = 3;
    node.accurate = accurate_state(sample_rate, waveform);
    node.restart(start_phase);
    return node;
}

void OscillatorNode::restart(double start_phase) noexcept {
    if (law_code == 0) {
        const float start = static_cast<float>(start_phase);
        float phase = std::isfinite(start) ? std::fmod(start, 1.0f) : 0.0f;
        if (phase < 0.0f) {
            phase += 1.0f;
        }
        // Adding 1 to a tiny negative phase such as -1e-9 rounds to exactly 1 in float, which lies
        // outside the cycle and is sent to 0.
        if (!(phase < 1.0f)) {
            phase = 0.0f;
        }
        binary32.phase = phase;
        binary32.triangle_state = 1.0f - 4.0f * std::fabs(phase - 0.5f);
        return;
    }
    const double start = std::isfinite(start_phase) ? start_phase : 0.0;
    place_accurate(accurate, std::fmod(start, 1.0));
}

float OscillatorNode::render(std::span<const float> inputs,
                             std::span<const float> parameters) noexcept {
    base_core::check(inputs.size() >= 4 && parameters.size() >= 5,
                     "oscillator needs four inputs and five control values");
    const float width = pulse_width_of(parameters[4], inputs[3]);
    float sample = 0.0f;
    if (law_code == 0) {
        oscillator_rate::set_hz_binary32(binary32,
                                         tuning::resolve_frequency(cache, inputs, parameters));
        binary32.pulse_width = width;
        sample = binary32.next_sample();
    } else {
        // Code 1 resolves the tuning in float through `cache`; codes 2 and 3 use `cache64` and
        // pass a double to the setter.
        if (law_code == 1) {
            oscillator_rate::set_hz_f32(accurate,
                                        tuning::resolve_frequency(cache, inputs, parameters));
        } else {
            oscillator_rate::set_hz_f64(accurate, cache64.frequency_binary32(inputs, parameters));
        }
        accurate.pulse_width = width;
        sample = static_cast<float>(next_sample_binary64(accurate));
    }
    return sample * parameters[3];
}

double OscillatorNode::render_wide(std::span<const double> inputs,
                                   std::span<const float> parameters,
                                   std::span<const double> parameters64) noexcept {
    base_core::check(law_code >= 2, "only binary64 tuning laws render on binary64 lanes");
    // A non-empty `parameters64` takes precedence and supplies both the slots and the tuning;
    // otherwise the float slots are widened.
    const bool wide_parameters = !parameters64.empty();
    base_core::check(inputs.size() >= 4 &&
                         (wide_parameters ? parameters64.size() >= 5 : parameters.size() >= 5),
                     "oscillator needs four inputs and five control values");
    const auto parameter = [&](std::size_t slot) {
        return wide_parameters ? parameters64[slot] : static_cast<double>(parameters[slot]);
    };
    double width = parameter(4) + inputs[3];
    if (!std::isfinite(width)) {
        width = 0.5;
    }
    width = std::clamp(width, MIN_WIDTH, MAX_WIDTH);
    const double frequency = wide_parameters ? cache64.frequency_binary64(inputs, parameters64)
                                             : cache64.frequency_wide(inputs, parameters);
    oscillator_rate::set_hz_f64(accurate, frequency);
    accurate.pulse_width = width;
    const double sample = next_sample_binary64(accurate);
    // Code 2 rounds the sample to float before scaling, while code 3 stays in double throughout.
    if (law_code == 2) {
        return static_cast<double>(static_cast<float>(sample)) * parameter(3);
    }
    return sample * parameter(3);
}

} // namespace synth_core::modular::nodes

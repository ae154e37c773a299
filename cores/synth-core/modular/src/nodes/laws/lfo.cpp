/*
 * Produces a sine or triangle modulation signal one sample at a time, in a form fixed at creation.
 * The single form adds a float increment to a phase between 0 and 1, while the accurate forms keep
 * a clock whose period is the sample rate and advance it by the rate in hertz. `render` sets the
 * rate, takes the next value, then scales and offsets it.
 */
#include "synth_core/modular/nodes/laws/lfo.hpp"

#include "base_core/check.hpp"

#include <cmath>
#include <numbers>

namespace synth_core::modular::nodes {

namespace {

constexpr double LAST_PHASE = 0.9999999999999999;

// The triangle starts at its low point, -1 at phase 0, and peaks at 1 at phase 0.5; the sine
// starts at 0.
double shape(double phase, bool triangle) noexcept {
    return triangle ? 1.0 - 4.0 * std::abs(phase - 0.5) : std::sin(2.0 * std::numbers::pi * phase);
}

} // namespace

float LfoNode::clamp_rate(float requested) noexcept {
    if (!std::isfinite(requested)) {
        return 1.0f;
    }
    return requested < 0.0f ? 0.0f : (requested > 40.0f ? 40.0f : requested);
}

LfoNode LfoNode::create(float sample_rate, bool triangle, bool accurate,
                        std::span<const float> parameters) noexcept {
    base_core::check(!parameters.empty(), "LFO state needs its rate");
    LfoNode lfo;
    lfo.sample_rate =
        std::isfinite(sample_rate) ? (sample_rate < 8000.0f ? 8000.0f : sample_rate) : 8000.0f;
    lfo.triangle = triangle;
    lfo.form = accurate ? (triangle ? Form::AccurateTriangle : Form::AccurateSine) : Form::Single;
    lfo.clock.period = lfo.sample_rate;
    // Has to come after `sample_rate` and `form` are set, since `set_rate` reads both for the
    // increment.
    lfo.set_rate(parameters[0]);
    return lfo;
}

void LfoNode::set_rate(float requested) noexcept {
    rate = clamp_rate(requested);
    if (form == Form::Single) {
        increment = rate / sample_rate;
    }
}

float LfoNode::next_value() noexcept {
    if (form == Form::Single) {
        const float value = triangle ? 1.0f - 4.0f * std::abs(phase - 0.5f)
                                     : std::sin(2.0f * std::numbers::pi_v<float> * phase);
        phase += increment;
        // One subtraction is enough: the rate is at most 40 and the sample rate at least 8000, so
        // the increment never exceeds 0.005.
        if (phase >= 1.0f) {
            phase -= 1.0f;
        }
        return value;
    }
    double current = 0.0;
    // At rate 0 the clock is only read, so the output holds its value; the clamp keeps a fraction
    // that rounds up to 1 inside the cycle.
    if (rate == 0.0f) {
        current = sync::phase_fraction(clock.phase, clock.period);
        current = current < 0.0 ? 0.0 : (current > LAST_PHASE ? LAST_PHASE : current);
    } else {
        current = clock.advance_until_wrap(rate, 1.0).start_fraction;
    }
    return static_cast<float>(shape(current, form == Form::AccurateTriangle));
}

void LfoNode::render(std::span<const float> values, std::span<float> outputs) noexcept {
    base_core::check(values.size() >= 3 && !outputs.empty(), "LFO needs three values");
    set_rate(values[0]);
    outputs[0] = next_value() * values[1] + values[2];
}

} // namespace synth_core::modular::nodes

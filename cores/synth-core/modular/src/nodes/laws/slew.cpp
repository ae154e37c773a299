/*
 * Limits how fast a value may follow its target, either by a fixed amount per frame (Linear) or by
 * a fixed share of the remaining distance (Exponential). Settings are clamped first and turned
 * into per-frame coefficients, which step then uses to move the value. The node wrappers add
 * modulation inputs to the settings, run one step and write the scaled value, the raw value and
 * three motion flags. Value, compensation and the restart latch persist, so one render call stands
 * for one frame.
 */
#include "synth_core/modular/nodes/laws/slew.hpp"

#include "base_core/check.hpp"

#include "base_core/arith.hpp"
#include <cmath>

namespace synth_core::modular::nodes {

namespace {

constexpr double VALUE_LIMIT = 1000000.0;

using base_core::within;

// Serves both rise and fall; the flag only picks the fallback for a non-finite setting. The range
// depends on the law: units per second for Linear, where 0 is allowed and means no movement, and
// milliseconds for Exponential, where the 0.01 floor keeps the division in coefficient away from
// zero.
float clamp_rise(SlewLaw mode, float value, bool rising) noexcept {
    if (mode == SlewLaw::Linear) {
        if (!std::isfinite(value)) {
            return rising ? 24.0f : 36.0f;
        }
        return within(value, 0.0f, 1000000000.0f);
    }
    if (!std::isfinite(value)) {
        return rising ? 120.0f : 250.0f;
    }
    return within(value, 0.01f, 60000.0f);
}

// Linear gives units per frame: 24 at 48000 Hz is 0.0005. Exponential gives 1 - exp(-1000 / (ms *
// rate)), so about 63% of a distance is covered in the set time; expm1 keeps precision when that
// share is tiny.
double coefficient(SlewLaw mode, float setting, double sample_rate) noexcept {
    if (mode == SlewLaw::Linear) {
        return static_cast<double>(setting) / sample_rate;
    }
    return -std::expm1(-1000.0 / (static_cast<double>(setting) * sample_rate));
}

float clamp_reset(float value) noexcept {
    if (!std::isfinite(value)) {
        return 0.0f;
    }
    constexpr auto limit = static_cast<float>(VALUE_LIMIT);
    return within(value, -limit, limit);
}

// The value limited to the closed interval between a and b.
double between(double value, double a, double b) noexcept {
    return a <= b ? within(value, a, b) : within(value, b, a);
}

} // namespace

// The rate must be settled before the coefficients, which divide by it. The value starts at the
// reset value, so the first step moves from there.
Slew Slew::create(double sample_rate, SlewLaw mode, SlewSettings settings) noexcept {
    Slew slew;
    slew.mode = mode;
    slew.sample_rate = std::isfinite(sample_rate) ? within(sample_rate, 1.0, 1536000.0) : 48000.0;
    slew.rise = clamp_rise(mode, settings.rise, true);
    slew.fall = clamp_rise(mode, settings.fall, false);
    slew.rise_coefficient = coefficient(mode, slew.rise, slew.sample_rate);
    slew.fall_coefficient = coefficient(mode, slew.fall, slew.sample_rate);
    slew.reset_value = clamp_reset(settings.reset_value);
    slew.value = slew.reset_value;
    return slew;
}

// Runs on each rendered frame, so a coefficient is recomputed only when its clamped setting
// changed. The current value is untouched; a new reset value waits for the next restart.
void Slew::set_parameters(SlewSettings settings) noexcept {
    const float new_rise = clamp_rise(mode, settings.rise, true);
    const float new_fall = clamp_rise(mode, settings.fall, false);
    if (new_rise != rise) {
        rise = new_rise;
        rise_coefficient = coefficient(mode, rise, sample_rate);
    }
    if (new_fall != fall) {
        fall = new_fall;
        fall_coefficient = coefficient(mode, fall, sample_rate);
    }
    reset_value = clamp_reset(settings.reset_value);
}

// On a change of law both coefficients are rebuilt even if the numbers are equal, since their unit
// differs. Value and restart latch are kept, so the output does not jump.
void Slew::retune(SlewLaw new_mode, SlewSettings settings) noexcept {
    if (new_mode == mode) {
        set_parameters(settings);
        return;
    }
    mode = new_mode;
    rise = clamp_rise(mode, settings.rise, true);
    fall = clamp_rise(mode, settings.fall, false);
    rise_coefficient = coefficient(mode, rise, sample_rate);
    fall_coefficient = coefficient(mode, fall, sample_rate);
    reset_value = clamp_reset(settings.reset_value);
    // The stored rounding error belongs to the old ramp and must not leak into a later one.
    compensation = 0.0;
}

SlewStep Slew::step(SlewStepInput input) noexcept {
    const double previous = value;
    if (input.restart) {
        // A restart acts on its first frame only and outranks snap and hold. While the input stays
        // high, later frames move normally, until a low frame rearms the latch.
        if (!restart_seen) {
            restart_seen = true;
            value = reset_value;
            compensation = 0.0;
            return {value, value - previous};
        }
    } else {
        restart_seen = false;
    }
    // A non-finite target counts as 0, so it cannot poison the stored value.
    const double target =
        std::isfinite(input.target) ? within(input.target, -VALUE_LIMIT, VALUE_LIMIT) : 0.0;
    // Snap outranks hold. With hold alone the value stays and the reported change is 0.
    if (input.snap) {
        value = target;
        compensation = 0.0;
    } else if (!input.hold) {
        const double c = previous <= target ? rise_coefficient : fall_coefficient;
        value = advance_toward(c, mode, previous, target, compensation);
    }
    return {value, value - previous};
}

// Returns the next value without passing the target. Only the Linear path reads or writes
// compensation.
double Slew::advance_toward(double c, SlewLaw mode, double previous, double target,
                            double& compensation) noexcept {
    if (target == previous) {
        return target;
    }
    if (mode == SlewLaw::Exponential) {
        return between(previous + c * (target - previous), previous, target);
    }
    const double distance = target - previous;
    if (c == 0.0) {
        return previous;
    }
    // Lands exactly when the rest is no larger than one step: from 0.9 to 1.0 with c 0.25 the
    // result is 1.0, not 1.15.
    if (c >= std::abs(distance)) {
        compensation = 0.0;
        return target;
    }
    const double step = (distance > 0.0 ? c : -c) - compensation;
    const double next = previous + step;
    compensation = (next - previous) - step;
    const double result = between(next, previous, target);
    // Once the value arrives or is clipped, the carried error no longer describes a real step.
    if (result == target || result != next) {
        compensation = 0.0;
    }
    return result;
}

SlewNode SlewNode::create(float sample_rate, uint8_t mode,
                          std::span<const float> parameters) noexcept {
    base_core::check(parameters.size() >= 6, "slew state needs six parameter values");
    const auto law = (mode & 1) == 0 ? SlewLaw::Linear : SlewLaw::Exponential;
    return {Slew::create(sample_rate, law, {parameters[0], parameters[1], parameters[2]})};
}

namespace {

template <class T>
SlewStep slew_frame(Slew& slew, std::span<const T> inputs, std::span<const float> values) noexcept {
    base_core::check(inputs.size() >= 6 && values.size() >= 6,
                     "slew needs six inputs and six parameter values");
    // Modulation is added before clamping, so the sum, not the slot alone, is held in range.
    slew.set_parameters({values[0] + static_cast<float>(inputs[4]),
                         values[1] + static_cast<float>(inputs[5]), values[2]});
    // Inputs 3 and 2 are passed in that order to suit the fields of SlewStepInput. A NaN gate
    // compares false and reads as low.
    return slew.step({static_cast<double>(inputs[0]), inputs[1] >= T(0.5), inputs[3] >= T(0.5),
                      inputs[2] >= T(0.5)});
}

// The flags come from the change of this frame, so a restart jump from 5 to 0 also sets the
// falling and moving flags.
template <class T> void write_flags(SlewStep result, std::span<T> outputs) noexcept {
    outputs[2] = result.change > 0.0 ? T(1) : T(0);
    outputs[3] = result.change < 0.0 ? T(1) : T(0);
    outputs[4] = result.change != 0.0 ? T(1) : T(0); // a NaN change counts as moving
}

} // namespace

void SlewNode::render(std::span<const float> inputs, std::span<const float> values,
                      std::span<float> outputs) noexcept {
    const SlewStep result = slew_frame(slew, inputs, values);
    base_core::check(outputs.size() >= 5, "slew needs five outputs");
    // Narrowed only for output; the slew itself keeps running in double.
    const auto value = static_cast<float>(result.value);
    outputs[0] = values[4] * value + values[5];
    outputs[1] = value;
    write_flags(result, outputs);
}

void SlewNode::render_wide(std::span<const double> inputs, std::span<const float> values,
                           std::span<const double> values64, std::span<double> outputs) noexcept {
    const SlewStep result = slew_frame(slew, inputs, values);
    base_core::check(outputs.size() >= 5, "slew needs five outputs");
    // Only gain and offset use the wide values when all six are given; rise, fall and reset still
    // come from the float slots.
    const bool wide = values64.size() >= 6;
    const double gain = wide ? values64[4] : static_cast<double>(values[4]);
    const double offset = wide ? values64[5] : static_cast<double>(values[5]);
    outputs[0] = gain * result.value + offset;
    outputs[1] = result.value;
    write_flags(result, outputs);
}

} // namespace synth_core::modular::nodes

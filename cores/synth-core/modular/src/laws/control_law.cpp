/*
 * Brings a parameter value into its descriptor's range, in the precision it arrives in, and sorts
 * macro values into a table by slot. constrain picks the float or double form of constrain_as,
 * which lowers the maximum of parameters in Hz to the limit from rate_bound.
 */
#include "synth_core/modular/laws/control_law.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>

namespace synth_core::modular::laws {

namespace {

bool stepped(const nodes::ParameterDescriptor& descriptor) noexcept {
    return descriptor.scale == nodes::ParameterScale::Stepped;
}

bool rate_exempt(const nodes::ParameterDescriptor& descriptor) noexcept {
    return descriptor.unit != nodes::ParameterUnit::Hz;
}

template <class T>
T constrain_as(const nodes::ParameterDescriptor& descriptor, T value, float sample_rate) noexcept {
    const T bound = ControlLaw::rate_bound(sample_rate);
    T maximum = descriptor.maximum;
    if (!rate_exempt(descriptor)) {
        // With a NaN maximum the rate bound alone applies. At 48000 a maximum of 24000 is lowered
        // to 21600.
        maximum = std::isnan(maximum) ? bound : std::min(maximum, bound);
    }
    const T minimum = descriptor.minimum;
    base_core::check(!(descriptor.minimum > descriptor.maximum),
                     "parameter descriptor minimum at most its maximum");
    // The default replaces NaN and infinities before clamping, so it is held to the range too.
    if (!std::isfinite(value)) {
        value = descriptor.default_value;
    }
    // The minimum is applied last and wins if the rate bound lies below it.
    value = std::max(minimum, std::min(value, maximum));
    if (stepped(descriptor)) {
        // Halves round away from zero, so 2.5 becomes 3.
        value = std::round(value);
    }
    return value;
}

} // namespace

MacroValues MacroValues::select(bool mapping_binary64, const std::vector<Macro>& macros) {
    MacroValues values;
    values.binary64 = mapping_binary64;
    for (const Macro& macro : macros) {
        base_core::check(macro.slot < MACRO_SLOTS, "macro slot below 8");
        // Only the table matching the flag is filled; readers must consult `binary64` before
        // choosing one.
        if (mapping_binary64) {
            values.wide[macro.slot] = macro.value.as_binary64();
        } else {
            base_core::check(macro.value.precision() == patch::ParameterPrecision::Binary32,
                             "binary32 mapping holds binary32 macro values");
            values.binary32[macro.slot] = std::get<float>(macro.value.value);
        }
    }
    return values;
}

float ControlLaw::rate_bound(float sample_rate) noexcept {
    // This equals the bound at a sample rate of 48000.
    if (!std::isfinite(sample_rate)) {
        return 21600.0f;
    }
    // The bound stays between 3600 and 172800: a rate of 4000 counts as 8000.
    return 0.45f * std::clamp(sample_rate, 8000.0f, 384000.0f);
}

patch::ParameterValue ControlLaw::constrain(const nodes::ParameterDescriptor& descriptor,
                                            patch::ParameterValue value,
                                            float sample_rate) noexcept {
    if (value.precision() == patch::ParameterPrecision::Binary64) {
        return patch::ParameterValue::binary64(
            constrain_as<double>(descriptor, std::get<double>(value.value), sample_rate));
    }
    return patch::ParameterValue::binary32(
        constrain_as<float>(descriptor, std::get<float>(value.value), sample_rate));
}

} // namespace synth_core::modular::laws

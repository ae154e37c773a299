#include "synth_core/modular/laws/control_law.hpp"

#include "synth_core/modular/storage/program.hpp"
#include "synth_core/modular/sync/laws/double_double.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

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
        maximum = std::isnan(maximum) ? bound : std::min(maximum, bound);
    }
    const T minimum = descriptor.minimum;
    base_core::check(!(descriptor.minimum > descriptor.maximum),
                     "parameter descriptor minimum at most its maximum");
    if (!std::isfinite(value)) {
        value = descriptor.default_value;
    }
    value = std::max(minimum, std::min(value, maximum));
    if (stepped(descriptor)) {
        value = std::round(value);
    }
    return value;
}

float narrowed(MappingValue value) noexcept {
    return std::visit([](auto v) { return static_cast<float>(v); }, value.value);
}

} // namespace

MacroValues MacroValues::select(bool mapping_binary64, const std::vector<Macro>& macros) {
    MacroValues values;
    values.binary64 = mapping_binary64;
    for (const Macro& macro : macros) {
        base_core::check(macro.slot < MACRO_SLOTS, "macro slot below 8");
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
    if (!std::isfinite(sample_rate)) {
        return 21600.0f;
    }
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

patch::ParameterValue MacroRoutes::evaluate(const storage::ModularProgram& program,
                                            patch::ParameterValue base, const MacroValues& macros,
                                            uint64_t node, uint64_t parameter,
                                            float sample_rate) noexcept {
    base_core::check(node < program.nodes.size(), "macro route target node");
    const auto catalog = nodes::parameter_catalog(program.nodes[node].compiled.kind);
    base_core::check(parameter < catalog.size(), "parameter catalog has an entry for every slot");
    const nodes::ParameterDescriptor& descriptor = catalog[parameter];
    const auto key = std::make_tuple(node, parameter);
    if (program.mapping_binary64) {
        sync::DoubleDouble sum{base.as_binary64(), 0.0};
        for (const Macro& macro : program.macros) {
            const auto less = [](const MacroRoute& route, const std::tuple<uint64_t, uint64_t>& k) {
                return std::make_tuple(route.node, route.parameter) < k;
            };
            const auto greater = [](const std::tuple<uint64_t, uint64_t>& k,
                                    const MacroRoute& route) {
                return k < std::make_tuple(route.node, route.parameter);
            };
            const auto first =
                std::lower_bound(macro.routes.begin(), macro.routes.end(), key, less);
            const auto last = std::upper_bound(first, macro.routes.end(), key, greater);
            for (auto route = first; route != last; ++route) {
                base_core::check(macro.slot < MACRO_SLOTS, "macro slot below 8");
                const double value = macros.binary64
                                         ? macros.wide[macro.slot]
                                         : static_cast<double>(macros.binary32[macro.slot]);
                sum.add_assign(sync::DoubleDouble::two_product(route->depth.as_binary64(), value));
            }
        }
        return ControlLaw::constrain(descriptor, patch::ParameterValue::binary64(sum.value()),
                                     sample_rate);
    }
    double sum = base.as_binary64();
    for (const Macro& macro : program.macros) {
        for (const MacroRoute& route : macro.routes) {
            if (route.node != node || route.parameter != parameter) {
                continue;
            }
            base_core::check(macro.slot < MACRO_SLOTS, "macro slot below 8");
            const float value = macros.binary64 ? static_cast<float>(macros.wide[macro.slot])
                                                : macros.binary32[macro.slot];
            sum += static_cast<double>(narrowed(route.depth) * value);
        }
    }
    return ControlLaw::constrain(
        descriptor, patch::ParameterValue::binary32(static_cast<float>(sum)), sample_rate);
}

} // namespace synth_core::modular::laws

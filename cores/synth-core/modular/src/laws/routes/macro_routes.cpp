/*
 * Computes one parameter's effective value by adding, for each macro route aimed at it, depth
 * times macro value to the base, then constraining the sum. The program's mapping_binary64 flag
 * selects between a wide sum over routes found by binary search and a narrow one over a full scan.
 * Neither changes the program or the macros.
 */
#include "synth_core/modular/laws/routes/macro_routes.hpp"

#include "synth_core/modular/storage/program.hpp"
#include "synth_core/modular/sync/laws/double_double.hpp"

#include "base_core/check.hpp"

#include <algorithm>
#include <tuple>

namespace synth_core::modular::laws {

namespace {

// Depths may be stored in either precision; the narrow path needs them as float.
float narrowed(MappingValue value) noexcept {
    return std::visit([](auto v) { return static_cast<float>(v); }, value.value);
}

} // namespace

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
        // The second part of the pair carries what the first rounds away. Adding 1e16 and then
        // -1e16 to a base of 1 gives 1 here, where a plain double gives 0.
        sync::DoubleDouble sum{base.as_binary64(), 0.0};
        for (const Macro& macro : program.macros) {
            const auto less = [](const MacroRoute& route, const std::tuple<uint64_t, uint64_t>& k) {
                return std::make_tuple(route.node, route.parameter) < k;
            };
            const auto greater = [](const std::tuple<uint64_t, uint64_t>& k,
                                    const MacroRoute& route) {
                return k < std::make_tuple(route.node, route.parameter);
            };
            // The search needs routes sorted by node, then parameter. Among (1,4), (2,1), (2,1),
            // (3,0), the key (2,1) selects the middle two, and both are added.
            const auto first =
                std::lower_bound(macro.routes.begin(), macro.routes.end(), key, less);
            const auto last = std::upper_bound(first, macro.routes.end(), key, greater);
            for (auto route = first; route != last; ++route) {
                base_core::check(macro.slot < MACRO_SLOTS, "macro slot below 8");
                // The macro table has its own precision flag, which is read here independently of
                // the program's.
                const double value = macros.binary64
                                         ? macros.wide[macro.slot]
                                         : static_cast<double>(macros.binary32[macro.slot]);
                sum.add_assign(sync::DoubleDouble::two_product(route->depth.as_binary64(), value));
            }
        }
        // Only the final sum is constrained, so partial sums may leave the range and come back.
        return ControlLaw::constrain(descriptor, patch::ParameterValue::binary64(sum.value()),
                                     sample_rate);
    }
    double sum = base.as_binary64();
    for (const Macro& macro : program.macros) {
        for (const MacroRoute& route : macro.routes) {
            // This scan visits every route, so it does not depend on their order.
            if (route.node != node || route.parameter != parameter) {
                continue;
            }
            base_core::check(macro.slot < MACRO_SLOTS, "macro slot below 8");
            const float value = macros.binary64 ? static_cast<float>(macros.wide[macro.slot])
                                                : macros.binary32[macro.slot];
            // The product is rounded to float before it is widened, and multiplying in double
            // could change the result. A base of 100, a depth of 50 and a macro at 0.5 give 125.
            sum += static_cast<double>(narrowed(route.depth) * value);
        }
    }
    // The sum is narrowed once, after the last route, and constrained as a float.
    return ControlLaw::constrain(
        descriptor, patch::ParameterValue::binary32(static_cast<float>(sum)), sample_rate);
}

} // namespace synth_core::modular::laws

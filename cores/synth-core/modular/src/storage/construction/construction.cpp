/*
 * Gives a parameter its starting value by constraining the authored value with its catalog
 * descriptor and then applying the macro routes, with macro values selected once when the
 * construction is created.
 */
#include "synth_core/modular/storage/construction/construction.hpp"

#include "synth_core/modular/laws/routes/macro_routes.hpp"
#include "synth_core/modular/nodes/catalog/parameter_catalog.hpp"
#include "synth_core/modular/storage/program.hpp"

#include "base_core/check.hpp"

namespace synth_core::modular::storage {

StorageConstruction StorageConstruction::of(const ModularProgram& program, float sample_rate) {
    // The result keeps a pointer to the program, so the program must outlive it.
    return {&program, sample_rate,
            laws::MacroValues::select(program.mapping_binary64, program.macros)};
}

patch::ParameterValue
StorageConstruction::initial_parameter_value(std::size_t node, std::size_t slot) const noexcept {
    base_core::check(program != nullptr && node < program->nodes.size(), "compiled node row");
    const ProgramNode& row = program->nodes[node];
    const auto catalog = nodes::parameter_catalog(row.compiled.kind);
    base_core::check(slot < catalog.size() && slot < row.values.size(),
                     "authored parameter column covers its count");
    // The constraint comes first, so the macro routes start from a value that already obeys the
    // descriptor at this sample rate.
    const patch::ParameterValue built =
        laws::ControlLaw::constrain(catalog[slot], row.values[slot], sample_rate);
    return laws::MacroRoutes::evaluate(*program, built, macros, node, slot, sample_rate);
}

} // namespace synth_core::modular::storage

/*
 * Derives facts about a program from its nodes' source laws and its quality setting; an empty node
 * list answers false.
 */
#include "synth_core/synth/modular/storage/program.hpp"

namespace synth_core::modular::storage {

bool ModularProgram::has_phase_source() const noexcept {
    for (const ProgramNode& node : nodes) {
        if (node.compiled.laws.source_law != patch::PhaseSourceLaw::LegacyPoint) {
            return true;
        }
    }
    return false;
}

// A program that passes here also passes has_phase_source, since Moment20 differs from
// LegacyPoint.
bool ModularProgram::has_staged_node() const noexcept {
    for (const ProgramNode& node : nodes) {
        if (node.compiled.laws.source_law == patch::PhaseSourceLaw::Moment20) {
            return true;
        }
    }
    return false;
}

// Quality 0 gives 1, 1 gives 2, other values 4.
uint32_t ModularProgram::quality_factor() const noexcept {
    return quality == 0 ? 1 : quality == 1 ? 2 : 4;
}

} // namespace synth_core::modular::storage

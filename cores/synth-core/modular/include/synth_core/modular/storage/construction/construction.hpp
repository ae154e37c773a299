#pragma once

#include "synth_core/modular/laws/control_law.hpp"
#include "synth_core/modular/patch/parameter_key.hpp"

#include <cstddef>

// The parameter values a program's storage starts from: each authored value through its
// catalog entry's control law at the construction's rate, then through the macro routes.
namespace synth_core::modular::storage {

struct ModularProgram;

struct StorageConstruction {
    const ModularProgram* program = nullptr;
    float sample_rate = 48000.0f;
    laws::MacroValues macros;

    // The program's own macro values at `sample_rate`.
    static StorageConstruction of(const ModularProgram& program, float sample_rate);

    // Node row `node`'s value at catalog slot `slot`, in the row's precision. A row or slot the
    // program does not have ends the program.
    patch::ParameterValue initial_parameter_value(std::size_t node,
                                                  std::size_t slot) const noexcept;
};

} // namespace synth_core::modular::storage

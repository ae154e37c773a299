#pragma once

#include "dsp_core/memory/shared.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/voices/instrument/contract/factory.hpp"

// The modular kind as the instrument factory holds it: the compiled program read back from
// a descriptor. The kind itself registers with the factory as the program starts
// (`modular_kind.cpp`).
namespace synth_core::modular::host {

// The compiled program a modular descriptor holds; a null handle when it holds none.
inline const dsp_core::memory::Shared<storage::ModularProgram>&
program_of(const instrument::spec::Modular& descriptor) noexcept {
    static const dsp_core::memory::Shared<storage::ModularProgram> NONE;
    return descriptor.program.holds<storage::ModularProgram>()
               ? descriptor.program.get<storage::ModularProgram>()
               : NONE;
}

} // namespace synth_core::modular::host

#include "synth_core/modular/host/instrument/modular_kind.hpp"

#include "synth_core/modular/host/instrument/modular_instrument.hpp"
#include "synth_core/modular/storage/program.hpp"
#include "synth_core/voices/instrument/contract/modular_kind.hpp"

// The modular kind as the instrument factory builds it, registered as the program starts.
// The build links it into every program that links the modular library (see its
// CMakeLists.txt), so that the registration is never left out with an unused object file.
namespace synth_core::modular::host {

namespace modular_kind_detail {

using instrument::ModularProgramHandle;
using Program = ModularInstrument::Program;

std::expected<std::unique_ptr<instrument::Instrument>, instrument::AdmissionError>
build_modular(const ModularProgramHandle& handle, float sample_rate, uint64_t voices,
              const dsp_core::memory::ResourcePool& pool, bool staged_storage) {
    // A new reference for the instrument, checked against overflow.
    const Program& program = handle.get<storage::ModularProgram>();
    auto built = pool.is_null() ? ModularInstrument::build(program.clone(), sample_rate, voices)
                                : ModularInstrument::build_reserved(program.clone(), sample_rate,
                                                                    voices, pool, staged_storage);
    if (!built) {
        return std::unexpected(std::move(built.error()));
    }
    return std::unique_ptr<instrument::Instrument>(std::move(*built));
}

bool plays_polyphonically(const ModularProgramHandle& handle) noexcept {
    return handle.get<storage::ModularProgram>()->voice_mode.is_polyphonic();
}

float program_latency(const ModularProgramHandle& handle) noexcept {
    return handle.get<storage::ModularProgram>()->latency();
}

bool register_kind() noexcept {
    instrument::register_modular_kind({build_modular, plays_polyphonically, program_latency});
    return true;
}

} // namespace modular_kind_detail

} // namespace synth_core::modular::host

// The symbol the link options name, which pulls this file into every program.
extern "C" {
extern const bool synth_core_modular_kind_registered;
const bool synth_core_modular_kind_registered =
    synth_core::modular::host::modular_kind_detail::register_kind();
}

/*
 * Combines the global settings, the program's reference frequency and, for a monophonic instrument
 * only, its voice configuration into the controls in effect.
 */
#include "synth_core/modular/host/instrument/modular_instrument.hpp"

#include "synth_core/modular/storage/program.hpp"

namespace synth_core::modular::host {

std::optional<instrument::EffectiveControls> ModularInstrument::effective_controls() const {
    std::optional<patch::MonoConfig> voice;
    if (const auto* mono = voices_->monophonic()) {
        voice = mono->config();
    }
    return instrument::EffectiveControls{performance::PerformanceControls::effective(
        global_settings(), voice, program_->reference_hz)};
}

} // namespace synth_core::modular::host

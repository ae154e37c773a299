/*
 * Stops on a failed check whenever a modular voice is asked for a monophonic start, a glide
 * setting or a precise pitch; the message tells which of the three was reached.
 */
#include "synth_core/synth/modular/runtime/modular_voice.hpp"

#include "base_core/check.hpp"

namespace synth_core::modular::runtime {

void ModularVoice::start_mono_note(uint8_t, float, float,
                                   const std::optional<std::array<float, 4>>&, uint32_t) noexcept {
    base_core::fail_check("the monophonic start is not built yet");
}

void ModularVoice::set_glide(const storage::CompiledVoiceMode&) noexcept {
    base_core::fail_check("the glide setting is not built yet");
}

void ModularVoice::set_pitch_hz(uint8_t, double, double, bool) noexcept {
    base_core::fail_check("the precise pitch is not built yet");
}

} // namespace synth_core::modular::runtime

/*
 * Stops on a failed check whenever a modular voice is asked to start a note or to reset, so no
 * caller may reach either.
 */
#include "synth_core/synth/modular/runtime/modular_voice.hpp"

#include "base_core/check.hpp"

namespace synth_core::modular::runtime {

void ModularVoice::start_note(uint8_t, float, float,
                              const std::optional<std::array<float, 4>>&) noexcept {
    base_core::fail_check("the modular note start is not built yet");
}

void ModularVoice::reset() noexcept {
    base_core::fail_check("the modular voice reset is not built yet");
}

} // namespace synth_core::modular::runtime

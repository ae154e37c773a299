/*
 * Both ways of running an epoch, plain and timed, end at once in fail_check with the same message.
 * Neither touches the voice or the work counters, and neither returns a Result.
 */
#include "synth_core/synth/modular/runtime/wide_render/epoch.hpp"

#include "synth_core/synth/modular/runtime/modular_voice.hpp"

#include "base_core/check.hpp"

namespace synth_core::modular::runtime {

WideRenderEpoch::Result WideRenderEpoch::run(ModularVoice&,
                                             instrument::GraphWorkCounters&) noexcept {
    base_core::fail_check("the wide render epoch is not built yet");
}

WideRenderEpoch::Result WideRenderEpoch::run_timed(ModularVoice&,
                                                   instrument::GraphWorkCounters&) noexcept {
    base_core::fail_check("the wide render epoch is not built yet");
}

} // namespace synth_core::modular::runtime

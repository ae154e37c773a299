/*
 * Rendering a staged frame ends at once in fail_check, whatever counters are passed, and no
 * outcome is returned.
 */
#include "synth_core/synth/modular/runtime/modular_voice.hpp"

#include "base_core/check.hpp"

namespace synth_core::modular::runtime {

StagedFrameOutcome ModularVoice::render_staged_frame(instrument::GraphWorkCounters&) noexcept {
    base_core::fail_check("staged voice frame not built yet");
}

} // namespace synth_core::modular::runtime

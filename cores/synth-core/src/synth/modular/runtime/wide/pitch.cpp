/*
 * The three WidePitch operations each end at once in fail_check without reading an argument, so no
 * pitch is created, no frequency is returned and no checkpoint is copied.
 */
#include "synth_core/synth/modular/runtime/wide/pitch.hpp"

#include "base_core/check.hpp"

namespace synth_core::modular::runtime {

WidePitch WidePitch::create(float, const storage::CompiledVoiceMode&) {
    base_core::fail_check("the precise pitch is not built yet");
}

WideFrequency WidePitch::frequency(double, double) noexcept {
    base_core::fail_check("the precise pitch is not built yet");
}

void WidePitch::copy_checkpoint_from(const WidePitch&) noexcept {
    base_core::fail_check("the precise pitch is not built yet");
}

} // namespace synth_core::modular::runtime

#pragma once

#include "synth_core/modular/patch/patch_document.hpp"

// A small polyphonic patch built from records: a sine oscillator at the voice frequency ->
// lowpass filter 400 Hz (resonance and key tracking 0) -> vca <- envelope node (10, 150, 0.6,
// 200 ms on the voice gate) -> output, both sides; voice envelope 0.5, 1, 1, 400 ms, gain 0.5,
// full velocity amount. Node ids 1 to 5 in that order (the vca is 4, the envelope 3).
namespace synth_core::testing {

modular::patch::PatchDocument
lowpassed_sine_patch(modular::patch::RenderQuality quality = modular::patch::RenderQuality::X1);

} // namespace synth_core::testing

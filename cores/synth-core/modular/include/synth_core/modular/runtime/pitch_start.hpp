#pragma once

#include "synth_core/modular/runtime/modular_voice.hpp"

#include <cstdint>
#include <optional>

// The monophonic glide of a binary32 voice (a slew in semitones relative to 440 Hz that the
// voice's render steps once per frame and that a monophonic note start aims).
namespace synth_core::modular::runtime::mono_glide {

// One frame of the render: the slew steps toward the target (jumping there when the mode is
// off, or when the glide applies to overlapping notes only and the note did not overlap);
// returns the glide value in semitones relative to 440 Hz.
double step(VoiceGlide& glide) noexcept;

// 440 x 2^(semitones / 12) as binary32 (440 for a non-finite sum), within 1e-6..=1e6, through
// the voice's frequency cache: the same semitones as the previous frame reuse the value.
float frequency(ModularVoice& voice, double semitones) noexcept;

// A note's target from its key frequency (Hz, within 1e-6..=1e6) and bend (semitones, within
// -96..=96); out-of-range values leave the glide untouched. The first note, a glide that is
// off, and a detached note under overlap-only glide jump to the target.
void start(VoiceGlide& glide, double key_frequency, double bend, bool overlap) noexcept;

// Applies a setting `glide::accepted` takes (the slew keeps its value); ignores any other.
void set(VoiceGlide& glide, const storage::CompiledVoiceMode& setting) noexcept;

// At the slew's reset value, target 0, uninitialised, no overlap.
void reset(VoiceGlide& glide) noexcept;

} // namespace synth_core::modular::runtime::mono_glide

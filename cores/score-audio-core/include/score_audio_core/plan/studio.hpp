#pragma once

#include "synth_core/engine/playback/note_sequence.hpp"

#include <cstdint>
#include <vector>

namespace score_core::timeline {
struct RenderPlan;
}

// The studio pass: a render plan's notes shaped into the note lists the synthesizer plays,
// one per lane (one voice byte of one track). A note with no higher note starting near it
// is lifted at middle C and above, every other note softened (low notes more); every gain
// follows a fixed seven-step pattern and stays within 0.18..=0.96; every note rings on by a
// tail of at most `window` frames, never past the plan's end unless it already ended there.
namespace score_audio_core::plan {

// How far apart (in frames) two starts may lie for the higher note to hold back the lift.
inline constexpr uint64_t NEIGHBOUR_FRAMES = 480;

// One normalised note list per lane, in the order the lanes first occur in the plan. The
// plan's notes are ordered by start frame (as the plan delivers them).
std::vector<synth_core::playback::NormalizedNotes>
studio_plan(const score_core::timeline::RenderPlan& plan, uint64_t window);

} // namespace score_audio_core::plan

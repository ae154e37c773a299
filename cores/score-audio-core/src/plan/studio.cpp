#include "score_audio_core/plan/studio.hpp"

#include "lanes.hpp"

#include "score_core/timeline/render_plan.hpp"

#include "base_core/arith.hpp"

#include <algorithm>

namespace score_audio_core::plan {

using score_core::timeline::PlannedNote;
using synth_core::playback::SequencedNote;

namespace {

// Whether another note starting within NEIGHBOUR_FRAMES of note `i` has a higher key. The
// notes are ordered by start frame, so only those nearby need looking at.
bool has_higher_neighbour(const std::vector<PlannedNote>& notes, std::size_t i) {
    const PlannedNote& note = notes[i];
    const auto near = [&](const PlannedNote& other) {
        const uint64_t a = other.start_frame;
        const uint64_t b = note.start_frame;
        return (a > b ? a - b : b - a) <= NEIGHBOUR_FRAMES;
    };
    for (std::size_t j = i + 1; j < notes.size() && near(notes[j]); ++j) {
        if (notes[j].key > note.key) {
            return true;
        }
    }
    for (std::size_t j = i; j > 0 && near(notes[j - 1]); --j) {
        if (notes[j - 1].key > note.key) {
            return true;
        }
    }
    return false;
}

float shaped_gain(const PlannedNote& note, bool higher_neighbour, uint64_t index) {
    const float base = note.key < 52 ? 0.78f : 0.88f;
    const float emphasis = !higher_neighbour && note.key >= 60 ? 1.1f : base;
    const uint64_t step = (index * 37) % 7;
    const float pattern = 1.0f + (static_cast<float>(step) - 3.0f) * 0.01f;
    return std::clamp(emphasis * note.velocity * pattern, 0.18f, 0.96f);
}

uint64_t length_with_tail(const PlannedNote& note, uint64_t window, uint64_t plan_frames) {
    const uint64_t end = base_core::saturating_add(note.start_frame, note.length);
    const uint64_t tail = std::min(note.length / 2 + 1200, window);
    const uint64_t limit = std::max(plan_frames, end);
    const uint64_t new_end = std::min(base_core::saturating_add(end, tail), limit);
    const uint64_t length = new_end > note.start_frame ? new_end - note.start_frame : 0;
    return std::max<uint64_t>(length, 1);
}

} // namespace

std::vector<synth_core::playback::NormalizedNotes>
studio_plan(const score_core::timeline::RenderPlan& plan, uint64_t window) {
    return notes_by_lane(plan.notes, [&](std::size_t i) {
        const PlannedNote& note = plan.notes[i];
        return SequencedNote{note.start_frame, length_with_tail(note, window, plan.total_frames),
                             0.0f, shaped_gain(note, has_higher_neighbour(plan.notes, i), i),
                             note.key};
    });
}

} // namespace score_audio_core::plan

#include "score_audio_core/plan/studio.hpp"

#include "lanes.hpp"

#include "score_core/timeline/render_plan.hpp"

#include "base_core/arith.hpp"

#include <algorithm>

namespace score_audio_core::plan {

using score_core::timeline::PlannedNote;
using synth_core::playback::SequencedNote;

namespace {

// For every note of the plan, whether another note starting within NEIGHBOUR_FRAMES of it
// has a higher key. The notes are taken in order of start frame (then key), and the window
// of starts within reach of each note slides forward with it: a queue of the window's notes
// with falling keys keeps its highest key at the front, so the whole test is one sort and one
// pass, however many notes start together.
std::vector<bool> higher_neighbours(const std::vector<PlannedNote>& notes) {
    const std::size_t n = notes.size();
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const PlannedNote& x = notes[a];
        const PlannedNote& y = notes[b];
        return x.start_frame != y.start_frame ? x.start_frame < y.start_frame : x.key < y.key;
    });
    std::vector<bool> higher(n, false);
    // Positions in `order` of the notes in the window whose keys fall from front to back.
    std::vector<std::size_t> falling;
    std::size_t front = 0;
    std::size_t entered = 0; // notes of `order` before this one have entered the window
    std::size_t left = 0;    // notes of `order` before this one have left the window
    for (std::size_t at = 0; at < n; ++at) {
        const uint64_t start = notes[order[at]].start_frame;
        const uint64_t reach = base_core::saturating_add(start, NEIGHBOUR_FRAMES);
        while (entered < n && notes[order[entered]].start_frame <= reach) {
            const uint8_t key = notes[order[entered]].key;
            while (falling.size() > front && notes[order[falling.back()]].key <= key) {
                falling.pop_back();
            }
            falling.push_back(entered);
            ++entered;
        }
        const uint64_t from = start > NEIGHBOUR_FRAMES ? start - NEIGHBOUR_FRAMES : 0;
        while (notes[order[left]].start_frame < from) {
            ++left;
        }
        while (falling[front] < left) {
            ++front;
        }
        higher[order[at]] = notes[order[falling[front]]].key > notes[order[at]].key;
    }
    return higher;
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
    const std::vector<bool> higher = higher_neighbours(plan.notes);
    return notes_by_lane(plan.notes, [&](std::size_t i) {
        const PlannedNote& note = plan.notes[i];
        return SequencedNote{note.start_frame, length_with_tail(note, window, plan.total_frames),
                             0.0f, shaped_gain(note, higher[i], i), note.key};
    });
}

} // namespace score_audio_core::plan

#pragma once

#include "score_core/timeline/render_plan.hpp"
#include "synth_core/engine/playback/note_sequence.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace score_audio_core::plan {

// The plan's notes by lane (one voice byte of one track), lanes in the order they first
// occur; `make(i)` gives the sequenced form of note i, and each lane's list is normalised.
template <typename Make>
std::vector<synth_core::playback::NormalizedNotes>
notes_by_lane(const std::vector<score_core::timeline::PlannedNote>& notes, Make make) {
    // Each lane's place in `lists`, found by its track and voice byte in one look-up however
    // many lanes the plan has.
    std::unordered_map<uint64_t, std::unordered_map<uint8_t, std::size_t>> lanes;
    std::vector<std::vector<synth_core::playback::SequencedNote>> lists;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const auto [found, added] =
            lanes[notes[i].track_index].try_emplace(notes[i].channel, lists.size());
        if (added) {
            lists.emplace_back();
        }
        lists[found->second].push_back(make(i));
    }
    std::vector<synth_core::playback::NormalizedNotes> result;
    result.reserve(lists.size());
    for (auto& list : lists) {
        result.push_back(synth_core::playback::normalize_note_sequence(std::move(list)));
    }
    return result;
}

} // namespace score_audio_core::plan

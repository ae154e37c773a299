#pragma once

#include "score_core/timeline/render_plan.hpp"
#include "synth_core/synth/playback/note_sequence.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace score_audio_core::plan {

// The plan's notes by lane (one voice byte of one track), lanes in the order they first
// occur; `make(i)` gives the sequenced form of note i, and each lane's list is normalised.
template <typename Make>
std::vector<synth_core::playback::NormalizedNotes>
notes_by_lane(const std::vector<score_core::timeline::PlannedNote>& notes, Make make) {
    std::vector<std::pair<uint64_t, uint8_t>> lanes;
    std::vector<std::vector<synth_core::playback::SequencedNote>> lists;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const std::pair<uint64_t, uint8_t> lane{notes[i].track_index, notes[i].channel};
        const auto found = std::find(lanes.begin(), lanes.end(), lane);
        const auto index = static_cast<std::size_t>(found - lanes.begin());
        if (found == lanes.end()) {
            lanes.push_back(lane);
            lists.emplace_back();
        }
        lists[index].push_back(make(i));
    }
    std::vector<synth_core::playback::NormalizedNotes> result;
    result.reserve(lists.size());
    for (auto& list : lists) {
        result.push_back(synth_core::playback::normalize_note_sequence(std::move(list)));
    }
    return result;
}

} // namespace score_audio_core::plan

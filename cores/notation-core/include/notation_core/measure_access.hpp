#pragma once

// Small reads of the score shared by the staff view's modules.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "score_core/model/score.hpp"

namespace notation_core::detail {

// The staff space at zoom 1; lengths given in px at that size scale with space / 8.5.
inline constexpr float REFERENCE_SPACE = 8.5f;
// Where a system's first bar starts, from the system's left.
inline constexpr float LEFT_MARGIN = 44.0f;
// A volta bracket's line, in staff spaces: at least this far over the first staff's top
// line, and this far over the highest ink beneath it, with room for its label inside the
// hook; its stroke reaches a pixel beyond.
inline constexpr float VOLTA_LEAST_RISE = 2.2f;
inline constexpr float VOLTA_INK_ROOM = 1.9f;
inline constexpr float VOLTA_STROKE = 1.0f;

// The part's measure at `index`, or null (no part, or past its end).
inline const score_core::model::Measure* measure_at(const score_core::model::Part* part,
                                                    uint64_t index) {
    if (part == nullptr || index >= part->bars.size()) {
        return nullptr;
    }
    return &part->bars[static_cast<std::size_t>(index)];
}

// The clef of a staff (1-based); a missing entry is a treble clef on line 2.
inline score_core::model::Clef staff_clef(const score_core::model::Measure& m, uint8_t staff) {
    const auto& clefs = m.attributes.clefs;
    if (staff >= 1 && staff <= clefs.size()) {
        return clefs[staff - 1];
    }
    return score_core::model::Clef{};
}

// An event's staff, 0 counting as 1.
inline uint8_t staff_of(const score_core::model::Event& e) {
    return e.staff == 0 ? 1 : e.staff;
}

// The voices holding notes on one staff: the upper (lowest numbered) one, whether another
// holds notes too, and all of them in ascending order. On a staff of several voices the notes
// stand shifted off their columns, each voice by its rank in that order.
struct NoteVoices {
    uint16_t upper = 0;
    bool several = false;
    std::vector<uint16_t> voices;

    // The voice's index in `voices`, or `voices.size()` when it holds no notes here.
    std::size_t rank(uint16_t voice) const {
        const auto at = std::lower_bound(voices.begin(), voices.end(), voice);
        return at != voices.end() && *at == voice ? static_cast<std::size_t>(at - voices.begin())
                                                  : voices.size();
    }
};

// The note voices of each staff of `m` that holds notes, by staff (1-based).
inline std::map<uint8_t, NoteVoices> note_voices(const score_core::model::Measure& m) {
    std::map<uint8_t, NoteVoices> voices;
    for (const auto& e : m.events) {
        if (!e.is_note()) {
            continue;
        }
        const auto [entry, fresh] = voices.try_emplace(staff_of(e), NoteVoices{e.voice, false, {}});
        NoteVoices& v = entry->second;
        v.several = v.several || (!fresh && v.upper != e.voice);
        v.upper = std::min(v.upper, e.voice);
        const auto at = std::lower_bound(v.voices.begin(), v.voices.end(), e.voice);
        if (at == v.voices.end() || *at != e.voice) {
            v.voices.insert(at, e.voice);
        }
    }
    return voices;
}

inline uint32_t decimal_digits(uint32_t n) {
    uint32_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

} // namespace notation_core::detail

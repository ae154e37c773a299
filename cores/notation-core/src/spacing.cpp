#include "notation_core/spacing.hpp"

#include "notation_core/measure_access.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace notation_core::spacing {

namespace {

// Widths in staff spaces.
constexpr float STEMMED_HALF_HEAD = 0.59f;
constexpr float WHOLE_HALF_HEAD = 0.844f;
constexpr float REST_HALF_WIDTH = 0.8f;
constexpr float ACCIDENTAL_GAP = 0.23f;
constexpr float ACCIDENTAL_SLOT = 1.85f;
constexpr float FIRST_DOT = 0.68f;
constexpr float NEXT_DOT = 0.55f;
constexpr float COLUMN_GAP = 0.34f;
constexpr float LEAST_STEP = 1.5f;
constexpr float END_GAP = 0.31f;
constexpr float LEAST_END = 1.15f;
// A chord holding a second sets one of the two heads beside the stem, on the other side of
// it: left of the column with the stem down, right of it with the stem up.
constexpr float SECOND_HEAD = 1.18f;

// The accidental glyph's width in font units (250 to a staff space).
float accidental_units(int8_t alter) {
    switch (alter) {
    case -1:
        return 226.0f;
    case 0:
        return 168.0f;
    case 1:
        return 249.0f;
    default:
        return alter > 1 ? 247.0f : 411.0f;
    }
}

float dots_width(uint8_t dots) {
    return dots > 0 ? FIRST_DOT + NEXT_DOT * static_cast<float>(dots - 1) : 0.0f;
}

} // namespace

MeasureColumns measure_columns(const score_core::model::Measure& measure,
                               const MeasureAccidentals& accidentals, float space) {
    std::map<uint8_t, detail::NoteVoices> voices = detail::note_voices(measure);
    // The offset of a voice's notes on a staff of several voices (0 elsewhere or for a voice
    // with no notes there), in spaces.
    const auto offset_of = [&](const score_core::model::Event& e) {
        const detail::NoteVoices& v = voices[detail::staff_of(e)];
        const std::size_t rank = v.rank(e.voice);
        return v.several && rank < v.voices.size() ? voice_offset(rank) : 0.0f;
    };
    // On a staff of several voices, the room left of the column the heads starting together
    // take, by (start, staff): the accidentals of all of them stand left of it.
    std::map<std::pair<uint32_t, uint8_t>, float> heads_left;
    for (const auto& e : measure.events) {
        if (accidentals.empty()) {
            break; // no accidental to place
        }
        if (!e.is_note() || !voices[detail::staff_of(e)].several) {
            continue;
        }
        const auto kind = notation::note_glyph_kind(
            notation::written_type(measure, e.stable_note_id, e.duration));
        const float half = kind.stem != 0 ? STEMMED_HALF_HEAD : WHOLE_HALF_HEAD;
        auto entry = heads_left.try_emplace({e.start, detail::staff_of(e)}, 0.0f).first;
        entry->second = std::max(entry->second, half + std::max(-offset_of(e), 0.0f));
    }
    // The chords (by staff, voice and start) that hold a second.
    using ChordKey = std::tuple<uint8_t, uint16_t, uint32_t>;
    std::map<ChordKey, std::vector<int32_t>> chord_steps;
    for (const auto& e : measure.events) {
        if (e.is_note() && e.note) {
            chord_steps[{detail::staff_of(e), e.voice, e.start}].push_back(
                e.note->pitch.diatonic_index());
        }
    }
    std::set<ChordKey> with_second;
    for (auto& [key, steps] : chord_steps) {
        std::ranges::sort(steps);
        if (std::ranges::adjacent_find(steps, [](int32_t a, int32_t b) { return b - a == 1; }) !=
            steps.end()) {
            with_second.insert(key);
        }
    }
    std::map<uint32_t, std::pair<float, float>> extents{{0, {0.0f, 0.0f}}};
    for (const auto& e : measure.events) {
        float left = 0.0f;
        float right = 0.0f;
        const auto written = notation::written_type(measure, e.stable_note_id, e.duration);
        const float offset = offset_of(e);
        if (e.is_rest()) {
            // A rest of a third or further voice stands with its voice's notes.
            const float shift = std::fabs(offset) > VOICE_SHIFT ? offset : 0.0f;
            left = REST_HALF_WIDTH + std::max(-shift, 0.0f);
            const auto index = written ? notation::note_value_index(written->type, written->dots)
                                       : notation::note_value_index({}, 0);
            right = REST_HALF_WIDTH + std::max(shift, 0.0f);
            if (index.value <= 6 && index.dots > 0) {
                right += dots_width(index.dots);
            }
        } else {
            const auto kind = notation::note_glyph_kind(written);
            const float half = kind.stem != 0 ? STEMMED_HALF_HEAD : WHOLE_HALF_HEAD;
            float accidental = 0.0f;
            if (const auto found = accidentals.find(e.stable_note_id); found != accidentals.end()) {
                accidental = accidental_units(found->second.alter) / 250.0f + ACCIDENTAL_GAP +
                             ACCIDENTAL_SLOT * static_cast<float>(found->second.slot);
            }
            // Either side may take the head beside the stem.
            const float second =
                with_second.contains({detail::staff_of(e), e.voice, e.start}) ? SECOND_HEAD : 0.0f;
            left = half + second + std::max(-offset, 0.0f);
            right = dots_width(kind.dots) + half + second + std::max(offset, 0.0f);
            if (accidental > 0.0f) {
                const auto heads = heads_left.find({e.start, detail::staff_of(e)});
                left =
                    (heads != heads_left.end() ? std::max(heads->second, left) : left) + accidental;
            }
        }
        auto& column = extents[e.start];
        column.first = std::max(column.first, left);
        column.second = std::max(column.second, right);
    }

    MeasureColumns out;
    out.columns.reserve(extents.size());
    float offset = 0.0f;
    float previous_right = 0.0f;
    bool first = true;
    for (const auto& [start, extent] : extents) {
        if (!first) {
            offset += std::max(previous_right + extent.first + COLUMN_GAP, LEAST_STEP) * space;
        }
        first = false;
        out.columns.push_back({start, offset});
        previous_right = extent.second;
    }
    out.lead = std::max(extents.begin()->second.first - WHOLE_HALF_HEAD, 0.0f) * space;
    out.width = offset + std::max(previous_right + END_GAP, LEAST_END) * space;
    return out;
}

} // namespace notation_core::spacing

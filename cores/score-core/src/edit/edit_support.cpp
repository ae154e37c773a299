/*
 * Looks up events and bars and works out bar lengths, free ids and moved pitches for the bar and
 * note edits, without changing the score. The edits call these helpers before their first change,
 * so an error from here can be passed on with the score as it was. The pointers handed out lead
 * straight into the score's own bar and event lists, so they hold only until one of those lists is
 * resized or replaced.
 */
#include "edit_support.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace score_core::edit::support {

std::expected<Located, CorrectionError> find_event(model::Score& score, uint64_t id) {
    const auto position = score.find_event_position(id);
    if (!position) {
        return std::unexpected(CorrectionError::note_not_found(id));
    }
    model::Measure& bar = score.parts[position->part].bars[position->measure];
    return Located{*position, &bar, &bar.events[position->event]};
}

model::Measure* find_bar(model::Score& score, uint64_t part, uint64_t measure) {
    if (part >= score.parts.size() || measure >= score.parts[part].bars.size()) {
        return nullptr;
    }
    return &score.parts[part].bars[measure];
}

uint32_t bar_length(const model::Measure& bar) {
    return std::max<uint32_t>(model::Measure::meter_length(bar.attributes).quotient, 1);
}

std::expected<uint64_t, CorrectionError> peek_fresh_ids(const model::Score& score, uint64_t count) {
    constexpr uint64_t LAST = std::numeric_limits<uint64_t>::max();
    const auto largest = model::largest_event_id(score);
    if (largest && *largest == LAST) {
        return std::unexpected(CorrectionError::refused("no note id is left in this score"));
    }
    // With next id 5 and largest id 9 this gives 10; a score with no ids starts at 1 at the
    // lowest.
    const uint64_t first = std::max(score.next_stable_note_id, largest ? *largest + 1 : 1);
    if (first > LAST - count) {
        return std::unexpected(CorrectionError::refused("no note id is left in this score"));
    }
    return first;
}

std::expected<model::Pitch, CorrectionError> pitch_by_steps(const model::Pitch& pitch,
                                                            int32_t steps, const model::Key& key) {
    // Letters counted from C: C D E F G A B, as steps A = 0 .. G = 6.
    constexpr std::array<uint8_t, 7> STEP_OF_PLACE{2, 3, 4, 5, 6, 0, 1};
    // One step below C0 gives index -1, octave -((1 + 6) / 7) = -1 and place 6, which is B. Plain
    // division would give octave 0 and a negative place, outside the table.
    const int32_t index = pitch.diatonic_index() + steps;
    // Rounded towards minus infinity, so that B-1 lies one step below C0.
    const int32_t octave = index >= 0 ? index / 7 : -((-index + 6) / 7);
    if (octave < std::numeric_limits<int8_t>::min() ||
        octave > std::numeric_limits<int8_t>::max()) {
        return std::unexpected(CorrectionError::leaves_playable_range());
    }
    const int32_t place = index - octave * 7;
    model::Pitch moved;
    moved.step = STEP_OF_PLACE[static_cast<size_t>(place)];
    moved.alter = model::Key::alter_for_step(key.fifths, moved.step);
    moved.octave = static_cast<int8_t>(octave);
    return moved;
}

} // namespace score_core::edit::support

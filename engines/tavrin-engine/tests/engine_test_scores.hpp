#pragma once

// Small scores built in code for the engine's tests.
#include "score_core/model/score.hpp"

#include <optional>
#include <string>

namespace engine_test {

namespace model = score_core::model;

// One part, two 4/4 bars of quarter notes at one division a quarter.
inline model::Score small_score(std::optional<float> tempo = std::nullopt) {
    model::Score score;
    model::Part part = model::Part::make("P1", "Piano");
    uint64_t id = 1;
    for (int bar = 0; bar < 2; ++bar) {
        model::Measure measure =
            model::Measure::make(std::to_string(bar + 1), model::Attributes::defaults());
        for (uint32_t beat = 0; beat < 4; ++beat) {
            measure.events.push_back(
                model::Event::make_note(id++, beat, 1, 1, 1, model::Pitch{2, 0, 4}));
        }
        part.bars.push_back(measure);
    }
    part.bars[0].tempo_mark = tempo;
    score.parts.push_back(part);
    score.next_stable_note_id = id;
    return score;
}

} // namespace engine_test

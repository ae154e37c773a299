/*
 * Builds the long score in memory bar by bar, passes it through the document engine's own build
 * step and hands the finished document to the caller by value.
 */
#pragma once

// A long score for the document engine's benchmarks: one part, 12,500 bars of four quarter
// notes (50,000 notes) stepping through the scale.
#include "tavrin_engine/domain/document.hpp"

#include <cstdlib>
#include <string>

namespace bench_support {

inline tavrin_engine::domain::ScoreDocument long_score_document() {
    namespace model = score_core::model;
    model::Score score;
    model::Part part = model::Part::make("P1", "Piano");
    uint64_t id = 1;
    for (int bar = 0; bar < 12500; ++bar) {
        model::Measure measure =
            model::Measure::make(std::to_string(bar + 1), model::Attributes::defaults());
        for (uint32_t beat = 0; beat < 4; ++beat) {
            // Each bar starts one step above the last, wrapping after 6: bar 0 holds steps 0 1 2
            // 3, bar 6 holds 6 0 1 2.
            const auto step = static_cast<uint8_t>((bar + beat) % 7);
            measure.events.push_back(
                model::Event::make_note(id++, beat, 1, 1, 1, model::Pitch{step, 0, 4}));
        }
        part.bars.push_back(std::move(measure));
    }
    score.parts.push_back(std::move(part));
    // After 50,000 notes id is 50001, the first id that no note uses.
    score.next_stable_note_id = id;
    auto built =
        tavrin_engine::domain::ScoreDocument::build(std::move(score), "long.musicxml", std::nullopt,
                                                    tavrin_engine::domain::PlaybackVoice::Piano, 0);
    // Unlike an assert, this also stops a release build, so callers need no check.
    if (!built) {
        std::abort();
    }
    return std::move(*built);
}

} // namespace bench_support

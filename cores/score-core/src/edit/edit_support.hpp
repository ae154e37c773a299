#pragma once

#include "score_core/edit/correction.hpp"
#include "score_core/model/score.hpp"

#include <cstdint>
#include <expected>
#include <optional>

// Small steps that the note, pitch and bar edits share.
namespace score_core::edit::support {

// An event found by its stable note id, with the bar that holds it.
struct Located {
    model::EventPosition position;
    model::Measure* bar = nullptr;
    model::Event* event = nullptr;
};

// The first event with this id (notes and rests alike), or error 6 with the id.
std::expected<Located, CorrectionError> find_event(model::Score& score, uint64_t id);

// The bar at (part, measure), or null when either index is out of range.
model::Measure* find_bar(model::Score& score, uint64_t part, uint64_t measure);

// The bar's meter length in divisions, taken as at least 1.
uint32_t bar_length(const model::Measure& bar);

// The first of `count` fresh ids (the larger of the next note id and the largest id + 1),
// without taking them. Refused when the ids, and the next id after them, would not fit
// 64 bits: handing them out would repeat an id already in use.
std::expected<uint64_t, CorrectionError> peek_fresh_ids(const model::Score& score, uint64_t count);

// The pitch `steps` staff steps from `pitch`, with the alteration the bar's key gives
// its letter; error 1 when the octave leaves the signed 8-bit range.
std::expected<model::Pitch, CorrectionError> pitch_by_steps(const model::Pitch& pitch,
                                                            int32_t steps, const model::Key& key);

} // namespace score_core::edit::support

#pragma once

#include "score_core/edit/correction.hpp"
#include "score_core/model/score.hpp"

#include <utility>
#include <vector>

// Images of whole bars, taken before and after an edit.
namespace score_core::edit::snapshot {

// The image of bar `measure` of part `part`; the position must exist.
model::MeasureSnapshot capture_measure(const model::Score& score, size_t part, size_t measure);
// The images of the bars at the positions (part, measure), in the same order.
std::vector<model::MeasureSnapshot>
capture(const model::Score& score, const std::vector<std::pair<size_t, size_t>>& positions);
// The Measures value of the bars as they are now, with the score's next note id.
model::CorrectionValue::Measures
capture_value(const model::Score& score, const std::vector<std::pair<size_t, size_t>>& positions);
// Writes every image back into its bar and raises the next note id to the stored one.
Applied restore(model::Score& score, const model::CorrectionValue::Measures& value);

} // namespace score_core::edit::snapshot

/*
 * Copies whole bars out of a score and later writes them back over the bars at the same indices.
 * capture_value bundles the images with the score's note id counter, and restore takes that
 * bundle. An image finds its bar by part and measure index alone, so it fits only while parts and
 * bars keep their places.
 */
#include "score_core/edit/snapshot.hpp"

#include "base_core/check.hpp"

#include <algorithm>

namespace score_core::edit::snapshot {

using model::MeasureSnapshot;

// The fields listed here must match those in restore: one added to only one side would be lost or
// reset. number_text is not among them, so a restore leaves the bar's number alone.
MeasureSnapshot capture_measure(const model::Score& score, size_t part, size_t measure) {
    base_core::check(part < score.parts.size() && measure < score.parts[part].bars.size(),
                     "captured bar exists");
    const model::Measure& bar = score.parts[part].bars[measure];
    MeasureSnapshot image;
    image.part_index = part;
    image.measure_index = measure;
    image.events = bar.events;
    image.markings = bar.markings;
    image.attributes = bar.attributes;
    image.endings = bar.endings;
    image.backward_repeat = bar.backward_repeat;
    image.forward_repeat = bar.forward_repeat;
    image.forward_repeat_after = bar.forward_repeat_after;
    image.right_bar_style = bar.right_bar_style;
    image.tempo_directions = bar.tempo_directions;
    image.tempo_mark = bar.tempo_mark;
    image.implicit = bar.implicit;
    return image;
}

std::vector<MeasureSnapshot> capture(const model::Score& score,
                                     const std::vector<std::pair<size_t, size_t>>& positions) {
    std::vector<MeasureSnapshot> images;
    // Images keep the order of the positions, and a position given twice is captured twice.
    images.reserve(positions.size());
    for (const auto& [part, measure] : positions) {
        images.push_back(capture_measure(score, part, measure));
    }
    return images;
}

model::CorrectionValue::Measures
capture_value(const model::Score& score, const std::vector<std::pair<size_t, size_t>>& positions) {
    return {capture(score, positions), score.next_stable_note_id};
}

Applied restore(model::Score& score, const model::CorrectionValue::Measures& value) {
    for (const MeasureSnapshot& image : value.snapshots) {
        // An index past the end stops the restore with an error. Bars handled earlier in the loop
        // keep their restored content, and the id counter is not touched.
        if (image.part_index >= score.parts.size() ||
            image.measure_index >= score.parts[image.part_index].bars.size()) {
            return std::unexpected(CorrectionError::note_not_found(0));
        }
        model::Measure& bar = score.parts[image.part_index].bars[image.measure_index];
        bar.events = image.events;
        bar.markings = image.markings;
        bar.attributes = image.attributes;
        bar.endings = image.endings;
        bar.backward_repeat = image.backward_repeat;
        bar.forward_repeat = image.forward_repeat;
        bar.forward_repeat_after = image.forward_repeat_after;
        bar.right_bar_style = image.right_bar_style;
        bar.tempo_mark = image.tempo_mark;
        bar.tempo_directions = image.tempo_directions;
        bar.implicit = image.implicit;
    }
    // The counter may only grow. Captured at 40 and now at 55, it stays 55, so ids handed out
    // since the capture are not issued a second time.
    score.next_stable_note_id = std::max(score.next_stable_note_id, value.next_note_id);
    return {};
}

} // namespace score_core::edit::snapshot

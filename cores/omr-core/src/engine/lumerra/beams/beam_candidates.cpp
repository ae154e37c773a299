/*
 * Filters a staff's detections for the beam logic, keeping input order and returning pointers to
 * the caller's detections. Heads pass when they are undotted, not grace notes, of a flagged class
 * and clearly stemmed one way.
 */
#include "omr_core/engine/lumerra/beams/beam_candidates.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace omr_core::lumerra::beams {
namespace {

bool is_beamable_head(const Detection& d) {
    if (d.grace || d.dots != 0 ||
        std::ranges::find(FLAGGED_HEADS, d.class_name) == FLAGGED_HEADS.end()) {
        return false;
    }
    const auto [down, up, both] = d.stem_dist;
    // A NaN both-directions probability counts as below the limit.
    if (both >= 0.45f) {
        return false;
    }
    // One direction must be strong and the other weak: down 0.75 with up 0.1 passes, down 0.75
    // with up 0.3 does not.
    return (down >= 0.7f && up < 0.25f) || (up >= 0.7f && down < 0.25f);
}

} // namespace

std::vector<const Detection*> beam_boxes(std::span<const Detection* const> detections) {
    std::vector<const Detection*> beams;
    for (const Detection* d : detections) {
        if (d->class_name == "beam" && d->score >= 0.45f) {
            beams.push_back(d);
        }
    }
    return beams;
}

std::vector<const Detection*> beamable_heads(std::span<const Detection* const> detections) {
    std::vector<const Detection*> heads;
    for (const Detection* d : detections) {
        if (is_beamable_head(*d)) {
            heads.push_back(d);
        }
    }
    return heads;
}

} // namespace omr_core::lumerra::beams

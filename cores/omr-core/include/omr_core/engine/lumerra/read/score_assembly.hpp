#pragma once

#include "omr_core/engine/lumerra/records.hpp"

#include "score_core/model/score.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Turning the readings of a read's pages into a score: numbered measures, fresh note ids,
// the attribute and barline marks, and notices for the user to review.
namespace omr_core::lumerra::read {

struct ScoreBuildOptions {
    std::string part_name;
    float confidence_threshold = 0.6f; // an event below it (or NaN) gets a review notice
    uint16_t divisions = 480;          // of a new part's first attributes; 0 counts as 1
};

struct BuiltScore {
    model::Score score;
    std::vector<uint64_t> empty_pages; // the page index of each reading without measures
    uint64_t review_count = 0;         // event notices raised
};

// What appending pages gave.
struct AppendedPages {
    uint64_t review_count = 0;
    std::vector<uint64_t> empty_pages;

    bool operator==(const AppendedPages&) const = default;
};

// A new score of one part ("P1") holding the pages in order; when nothing was read, it
// carries the notice "No music was recognised on any page.".
BuiltScore build_score(std::vector<PageReading> pages, const ScoreBuildOptions& options);

// A copy of `score` whose first part continues with the pages (a new part when it has none);
// its next note id is raised above every id in use first. `score` is left as it is.
BuiltScore extend_score(const model::Score& score, std::vector<PageReading> pages,
                        const ScoreBuildOptions& options);

// Adds the pages' measures to `part` (not yet in `score`) with fresh ids from `score`, and the
// pages' records and notices to `score`; `attributes` run on from measure to measure.
AppendedPages append_pages(model::Score& score, model::Part& part, model::Attributes& attributes,
                           std::span<const PageReading> pages, float threshold);

// The first attributes of a new part: a treble clef, no key, 4/4, `divisions` (0 counts as 1).
model::Attributes first_attributes(uint16_t divisions);

} // namespace omr_core::lumerra::read

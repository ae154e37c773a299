/*
 * Improves one reading of a page with a second reading of it, measure by measure. Measures are
 * paired by index and compared only while both readings agree on the running attributes. A
 * better-fitting measure replaces the kept one if their events confirm each other; otherwise a
 * chord gap repair is tried on the kept events.
 */
#include "omr_core/engine/lumerra/meter/merge.hpp"

#include "omr_core/engine/lumerra/chord_gaps/chord_gaps.hpp"
#include "omr_core/engine/lumerra/meter/fit_checks.hpp"

#include <algorithm>

namespace omr_core::lumerra::meter {
namespace {

constexpr float CONFIDENT = 0.6f;

// Whether every event of `events` that `wanted` picks has the same event in `other`.
template <typename Wanted>
bool all_found(const std::vector<ReadEvent>& events, const std::vector<ReadEvent>& other,
               Wanted wanted) {
    return std::ranges::all_of(events, [&](const ReadEvent& event) {
        return !wanted(event) || std::ranges::any_of(other, [&](const ReadEvent& candidate) {
            return same_event(event, candidate);
        });
    });
}

} // namespace

void merge_readings(PageReading& first, PageReading second) {
    // Pairing by index means nothing when the counts differ, so the first reading stays untouched.
    if (first.measures.size() != second.measures.size()) {
        return;
    }
    model::Attributes first_running = model::Attributes::defaults();
    model::Attributes second_running = model::Attributes::defaults();
    bool changed = false;
    for (size_t i = 0; i < first.measures.size(); ++i) {
        ReadMeasure& kept = first.measures[i];
        ReadMeasure& again = second.measures[i];
        // Both changes are applied before any measure is skipped, or the running attributes would
        // be wrong for the measures after it.
        if (kept.change) {
            model::Attributes::apply_change(*kept.change, first_running);
        }
        if (again.change) {
            model::Attributes::apply_change(*again.change, second_running);
        }
        if (first_running != second_running || kept.is_marked() != again.is_marked()) {
            continue;
        }
        const uint32_t bar = bar_length(first_running);
        const uint8_t staff_count = model::Measure::staff_count(first_running);
        const bool fits_better =
            measure_misfit(again, bar, staff_count) < measure_misfit(kept, bar, staff_count);
        // The swap may lose no confident event of the kept measure and bring in no faint one that
        // the kept measure lacks. The negated comparison counts a NaN confidence as faint. On
        // equal misfit the first reading stays.
        if (fits_better &&
            all_found(kept.events, again.events,
                      [](const ReadEvent& e) { return e.confidence >= CONFIDENT; }) &&
            all_found(again.events, kept.events,
                      [](const ReadEvent& e) { return !(e.confidence >= CONFIDENT); })) {
            kept.events = std::move(again.events);
            changed = true;
        } else if (chord_gaps::repair(kept.events, again.events)) {
            changed = true;
        }
    }
    // Page notes are not tied to measures, so one changed measure brings over those of the whole
    // second reading.
    if (changed) {
        first.notes.merge(second.notes);
    }
}

} // namespace omr_core::lumerra::meter

/*
 * Sorts the engine's lists in place, each by a fixed key. Every sort is stable, so elements that
 * tie on the whole key keep their incoming order, and the result then depends on how the caller
 * filled the list.
 */
#include "omr_core/engine/lumerra/order/orders.hpp"

namespace omr_core::lumerra::order {

// Only the pointers move, not the detections; none may be null, since the comparison dereferences
// them.
void sort_symbols_by_column(std::vector<const Detection*>& symbols) {
    std::stable_sort(symbols.begin(), symbols.end(), [](const Detection* a, const Detection* b) {
        return total_less(centre_x(*a), centre_x(*b));
    });
}

void sort_symbols_by_row(std::vector<const Detection*>& symbols) {
    std::stable_sort(symbols.begin(), symbols.end(), [](const Detection* a, const Detection* b) {
        return total_less(centre_y(*a), centre_y(*b));
    });
}

// The detections themselves move here, so a pointer taken into this vector earlier may afterwards
// point at a different detection.
void sort_symbols_by_score(std::vector<Detection>& detections) {
    std::stable_sort(
        detections.begin(), detections.end(),
        [](const Detection& a, const Detection& b) { return total_less(b.score, a.score); });
}

void sort_peaks_by_score(std::vector<Peak>& peaks) {
    std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) {
        // Equal objectness falls through to the lower cell, so such peaks don't depend on input
        // order.
        if (total_order_key(a.objectness) != total_order_key(b.objectness)) {
            return total_less(b.objectness, a.objectness);
        }
        return a.cell < b.cell;
    });
}

void sort_staves(std::vector<Staff>& staves) {
    std::stable_sort(staves.begin(), staves.end(), [](const Staff& a, const Staff& b) {
        return total_less(a.centre_y, b.centre_y);
    });
}

void sort_measure_events(std::vector<ReadEvent>& events) {
    std::stable_sort(events.begin(), events.end(), [](const ReadEvent& a, const ReadEvent& b) {
        // Staff decides before voice: at one start, staff 1 voice 2 precedes staff 2 voice 1.
        return std::tie(a.start, a.staff_number, a.voice) <
               std::tie(b.start, b.staff_number, b.voice);
    });
}

void sort_class_candidates(std::vector<ClassCandidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const ClassCandidate& a, const ClassCandidate& b) {
                         // Swapped arguments put the highest probability first.
                         return total_less(b.probability, a.probability);
                     });
}

} // namespace omr_core::lumerra::order

#pragma once

#include "omr_core/engine/lumerra/records.hpp"
#include "omr_core/engine/lumerra/symbols.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

// Every order the engine sorts by. All sorts are stable; 32-bit float keys compare by the IEEE
// 754 total order (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
namespace omr_core::lumerra::order {

// A key whose signed integer order is the float's total order.
constexpr int32_t total_order_key(float value) noexcept {
    const auto bits = std::bit_cast<int32_t>(value);
    return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

constexpr bool total_less(float a, float b) noexcept {
    return total_order_key(a) < total_order_key(b);
}

// Symbols left to right by x-centre, (x1 + x2) / 2.
void sort_symbols_by_column(std::vector<const Detection*>& symbols);
// Symbols top to bottom by y-centre.
void sort_symbols_by_row(std::vector<const Detection*>& symbols);
// Detections by score, highest first.
void sort_symbols_by_score(std::vector<Detection>& detections);
// Peaks by objectness, highest first, then by cell, smallest first.
void sort_peaks_by_score(std::vector<Peak>& peaks);
// Staves top to bottom by their middle line.
void sort_staves(std::vector<Staff>& staves);
// A measure's events by start, then staff number, then voice.
void sort_measure_events(std::vector<ReadEvent>& events);

// Entries ascending by their first field, a 32-bit float.
template <typename Entry> void sort_by_first_field(std::vector<Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return total_less(std::get<0>(a), std::get<0>(b));
    });
}

// Indices into a table of items, ascending by the item's onset in ticks. An index outside the
// table breaks an invariant of the reading (EngineInvariantError).
template <typename Item, typename Onset>
void sort_onset_indices(std::vector<size_t>& indices, std::span<const Item> items, Onset onset_of) {
    for (const size_t index : indices) {
        if (index >= items.size()) {
            throw EngineInvariantError("onset index outside its table");
        }
    }
    std::stable_sort(indices.begin(), indices.end(), [&](size_t a, size_t b) {
        return static_cast<uint32_t>(onset_of(items[a])) <
               static_cast<uint32_t>(onset_of(items[b]));
    });
}

// A class index with its probability.
struct ClassCandidate {
    uint64_t index = 0;
    float probability = 0.0f;
    bool operator==(const ClassCandidate&) const = default;
};

// Class candidates by probability, highest first.
void sort_class_candidates(std::vector<ClassCandidate>& candidates);

} // namespace omr_core::lumerra::order

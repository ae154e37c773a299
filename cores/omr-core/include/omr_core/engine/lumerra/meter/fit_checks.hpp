#pragma once

#include "omr_core/engine/lumerra/records.hpp"

#include <cstdint>
#include <span>
#include <vector>

// How well the events read for a measure fill its time signature.
namespace omr_core::lumerra::meter {

// How far the voices of staff `staff` are from filling a bar of `bar` ticks exactly: 0 when
// its last event ends on the bar line and, with several voices, every voice covers the whole
// bar without gaps or overrun; the whole bar for a staff without events. Saturates.
uint32_t staff_misfit(const ReadMeasure& measure, uint32_t bar, uint8_t staff);

// The sum of `staff_misfit` over staves 1..=`staff_count`, saturating.
uint32_t measure_misfit(const ReadMeasure& measure, uint32_t bar, uint8_t staff_count);

// For each measure, whether its staves do not fill their running time signature.
std::vector<bool> misfit_flags(std::span<const ReadMeasure> measures);

// The number of measures whose staves do not fill their running time signature.
uint64_t count_misfit_measures(std::span<const ReadMeasure> measures);

// Whether `first` fits the opening measures (at most 8, up to the first time change) better
// than `second`: more of them end on its bar line, at least 3, and at least half of those
// looked at.
bool meter_fits_better(std::span<const ReadMeasure> measures, model::TimeSignature first,
                       model::TimeSignature second);

// Raises the confidence of one staff's events when every voice ends on the bar line.
void raise_complete_voices(std::vector<ReadEvent>& events, uint32_t bar);

// Whether two events are the same symbol read twice: same staff, same kind and pitch, and
// matching boxes on the same page.
bool same_event(const ReadEvent& a, const ReadEvent& b) noexcept;

} // namespace omr_core::lumerra::meter

#pragma once

#include "omr_core/engine/lumerra/records.hpp"
#include "omr_core/engine/lumerra/symbols.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace page_core {
class StopFlag;
struct PageImage;
} // namespace page_core

namespace omr_core::lumerra {
namespace context {
struct ContextReadings;
}
namespace systems {
struct System;
}
} // namespace omr_core::lumerra

// Cutting a page's systems into measures: the signs each measure opens with, its notes and
// rests staff by staff, its barlines, and a search for the meter that fits the page best.
namespace omr_core::lumerra::read {

inline constexpr const char* NO_OPENING_CLEF =
    "A clef could not be identified at the start of the page.";

// A clef printed inside a measure, after its opening signs, changes the pitches from where it
// stands (note building) and holds for the measures after it, the next one recording the
// change.
// The page's measures under one meter assumption: `meter` replaces a missing printed meter in
// the page's first measure (only with a context, with page note 6). Unreadable
// NO_OPENING_CLEF when a staff of the first measure shows no clef and the context reads none
// either; NoStaff when no measure holds a note; Stopped when the flag is set before a system.
std::expected<PageReading, LumerraError>
build_measures(const page_core::PageImage& page, uint64_t page_index,
               std::span<const systems::System> systems, std::span<const Detection> detections,
               const context::ContextReadings* context, std::optional<model::TimeSignature> meter,
               const page_core::StopFlag& stop);

// The page's measures, read again under each opening meter the context proposes that fits the
// page's measures better than 4/4 (or that the context reads for the first measure), when the
// page prints no meter; the first reading that fits better is kept. Where a system's staves run
// on past its last barline, the stretch there is left out (read again without it) when it
// holds nothing and is less than half as wide as the system's measures. A plain barline mark
// (no repeat, not double or final, not where an ending's bracket starts or ends) scored
// under 0.4 between two measures that both leave their
// bar unfilled is then left out when the measure it joins them into fills its bar (read again
// without it). Same failures.
std::expected<PageReading, LumerraError>
read_measures(const page_core::PageImage& page, uint64_t page_index,
              std::span<const systems::System> systems, std::span<const Detection> detections,
              const context::ContextReadings* context, const page_core::StopFlag& stop);

// The page notes the detections themselves raise (scored at least 0.55): tuplets (7), endings
// and repeat marks (9), octave signs (10), unusual accidentals (11), unreadable rhythm signs
// (12).
PageNotes detection_notes(std::span<const Detection> detections);

} // namespace omr_core::lumerra::read

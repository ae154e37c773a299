#pragma once

#include "omr_core/engine/lumerra/records.hpp"
#include "omr_core/engine/lumerra/symbols.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace page_core {
struct PageImage;
}

// A page's systems: the staves the printed page joins, the detections on each staff and the
// barlines that cut a system into measures.
namespace omr_core::lumerra::systems {

// Barline styles.
inline constexpr uint8_t BARLINE_PLAIN = 0;
inline constexpr uint8_t BARLINE_DOUBLE = 1;
inline constexpr uint8_t BARLINE_FINAL = 2; // also an end repeat
inline constexpr uint8_t BARLINE_DASHED = 5;
inline constexpr uint8_t BARLINE_DOTTED = 6;

// A barline mark scored under this is doubtful: it may be two stems close together or a
// bracket's hook.
inline constexpr float SURE_BARLINE_SCORE = 0.4f;

// One barline of a system.
struct BarlineMark {
    float x = 0.0f;     // page pixels
    float score = 0.0f; // the detection's score; 0 for the system's edges
    uint8_t style = BARLINE_PLAIN;
    bool repeat_start = false;
    bool repeat_end = false;

    bool operator==(const BarlineMark&) const = default;
};

// One system: one or two staves, top to bottom, and its barlines sorted by x. The first mark
// is the system's left edge, the last its right edge; neighbouring marks bound one measure.
// The staves refer into the page's detection list, which must outlive the system.
struct System {
    std::vector<StaffSymbols> staves;
    std::vector<BarlineMark> barlines;

    bool operator==(const System&) const = default;
};

// Gives each detection to the staff it lies on, joins consecutive staves that a group symbol
// or barlines drawn through the gap connect (the gap's pixels are read), and gives each
// system its barlines. `staves` are sorted top to bottom. A page of systems of three or more
// staves (`staves_per_large_system`) is refused with `NoStaff` naming that count; systems of
// different sizes are refused with a plain `NoStaff`; no staves give no systems. The page's
// pixels must hold width x height bytes.
std::expected<std::vector<System>, LumerraError>
group_systems(const page_core::PageImage& page, std::span<const Staff> staves,
              std::span<const Detection> detections);

// The number of staves (3 or more) of a page's systems where the page prints systems larger
// than the reader takes; none otherwise. `runs` are the staves joined into systems, as
// (first staff, count). Such a page is one whose runs hold three staves or more (the most
// frequent such count), whose staves stand joined at their left edges (an opening barline,
// bracket or brace seen in the pixels, across a gap of up to 24 spacings where a staff was
// missed between; a line broken, faint or leaning as scans and photographs show it is
// followed down the gap and joins where most of the gap's rows show it; where staff finding
// cut a staff short on the left, the other staff's edge and the page's leftmost staff edge
// are tried) in runs of three or more, or whose staves repeat in groups of three or more:
// every gap between groups wider by half again than each gap inside them on a page of three
// groups or more, or of two groups of four or more staves whose inner gaps are alike within
// 15 %; two and a half times on other pages of two groups.
std::optional<size_t> staves_per_large_system(const page_core::PageImage& page,
                                              std::span<const Staff> staves,
                                              const std::vector<std::pair<size_t, size_t>>& runs);

// The barlines of one system: its left edge at left - spacing of the first staff, the
// barlines of every staff (close ones merged, an opening barline giving only its repeat
// start; a doubtful barline left out where it stands as a stem at a note head's side or where
// another staff shows no barline there) and its right edge at or beyond right + 0.7 x spacing.
std::vector<BarlineMark> system_barlines(std::span<const StaffSymbols> staves);

// Leaves out of a system's `marks` each plain barline that is a stem running through the whole
// system, from a note beyond one of its outer lines to a beam beyond the other: its column
// shows ink just above the system and just below it (between 0.3 and 0.8 spacings from the
// outer lines, in three quarters of those rows), and a note head detected beyond the outer
// lines has a side within 0.3 spacings of it. A barline ends at the outer lines; ink beyond
// them at a barline (an ending's hook, a flag set close) has no head at its foot. The
// system's edges, repeats and double or final barlines stay.
void drop_stems_through_the_system(const page_core::PageImage& page,
                                   std::span<const StaffSymbols> staves,
                                   std::vector<BarlineMark>& marks);

// Adds to a one-staff system's `marks` (sorted by x, its edges included) the barlines drawn on
// the page that the detections left out: a line of ink at most 0.6 spacings wide from the
// staff's top line to its bottom line, with paper just above and below the staff and beside
// it between the lines (a stem has its head at its side), under no detected symbol but those
// that cross barlines, no barline already within 1.2 spacings, and a note or rest detected
// between it and the barlines on either side. Such a mark is plain and scores 0.3, a doubtful
// barline's score. `marks` stay sorted.
void add_drawn_barlines(const page_core::PageImage& page, const StaffSymbols& staff,
                        std::vector<BarlineMark>& marks);

// Joins into the measure after it each stretch between two barlines of a system (the right
// one not the system's edge) that holds no note or rest on any staff but a clef, key or time
// signature, or nothing at all and is less than 2.5 spacings wide: signs printed before a
// start repeat (a time change, a system's opening signs) make no bar of their own. The left
// mark takes the right one's repeat flags, and its style where its own is plain.
void join_sign_stretches(std::span<const StaffSymbols> staves, std::vector<BarlineMark>& marks);

// Leaves out a system's last stretch where it is a courtesy signature: past the last barline
// found (bound by the system's right edge), holding a clef, key or time signature and no note
// or rest right of those signs, and less than half as wide as the middle one of the system's
// measures (four fifths as wide when it holds no note or rest at all). The signs there belong
// to no bar and change nothing; the next system's own signs take effect where it starts.
void drop_courtesy_stretch(std::span<const StaffSymbols> staves, std::vector<BarlineMark>& marks);

// One detection read as a barline of a staff running from `left` to `right`: a "barLine_"
// class scored at least 0.2, centred within a spacing of the staff, at least 2.3 spacings high.
std::optional<BarlineMark> barline_mark(const Detection& detection, float left, float right,
                                        float spacing);

} // namespace omr_core::lumerra::systems

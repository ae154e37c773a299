#include "omr_core/engine/lumerra/ties/ties.hpp"

#include "omr_core/engine/lumerra/context/readings.hpp"
#include "omr_core/engine/lumerra/ink.hpp"
#include "omr_core/engine/lumerra/notes/note_building.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <tuple>

namespace omr_core::lumerra::ties {
namespace {

constexpr float NOTE_SCORE = 0.5f;
constexpr float ARC_SCORE = 0.15f;  // see tie_candidates
constexpr float START_REACH = 1.5f; // note heights between the arc and the note's centre
constexpr float STOP_REACH = 8.0f;
// Note widths between the arc's end and the note's side: the detector's box of a long tie
// often ends further from its notes than one note width.
constexpr float END_REACH = 1.5f;

// A note of the page: (measure, event).
using NoteAt = std::pair<size_t, size_t>;
// One candidate's join: its start note and its stop note.
using Match = std::pair<NoteAt, NoteAt>;

bool is_tie_note(const Detection& d) {
    return d.class_name.size() >= 5 && d.class_name.starts_with("note_") && !d.grace &&
           d.score >= NOTE_SCORE;
}

// The first region of `regions` on the event's page that matches its region.
bool matches_any(const std::vector<model::SourceRegion>& regions, const ReadEvent& event) {
    for (const model::SourceRegion& region : regions) {
        if (region.page == event.region->page && region_match(region, *event.region)) {
            return true;
        }
    }
    return false;
}

bool is_placed_note(const ReadEvent& event) {
    return !event.is_rest() && event.region.has_value();
}

// Whether `f` can be the note `e` is tied to: the same pitch, or, across a bar line, the same
// step and octave where `f` has no accidental printed: a tied note keeps its alteration into
// the next bar, where the key or the bar's own accidentals would read it otherwise.
bool tied_pitch(const ReadEvent& e, const ReadEvent& f, bool across_bar_line) {
    if (f.pitch == e.pitch) {
        return true;
    }
    return across_bar_line && !f.accidental_printed && f.pitch.step == e.pitch.step &&
           f.pitch.octave == e.pitch.octave;
}

enum class Outcome { Matched, NoMatch, Abandoned };

// The one join a candidate makes, searched over every note of the reading.
Outcome join_of(const PageReading& reading, const std::vector<uint32_t>& lengths,
                const TieCandidate& candidate, bool& unresolved, std::optional<Match>& match) {
    const std::vector<ReadMeasure>& measures = reading.measures;
    for (size_t m = 0; m < measures.size(); ++m) {
        for (size_t i = 0; i < measures[m].events.size(); ++i) {
            const ReadEvent& e = measures[m].events[i];
            if (!is_placed_note(e) || !matches_any(candidate.starts, e)) {
                continue;
            }
            uint32_t end = 0;
            if (__builtin_add_overflow(e.start, e.duration, &end)) {
                unresolved = true;
                return Outcome::Abandoned;
            }
            const bool next_bar = end == lengths[m];
            const size_t follower_measure = next_bar ? m + 1 : m;
            const uint32_t tick = next_bar ? 0 : end;
            if (follower_measure >= measures.size()) {
                continue;
            }
            unresolved = true;
            const std::vector<ReadEvent>& followers = measures[follower_measure].events;
            for (size_t j = 0; j < followers.size(); ++j) {
                const ReadEvent& f = followers[j];
                // Voices are numbered within a staff: a note of another staff's voice with
                // the same number and pitch is no follower.
                if (f.start != tick || f.voice != e.voice || f.staff_number != e.staff_number ||
                    !is_placed_note(f) || !tied_pitch(e, f, next_bar) ||
                    !matches_any(candidate.stops, f)) {
                    continue;
                }
                if (match) {
                    return Outcome::Abandoned;
                }
                match = Match{{m, i}, {follower_measure, j}};
            }
        }
    }
    return match ? Outcome::Matched : Outcome::NoMatch;
}

// The one join of a tie drawn in two halves across a system break: the half that leaves
// `start` (an arc with starts and no stops) and the half that reaches a note at the next
// system's start (stops and no starts). The second note is the first of the next measure and
// lies left of the first and below it on the page, as it does on the next system. None when
// no pair of halves joins, or two pairs join otherwise. Marks in `ends_used` the halves it
// joined `start` with.
std::optional<Match> join_of_halves(const PageReading& reading,
                                    const std::vector<uint32_t>& lengths, const TieCandidate& start,
                                    std::span<const TieCandidate* const> ends,
                                    std::vector<bool>& ends_used) {
    std::optional<Match> joined;
    for (size_t k = 0; k < ends.size(); ++k) {
        const TieCandidate halves{start.starts, ends[k]->stops};
        bool unresolved = false;
        std::optional<Match> match;
        if (join_of(reading, lengths, halves, unresolved, match) != Outcome::Matched) {
            continue;
        }
        const auto& [first, second] = *match;
        const model::SourceRegion& a = *reading.measures[first.first].events[first.second].region;
        const model::SourceRegion& b = *reading.measures[second.first].events[second.second].region;
        if (second.first != first.first + 1 || !(b.x < a.x) || !(b.y > a.y)) {
            continue;
        }
        ends_used[k] = true;
        if (joined && *joined != *match) {
            return std::nullopt;
        }
        joined = match;
    }
    return joined;
}

constexpr float ARC_THICKNESS = 0.3f; // head heights: the thickest stroke taken for an arc
constexpr float ARC_COVER = 0.8f;     // the columns between two heads an arc must span
constexpr float ARC_INK = 0.6f;       // the columns of its span in which it must be seen
constexpr float LINE_COVER = 0.9f;    // a row dark across this much of a window is a line
constexpr float TIE_SPAN = 30.0f;     // head heights: the widest gap a drawn tie is looked for in
constexpr float SAME_HEIGHT = 0.25f;  // head heights: two heads of one staff line or space
// Head heights: the window a half tie at a system's end or start is looked for in, the
// shortest such half beside its head and under (or over) it, and how far from the head it
// may begin.
constexpr float HALF_WINDOW = 6.0f;
constexpr float HALF_LENGTH = 1.5f;
constexpr float SHORT_HALF = 0.6f;
constexpr float HALF_REACH = 0.6f;
constexpr float STAFF_REACH = 3.0f; // head heights: the heads of one staff around a head

// A thin stroke traced column by column: its first and last column, the rows at both, the
// row furthest from the heads, and the columns in which it was seen.
struct Chain {
    int32_t first_x = 0;
    int32_t last_x = 0;
    float first_row = 0.0f;
    float last_row = 0.0f;
    float furthest = 0.0f;
    int32_t seen = 0;

    int32_t span() const { return last_x - first_x + 1; }
    // How far its middle lies beyond both ends, away from the heads (`side` +1 below).
    float bow(int side) const {
        const float ends = side > 0 ? std::max(first_row, last_row) : std::min(first_row, last_row);
        return static_cast<float>(side) * (furthest - ends);
    }
};

// The window searched for an arc: columns x0..x1, rows top..bottom, on one side of heads of
// height `nh`.
struct ArcWindow {
    int32_t x0, x1, top, bottom;
    float nh;
    int side; // +1 below the heads, -1 above
};

// The thin strokes of one column, by their middle row, between rows `top` and `bottom`
// (inclusive). A stroke lying wholly on rows marked in `line_rows` is a staff or ledger line.
void thin_strokes(const page_core::PageImage& page, int32_t x, int32_t top, int32_t bottom,
                  uint8_t ink_below, int32_t thickest, const std::vector<bool>& line_rows,
                  std::vector<float>& out) {
    out.clear();
    const auto ink = [&](int32_t y) {
        return page.pixels[static_cast<size_t>(y) * page.width + static_cast<size_t>(x)] <
               ink_below;
    };
    int32_t y = top;
    while (y <= bottom) {
        if (!ink(y)) {
            ++y;
            continue;
        }
        const int32_t from = y;
        bool on_line_only = true;
        while (y <= bottom && ink(y)) {
            on_line_only = on_line_only && line_rows[static_cast<size_t>(y - top)];
            ++y;
        }
        // A stroke cut by the window's edge may be a head, a stem or a beam running on.
        if (from > top && y <= bottom && y - from <= thickest && !on_line_only) {
            out.push_back(0.5f * static_cast<float>(from + y - 1));
        }
    }
}

// Every longest chain of thin strokes in the window, each stroke within two pixels a column
// of the one before, across gaps of up to half a head height (a stem, a barline, a line).
std::vector<Chain> trace_chains(const page_core::PageImage& page, const ArcWindow& w) {
    std::vector<Chain> all;
    if (!(w.nh >= 4.0f) || w.x1 - w.x0 < 3 || w.x0 < 0 || w.top < 1 ||
        w.x1 >= static_cast<int32_t>(page.width) ||
        w.bottom + 1 >= static_cast<int32_t>(page.height)) {
        return all;
    }
    const int32_t columns = w.x1 - w.x0 + 1;
    const uint8_t ink_below = lumerra::ink_below(page, w.x0, w.x1, w.top, w.bottom);
    std::vector<bool> line_rows(static_cast<size_t>(w.bottom - w.top + 1));
    for (int32_t y = w.top; y <= w.bottom; ++y) {
        int32_t dark = 0;
        for (int32_t x = w.x0; x <= w.x1; ++x) {
            dark += page.pixels[static_cast<size_t>(y) * page.width + static_cast<size_t>(x)] <
                    ink_below;
        }
        line_rows[static_cast<size_t>(y - w.top)] =
            static_cast<float>(dark) >= LINE_COVER * static_cast<float>(columns);
    }
    const auto thickest = std::max(2, static_cast<int32_t>(std::lround(ARC_THICKNESS * w.nh)));
    const int32_t max_gap = std::max(2, static_cast<int32_t>(std::lround(0.5f * w.nh)));
    std::vector<size_t> column_start(static_cast<size_t>(columns) + 1, 0);
    std::vector<float> strokes;
    for (int32_t x = w.x0; x <= w.x1; ++x) {
        thin_strokes(page, x, w.top, w.bottom, ink_below, thickest, line_rows, strokes);
        const size_t here = all.size();
        for (const float row : strokes) {
            Chain chain{x, x, row, row, row, 1};
            for (int32_t back = 1; back <= max_gap && x - back >= w.x0; ++back) {
                const size_t from = column_start[static_cast<size_t>(x - back - w.x0)];
                const size_t to = column_start[static_cast<size_t>(x - back - w.x0) + 1];
                for (size_t k = from; k < to; ++k) {
                    const Chain& prev = all[k];
                    if (std::fabs(prev.last_row - row) <= 2.0f * static_cast<float>(back) &&
                        prev.seen + 1 > chain.seen) {
                        const float further = w.side > 0 ? std::max(prev.furthest, row)
                                                         : std::min(prev.furthest, row);
                        chain = Chain{prev.first_x, x, prev.first_row, row, further, prev.seen + 1};
                    }
                }
            }
            all.push_back(chain);
        }
        column_start[static_cast<size_t>(x - w.x0)] = here;
        column_start[static_cast<size_t>(x - w.x0) + 1] = all.size();
    }
    return all;
}

bool bows(const Chain& c, int side, float nh) {
    return c.bow(side) >= std::max(1.5f, 0.12f * nh);
}

// The rows of a window beside heads centred on row `cy`: from `near` to 2.2 head heights away.
ArcWindow beside(float x0, float x1, float cy, float near, float nh, int side) {
    const float reach = 2.2f * nh;
    return ArcWindow{static_cast<int32_t>(std::ceil(x0)),
                     static_cast<int32_t>(std::floor(x1)),
                     static_cast<int32_t>(std::floor(side > 0 ? cy + near : cy - reach)),
                     static_cast<int32_t>(std::ceil(side > 0 ? cy + reach : cy - near)),
                     nh,
                     side};
}

// True when a thin arc bows from head `a` to head `b` on the side `side`: a chain of thin
// strokes across most of the columns between them, whose middle lies further from the heads
// than its ends.
bool arc_between(const page_core::PageImage& page, const Detection& a, const Detection& b,
                 int side) {
    const float nh = 0.5f * ((a.y2 - a.y1) + (b.y2 - b.y1));
    const float nw = 0.5f * ((a.x2 - a.x1) + (b.x2 - b.x1));
    const float cy = 0.5f * (centre_y(a) + centre_y(b));
    // Far apart, an arc runs from side to side of the heads; close together, from centre to
    // centre over or under them. Between the two, either may be drawn.
    const float gap = b.x1 - a.x2;
    const auto found_in = [&](const ArcWindow& w) {
        const auto columns = static_cast<float>(w.x1 - w.x0 + 1);
        return std::ranges::any_of(trace_chains(page, w), [&](const Chain& c) {
            return static_cast<float>(c.span()) >= ARC_COVER * columns &&
                   static_cast<float>(c.seen) >= ARC_INK * columns && bows(c, side, nh);
        });
    };
    return (gap >= 0.8f * nw &&
            found_in(beside(a.x2 + 0.1f * nw, b.x1 - 0.1f * nw, cy, 0.2f * nh, nh, side))) ||
           (gap < 1.5f * nw && found_in(beside(centre_x(a) + 0.15f * nw, centre_x(b) - 0.15f * nw,
                                               cy, 0.55f * nh, nh, side)));
}

// True when one half of a tie broken by a system's end is drawn beside head `h`: a whole
// small arc leaving it to the right (`leaving`) or reaching it from the left, beginning within
// reach of the head and ending inside the window. The arc starts beside the head, or under
// (over) it when it is short.
bool half_arc(const page_core::PageImage& page, const Detection& h, bool leaving, int side) {
    const float nh = h.y2 - h.y1;
    const float nw = h.x2 - h.x1;
    const float cy = centre_y(h);
    const float reach = HALF_REACH * nh;
    const auto found_in = [&](ArcWindow w, float shortest) {
        // The window ends at the page's edge.
        w.x0 = std::max(w.x0, 0);
        w.x1 = std::min(w.x1, static_cast<int32_t>(page.width) - 1);
        return std::ranges::any_of(trace_chains(page, w), [&](const Chain& c) {
            const bool at_head = leaving ? static_cast<float>(c.first_x - w.x0) <= reach
                                         : static_cast<float>(w.x1 - c.last_x) <= reach;
            const bool ends_inside = leaving ? c.last_x < w.x1 : c.first_x > w.x0;
            return at_head && ends_inside && static_cast<float>(c.span()) >= shortest &&
                   static_cast<float>(c.seen) >= ARC_INK * static_cast<float>(c.span()) &&
                   bows(c, side, nh);
        });
    };
    const float far = HALF_WINDOW * nh;
    if (leaving) {
        return found_in(beside(h.x2 + 0.1f * nw, h.x2 + far, cy, 0.2f * nh, nh, side),
                        HALF_LENGTH * nh) ||
               found_in(beside(centre_x(h), h.x2 + far, cy, 0.55f * nh, nh, side), SHORT_HALF * nh);
    }
    return found_in(beside(h.x1 - far, h.x1 - 0.1f * nw, cy, 0.2f * nh, nh, side),
                    HALF_LENGTH * nh) ||
           found_in(beside(h.x1 - far, centre_x(h), cy, 0.55f * nh, nh, side), SHORT_HALF * nh);
}

} // namespace

std::vector<TieCandidate> tie_candidates(std::span<const Detection> detections,
                                         const context::ContextReadings* readings,
                                         const page_core::PageImage& page, uint64_t page_index) {
    std::vector<const Detection*> notes;
    for (const Detection& d : detections) {
        if (is_tie_note(d)) {
            notes.push_back(&d);
        }
    }
    std::vector<TieCandidate> candidates;
    for (const Detection& arc : detections) {
        if (arc.class_name != "curve" || !(arc.score >= ARC_SCORE)) {
            continue;
        }
        TieCandidate& candidate = candidates.emplace_back();
        const float gx = (arc.x1 + arc.x2) * 0.5f;
        for (const Detection* n : notes) {
            const float nh = n->y2 - n->y1;
            const float nw = n->x2 - n->x1;
            const float ncy = (n->y1 + n->y2) * 0.5f;
            const float ncx = (n->x1 + n->x2) * 0.5f;
            const float above = arc.y1 - ncy;
            const float below = ncy - arc.y2;
            const float u = std::isnan(above) ? below : std::max(above, below);
            const bool start = u <= START_REACH * nh &&
                               std::fabs(arc.x1 - n->x2) <= END_REACH * nw && ncx < gx &&
                               readings != nullptr && readings->token(n->peak_rank).exists();
            const bool stop =
                u <= STOP_REACH * nh && std::fabs(arc.x2 - n->x1) <= END_REACH * nw && gx < ncx;
            if (!start && !stop) {
                continue;
            }
            const std::optional<model::SourceRegion> region =
                notes::source_region(page, *n, page_index);
            if (!region) {
                continue;
            }
            if (start) {
                candidate.starts.push_back(*region);
            }
            if (stop) {
                candidate.stops.push_back(*region);
            }
        }
    }
    return candidates;
}

std::vector<uint32_t> measure_lengths(std::span<const ReadMeasure> measures) {
    model::Attributes running = model::Attributes::defaults();
    std::vector<uint32_t> lengths;
    lengths.reserve(measures.size());
    for (const ReadMeasure& measure : measures) {
        if (measure.change) {
            model::Attributes::apply_change(*measure.change, running);
        }
        lengths.push_back(bar_length(running));
    }
    return lengths;
}

void link_ties(PageReading& reading, std::span<const TieCandidate> candidates) {
    if (candidates.empty()) {
        return;
    }
    const std::vector<uint32_t> lengths = measure_lengths(reading.measures);
    bool unresolved = false;
    std::set<Match> matches;
    // Halves of ties drawn across a system break: arcs that only leave a note, and arcs that
    // only reach one.
    std::vector<const TieCandidate*> leaving;
    std::vector<const TieCandidate*> reaching;
    for (const TieCandidate& candidate : candidates) {
        if (!reading.measures.empty() && candidate.starts.empty() != candidate.stops.empty()) {
            (candidate.stops.empty() ? leaving : reaching).push_back(&candidate);
            continue;
        }
        if (candidate.starts.empty() || candidate.stops.empty() || reading.measures.empty()) {
            unresolved = true;
            continue;
        }
        const bool before = unresolved;
        std::optional<Match> match;
        switch (join_of(reading, lengths, candidate, unresolved, match)) {
        case Outcome::Matched:
            matches.insert(*match);
            unresolved = before;
            break;
        case Outcome::NoMatch:
            unresolved = true;
            break;
        case Outcome::Abandoned:
            break;
        }
    }
    std::vector<bool> reached(reaching.size(), false);
    for (const TieCandidate* half : leaving) {
        if (const std::optional<Match> match =
                join_of_halves(reading, lengths, *half, reaching, reached)) {
            matches.insert(*match);
        } else {
            unresolved = true;
        }
    }
    if (std::ranges::find(reached, false) != reached.end()) {
        unresolved = true; // a half that no other half meets
    }
    std::map<NoteAt, int> starts;
    std::map<NoteAt, int> stops;
    for (const auto& [start, stop] : matches) {
        ++starts[start];
        ++stops[stop];
    }
    for (const auto& [start, stop] : matches) {
        if (starts[start] != 1 || stops[stop] != 1) {
            unresolved = true;
            continue;
        }
        ReadEvent& first = reading.measures[start.first].events[start.second];
        ReadEvent& second = reading.measures[stop.first].events[stop.second];
        if (!first.is_rest()) {
            first.rest_marker = 1;
        }
        if (!second.is_rest()) {
            second.tie_stop = 1;
            // Tied over a bar line without an accidental of its own: the alteration it is
            // tied from holds.
            if (!second.accidental_printed) {
                second.pitch.alter = first.pitch.alter;
            }
        }
    }
    if (unresolved) {
        reading.notes.insert(model::PageNote::fixed(model::PageNote::Kind::TiesAndSlurs));
    }
}

} // namespace omr_core::lumerra::ties

namespace omr_core::lumerra::ties {

std::vector<TieCandidate> drawn_tie_candidates(std::span<const Detection> detections,
                                               const page_core::PageImage& page,
                                               uint64_t page_index) {
    std::vector<const Detection*> heads;
    for (const Detection& d : detections) {
        if (d.class_name.starts_with("note_") && !d.grace) {
            heads.push_back(&d);
        }
    }
    std::ranges::sort(heads, [](const Detection* a, const Detection* b) { return a->x1 < b->x1; });
    const auto same_height = [](const Detection& a, const Detection& b) {
        return std::fabs(centre_y(a) - centre_y(b)) <= SAME_HEIGHT * (a.y2 - a.y1);
    };
    const auto region = [&](const Detection& d) {
        return notes::source_region(page, d, page_index);
    };
    // True when no head of the staff around head i stands within a half tie's reach on its
    // right (or left): so it is the last (first) note of its system.
    const auto alone = [&](size_t i, bool right) {
        const Detection& h = *heads[i];
        const float nh = h.y2 - h.y1;
        const float far = HALF_WINDOW * nh;
        const auto near = [&](const Detection& o) {
            return std::fabs(centre_y(o) - centre_y(h)) <= STAFF_REACH * nh;
        };
        if (right) {
            for (size_t j = i + 1; j < heads.size() && heads[j]->x1 <= h.x2 + far; ++j) {
                if (heads[j]->x1 > centre_x(h) && near(*heads[j])) {
                    return false;
                }
            }
            return true;
        }
        for (size_t j = i; j-- > 0 && heads[j]->x1 >= h.x1 - 2.0f * far;) {
            if (heads[j]->x2 < centre_x(h) && heads[j]->x2 >= h.x1 - far && near(*heads[j])) {
                return false;
            }
        }
        return true;
    };
    std::vector<TieCandidate> candidates;
    std::vector<bool> reached(heads.size(), false); // a head with one to its left
    for (size_t i = 0; i < heads.size(); ++i) {
        const Detection& a = *heads[i];
        const float reach = TIE_SPAN * (a.y2 - a.y1);
        // The next head to the right at the same height, within reach of a tie.
        size_t next = heads.size();
        for (size_t j = i + 1; j < heads.size() && heads[j]->x1 <= a.x2 + reach; ++j) {
            if (heads[j]->x1 > centre_x(a) && same_height(a, *heads[j])) {
                next = j;
                break;
            }
        }
        const std::optional<model::SourceRegion> start = region(a);
        if (!start) {
            continue;
        }
        if (next == heads.size()) {
            // The last head at its height: perhaps a tie leaves it for the next system.
            if (alone(i, true) && (half_arc(page, a, true, 1) || half_arc(page, a, true, -1))) {
                candidates.push_back(TieCandidate{{*start}, {}});
            }
            continue;
        }
        reached[next] = true;
        const Detection& b = *heads[next];
        const std::optional<model::SourceRegion> stop = region(b);
        if (stop && (arc_between(page, a, b, 1) || arc_between(page, a, b, -1))) {
            candidates.push_back(TieCandidate{{*start}, {*stop}});
        }
    }
    // The first head at its height: perhaps a tie reaches it from the last system.
    for (size_t i = 0; i < heads.size(); ++i) {
        const Detection& b = *heads[i];
        if (reached[i] || !alone(i, false) ||
            !(half_arc(page, b, false, 1) || half_arc(page, b, false, -1))) {
            continue;
        }
        if (const std::optional<model::SourceRegion> stop = region(b)) {
            candidates.push_back(TieCandidate{{}, {*stop}});
        }
    }
    return candidates;
}

} // namespace omr_core::lumerra::ties

#include "omr_core/engine/lumerra/ties/ties.hpp"

#include "omr_core/engine/lumerra/context/readings.hpp"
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
                    !is_placed_note(f) || f.pitch != e.pitch || !matches_any(candidate.stops, f)) {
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
        }
    }
    if (unresolved) {
        reading.notes.insert(model::PageNote::fixed(model::PageNote::Kind::TiesAndSlurs));
    }
}

} // namespace omr_core::lumerra::ties

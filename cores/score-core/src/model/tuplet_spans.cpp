/*
 * Works out which tuplets are drawn over a bar. Spans closed by written tuplet marks are collected
 * first, and notes under them are then kept out of the search for implied ones. The remaining
 * notes that carry or suggest a ratio are grouped by staff and voice and cut into gapless runs.
 * Both kinds are finally merged into one sorted list, in which the end of a span is the start time
 * of its last note.
 */
#include "score_core/model/measure.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace score_core::model {
namespace {

// (actual, normal): two ratios are equal when both counts are, presence included.
using Ratio = std::pair<std::optional<uint16_t>, std::optional<uint16_t>>;

// Holds what the start mark supplied until the matching stop turns it into a span.
struct OpenTuplet {
    std::optional<uint16_t> actual;
    std::optional<uint16_t> normal;
    uint32_t start = 0;
    TupletMark mark;
};

// Points into the events of the bar, which must stay in place while the runs are built.
struct Candidate {
    const Event* event = nullptr;
    Ratio ratio;
};

// The mark drawn over a tuplet that no tuplet element encloses.
TupletMark implied_mark(const Ratio& ratio) {
    TupletMark mark;
    mark.type = TupletType::Start;
    mark.number = 1;
    mark.bracket = true;
    mark.placement = Placement::Above;
    mark.show_number = ShowNumber::Actual;
    mark.tuplet_actual = ratio.first;
    mark.tuplet_normal = ratio.second;
    return mark;
}

// The tuplets opened and closed by the tuplet marks of the notes, in the order in which
// they were closed.
std::vector<TupletSpan> explicit_spans(const Measure& bar) {
    using Key = std::tuple<uint8_t, uint16_t, uint8_t>; // staff, voice, number
    std::map<Key, OpenTuplet> open;
    std::vector<TupletSpan> spans;
    for (const Event& event : bar.events) {
        const auto found = bar.markings.find(event.stable_note_id);
        if (found == bar.markings.end()) {
            continue;
        }
        const Notations& record = found->second;
        for (const TupletMark& mark : record.tuplet_marks) {
            // The number is part of the key so that nested tuplets of one voice stay apart.
            const Key key{event.staff, event.voice, mark.number};
            if (mark.type == TupletType::Start) {
                // Counts on the mark take precedence over those of the note. A second start under
                // the same key replaces the first, which then yields no span.
                open[key] = OpenTuplet{
                    mark.tuplet_actual ? mark.tuplet_actual : record.actual_notes,
                    mark.tuplet_normal ? mark.tuplet_normal : record.normal_notes,
                    event.start,
                    mark,
                };
                continue;
            }
            const auto opened = open.find(key);
            // A stop without an open start is ignored.
            if (opened == open.end()) {
                continue;
            }
            // Copied because the erase below destroys the map entry.
            const OpenTuplet tuplet = opened->second;
            open.erase(opened);
            // Events are taken in stored order, not sorted by time, so a stop may lie before its
            // start; such a pair is dropped.
            if (event.start >= tuplet.start) {
                spans.push_back(TupletSpan{tuplet.actual, tuplet.normal, tuplet.start, event.start,
                                           tuplet.mark, event.voice, event.staff});
            }
        }
    }
    // Tuplets still open at the end of the bar are left out.
    return spans;
}

// Whether the event may belong to an implied tuplet, and under which ratio.
std::optional<Ratio> candidate_ratio(const Measure& bar, const Event& event) {
    if (const Notations* record = bar.notations_of(event.stable_note_id, event.duration)) {
        // Notes with tuplet marks belong to explicit_spans, and a tremolo never counts as an
        // implied tuplet.
        if (record->tremolo || !record->tuplet_marks.empty()) {
            return std::nullopt;
        }
        // A written ratio is used before anything is derived, but only with both counts present
        // and not zero.
        if (record->actual_notes && record->normal_notes && *record->actual_notes != 0 &&
            *record->normal_notes != 0) {
            return Ratio{record->actual_notes, record->normal_notes};
        }
        // A written type without a usable ratio is taken at its word, so the duration is not used
        // to guess a tuplet.
        if (record->written_type) {
            return std::nullopt;
        }
    }
    // The duration suggests a ratio only if it fits no plain or dotted value.
    const auto value = NoteValue::from_tuplet_duration(event.duration, bar.attributes.divisions);
    if (!value || !value->tuplet) {
        return std::nullopt;
    }
    return Ratio{uint16_t{value->tuplet->actual}, uint16_t{value->tuplet->normal}};
}

// Both ends are inclusive, because the end is the time at which the last note starts.
bool inside_explicit_span(const std::vector<TupletSpan>& spans, const Event& event) {
    return std::any_of(spans.begin(), spans.end(), [&event](const TupletSpan& span) {
        return span.staff == event.staff && span.voice == event.voice &&
               span.start <= event.start && event.start <= span.end;
    });
}

// Runs of candidates of one staff and voice that follow each other without a gap under
// one ratio, each at most as long as its actual count.
void implied_spans_of_group(std::vector<Candidate> group, std::vector<TupletSpan>& spans) {
    std::stable_sort(group.begin(), group.end(), [](const Candidate& a, const Candidate& b) {
        return a.event->start < b.event->start;
    });
    std::vector<const Candidate*> run;
    const auto close_run = [&run, &spans] {
        // A single note is not enough for a bracket, so a lone candidate is dropped.
        if (run.size() >= 2) {
            const Event& first = *run.front()->event;
            const Event& last = *run.back()->event;
            const Ratio& ratio = run.front()->ratio;
            spans.push_back(TupletSpan{ratio.first, ratio.second, first.start, last.start,
                                       implied_mark(ratio), first.voice, first.staff});
        }
        run.clear();
    };
    std::optional<uint32_t> previous_start;
    for (const Candidate& candidate : group) {
        const uint32_t start = candidate.event->start;
        // The optional starts out empty, so a first note at time 0 is not mistaken for a repeat.
        if (previous_start == start) {
            continue; // a chord counts once
        }
        previous_start = start;
        if (!run.empty()) {
            // The next note must start exactly where the last one ends, so a rest or a plain note
            // in between breaks the run.
            const bool joins =
                candidate.ratio == run.front()->ratio && start == run.back()->event->end();
            if (!joins) {
                close_run();
            }
        }
        run.push_back(&candidate);
        const std::optional<uint16_t> actual = run.front()->ratio.first;
        // A full run closes at once, which splits longer chains. Six notes of length 2 from time 0
        // under 3 to 2 give one span from 0 to 4 and another from 6 to 10.
        if (actual && run.size() >= *actual) {
            close_run();
        }
    }
    // The last run may still be short of its actual count and is kept if it has two notes or more.
    close_run();
}

} // namespace

std::vector<TupletSpan> Measure::tuplet_spans() const {
    std::vector<TupletSpan> spans = explicit_spans(*this);

    std::map<std::pair<uint8_t, uint16_t>, std::vector<Candidate>> groups; // staff, voice
    for (const Event& event : events) {
        const auto ratio = candidate_ratio(*this, event);
        if (!ratio || inside_explicit_span(spans, event)) {
            continue;
        }
        groups[{event.staff, event.voice}].push_back(Candidate{&event, *ratio});
    }
    // Implied spans are collected apart and appended after the explicit ones.
    std::vector<TupletSpan> implied;
    for (auto& [key, group] : groups) {
        implied_spans_of_group(std::move(group), implied);
    }
    spans.insert(spans.end(), implied.begin(), implied.end());

    // Voice is not part of the sort key, so spans equal in the other fields keep their order,
    // explicit before implied.
    std::stable_sort(spans.begin(), spans.end(), [](const TupletSpan& a, const TupletSpan& b) {
        return std::tie(a.staff, a.start, a.end, a.mark.number) <
               std::tie(b.staff, b.start, b.end, b.mark.number);
    });
    return spans;
}

} // namespace score_core::model

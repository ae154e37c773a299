/*
 * Measures how well read events fill their bars, in ticks, and uses that to judge measures, meters
 * and confidences. A staff's misfit is built from its last end and, with several voices, from each
 * voice's own coverage; staves add up to a measure, and a measure fits only at exactly 0.
 * Functions that walk several measures carry running attributes from the defaults onwards, so they
 * need the measures in order from the start of a reading.
 */
#include "omr_core/engine/lumerra/meter/fit_checks.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace omr_core::lumerra::meter {
namespace {

using base_core::saturating_add;

// Subtracts the smaller from the larger, since an unsigned difference would otherwise wrap.
uint32_t distance(uint32_t a, uint32_t b) noexcept {
    return a > b ? a - b : b - a;
}

// What one voice adds to a staff's misfit: its overrun past the bar line and how far the
// union of its events falls short of (or beyond) the bar.
uint32_t voice_misfit(std::vector<std::pair<uint32_t, uint32_t>>& intervals, uint32_t bar) {
    // The sweep below needs the intervals by start, so that time shared by overlapping events is
    // counted once. With a bar of 960 and events 0-480, 240-720 and 960-1200, it covers 480 + 240
    // + 240 = 960. The union alone would look perfect, but the end at 1200 adds an overrun of 240.
    std::sort(intervals.begin(), intervals.end());
    uint64_t covered = 0;
    uint32_t reach = 0;
    uint32_t voice_end = 0;
    for (const auto& [start, end] : intervals) {
        if (end > reach) {
            covered += end - std::max(start, reach);
            reach = end;
        }
        voice_end = std::max(voice_end, end);
    }
    // The union lies inside [0, 2^32 - 1), so it fits 32 bits.
    const uint32_t overrun = voice_end > bar ? voice_end - bar : 0;
    return saturating_add(overrun, distance(static_cast<uint32_t>(covered), bar));
}

} // namespace

uint32_t staff_misfit(const ReadMeasure& measure, uint32_t bar, uint8_t staff) {
    std::map<uint16_t, std::vector<std::pair<uint32_t, uint32_t>>> voices;
    uint32_t last_end = 0;
    bool any = false;
    for (const ReadEvent& event : measure.events) {
        if (event.staff_number != staff) {
            continue;
        }
        any = true;
        last_end = std::max(last_end, event.end());
        voices[event.voice].emplace_back(event.start, event.end());
    }
    // A staff without events lacks the whole bar, so it costs as much as the bar is long.
    if (!any) {
        return bar;
    }
    uint32_t misfit = distance(bar, last_end);
    // A single voice is judged by its last end alone, so gaps inside it cost nothing. With more
    // voices, a full one would hide a short one: in a bar of 1920, a second voice covering only
    // 0-960 leaves the last end at 1920 but adds 960 here.
    if (voices.size() < 2) {
        return misfit;
    }
    for (auto& [voice, intervals] : voices) {
        misfit = saturating_add(misfit, voice_misfit(intervals, bar));
    }
    return misfit;
}

uint32_t measure_misfit(const ReadMeasure& measure, uint32_t bar, uint8_t staff_count) {
    uint32_t sum = 0;
    for (uint8_t staff = 1; staff <= staff_count; ++staff) {
        // Saturating, so that a huge sum cannot wrap round to 0 and pass for a fit.
        sum = saturating_add(sum, staff_misfit(measure, bar, staff));
    }
    return sum;
}

std::vector<bool> misfit_flags(std::span<const ReadMeasure> measures) {
    model::Attributes running = model::Attributes::defaults();
    std::vector<bool> misfits;
    misfits.reserve(measures.size());
    for (const ReadMeasure& measure : measures) {
        // A change applies to its own measure, so it is taken over before the bar length is worked
        // out.
        if (measure.change) {
            model::Attributes::apply_change(*measure.change, running);
        }
        misfits.push_back(measure_misfit(measure, bar_length(running),
                                         model::Measure::staff_count(running)) != 0);
    }
    return misfits;
}

uint64_t count_misfit_measures(std::span<const ReadMeasure> measures) {
    return static_cast<uint64_t>(std::ranges::count(misfit_flags(measures), true));
}

// True only when the first meter clearly wins over at most eight measures; swapping the arguments
// does not simply negate the answer, as both orders can be false.
bool meter_fits_better(std::span<const ReadMeasure> measures, model::TimeSignature first,
                       model::TimeSignature second) {
    const uint32_t f = bar_length(first.beats, first.beat_type);
    const uint32_t g = bar_length(second.beats, second.beat_type);
    model::Attributes running = model::Attributes::defaults();
    uint32_t looked = 0;
    uint32_t fits_f = 0;
    uint32_t fits_g = 0;
    for (const ReadMeasure& measure : measures.first(std::min<size_t>(measures.size(), 8))) {
        if (measure.change) {
            // Measures from a printed time signature on say nothing about the meter before it. If
            // the first measure prints one, nothing is counted and the result is false.
            if (measure.change->time) {
                break;
            }
            model::Attributes::apply_change(*measure.change, running);
        }
        bool recorded = false;
        bool ends_f = false;
        bool ends_g = false;
        const uint8_t staff_count = model::Measure::staff_count(running);
        for (uint8_t staff = 1; staff <= staff_count; ++staff) {
            bool has_note = false;
            uint32_t staff_end = 0;
            for (const ReadEvent& event : measure.events) {
                if (event.staff_number == staff) {
                    has_note = has_note || !event.is_rest();
                    staff_end = std::max(staff_end, event.end());
                }
            }
            // Staves with rests alone are left out, since a measure rest gets its length from the
            // meter assumed. One staff with a note ending on the bar line is enough for the
            // measure to fit.
            if (has_note) {
                recorded = true;
                ends_f = ends_f || staff_end == f;
                ends_g = ends_g || staff_end == g;
            }
        }
        if (recorded) {
            ++looked;
            fits_f += ends_f ? 1 : 0;
            fits_g += ends_g ? 1 : 0;
        }
    }
    // Of 7 measures looked at, 4 fits against 2 pass, as 4 >= 3 and 8 >= 7; 3 fits against 2 fail,
    // as 6 < 7.
    return fits_f > fits_g && fits_f >= 3 && 2 * fits_f >= looked;
}

// Expects the events of one staff, because voices are grouped by number alone. A bar of 0 is
// turned away, or events of no length would count as complete.
void raise_complete_voices(std::vector<ReadEvent>& events, uint32_t bar) {
    if (events.empty() || bar == 0) {
        return;
    }
    if (events.size() == 1 && events[0].is_rest() && events[0].start == 0 &&
        events[0].duration == bar) {
        // fmax takes 0.75 over a NaN confidence.
        events[0].confidence = std::fmax(events[0].confidence, 0.75f);
        events[0].reason = 3;
        return;
    }
    std::map<uint16_t, uint32_t> voice_ends;
    for (const ReadEvent& event : events) {
        uint32_t& end = voice_ends[event.voice];
        end = std::max(end, event.end());
    }
    // One voice ending short of or past the bar line leaves all events as they are; gaps before
    // the end are not looked at.
    if (!std::ranges::all_of(voice_ends,
                             [bar](const auto& entry) { return entry.second == bar; })) {
        return;
    }
    for (ReadEvent& event : events) {
        // Reason 0, an uncertain staff position, is kept, since filling the bar does not prove a
        // pitch. Events below 0.45 stay faint as well.
        if (event.reason != 0 && event.confidence >= 0.45f) {
            event.confidence = std::max(event.confidence, 0.65f);
            event.reason = 3;
        }
    }
}

// Start, duration and voice are not compared, so one printed symbol is recognised even where two
// readings time it differently. An event without a region matches nothing.
bool same_event(const ReadEvent& a, const ReadEvent& b) noexcept {
    if (a.staff_number != b.staff_number || a.is_rest() != b.is_rest()) {
        return false;
    }
    if (!a.is_rest() &&
        (a.rest_marker != b.rest_marker || a.tie_stop != b.tie_stop || a.pitch != b.pitch)) {
        return false;
    }
    return a.region && b.region && a.region->page == b.region->page &&
           region_match(*a.region, *b.region);
}

} // namespace omr_core::lumerra::meter

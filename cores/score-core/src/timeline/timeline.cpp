/*
 * Converts between ticks and seconds by walking the tempo changes, and finds the tempo or bar in
 * force at a tick. Between two changes the tempo is constant, so both conversions add up one
 * segment after another, starting from the default tempo at tick 0. The lookups use a binary
 * search, so tempo_changes and bar_spans must be sorted by tick.
 */
#include "score_core/timeline/timeline.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <cmath>

namespace score_core::timeline {
namespace {

// Ticks between two changes; none when they come out of order.
uint64_t ticks_between(uint64_t from, uint64_t to) {
    return to >= from ? to - from : 0;
}

} // namespace

double Timeline::seconds_at_tick(uint64_t tick) const {
    if (ticks_per_quarter == 0) {
        return 0.0;
    }
    // Tempo is microseconds per quarter, so a segment lasts tempo * ticks / (ticks_per_quarter *
    // 1000000). With 480 ticks per quarter, 960 ticks at 500000 give 1.0 second.
    const double ticks_per_second_scale = static_cast<double>(ticks_per_quarter) * 1000000.0;
    double seconds = 0.0;
    uint64_t previous = 0;
    double tempo = DEFAULT_MICROSECONDS_PER_QUARTER;
    for (const TempoChange& change : tempo_changes) {
        if (change.tick > tick) {
            continue;
        }
        seconds += tempo * static_cast<double>(ticks_between(previous, change.tick)) /
                   ticks_per_second_scale;
        tempo = change.microseconds_per_quarter;
        previous = change.tick;
    }
    return seconds +
           tempo * static_cast<double>(ticks_between(previous, tick)) / ticks_per_second_scale;
}

uint64_t Timeline::tick_at_seconds(double seconds) const {
    if (!std::isfinite(seconds) || seconds <= 0.0) {
        return 0;
    }
    // Without a resolution, time cannot be turned into ticks: a positive time goes to the last
    // tempo change, capped at end_tick, or to 0 when there is none.
    if (ticks_per_quarter == 0) {
        return tempo_changes.empty() ? 0 : std::min(tempo_changes.back().tick, end_tick);
    }
    const double scale = static_cast<double>(ticks_per_quarter) * 1000000.0;
    uint64_t previous = 0;
    double elapsed = 0.0;
    double tempo = DEFAULT_MICROSECONDS_PER_QUARTER;
    for (const TempoChange& change : tempo_changes) {
        const double ticks = static_cast<double>(ticks_between(previous, change.tick));
        const double segment = tempo * ticks / scale;
        // Two changes on the same tick make a segment of zero length; skipping it keeps the
        // division below from dividing by zero.
        if (segment > 0.0 && seconds < elapsed + segment) {
            return base_core::saturating_add(
                previous, base_core::round_to_u64((seconds - elapsed) / segment * ticks));
        }
        elapsed += segment;
        tempo = change.microseconds_per_quarter;
        previous = change.tick;
    }
    // A tempo of zero would divide by zero, so it counts as one microsecond.
    const double divisor = tempo == 0.0 ? 1.0 : tempo;
    const double remaining = std::max(seconds - elapsed, 0.0);
    const uint64_t tick = base_core::saturating_add(
        previous, base_core::round_to_u64(static_cast<double>(ticks_per_quarter) * remaining *
                                          1000000.0 / divisor));
    return std::min(tick, end_tick);
}

uint32_t Timeline::tempo_at_tick(uint64_t tick) const {
    // The change before the first later one is in force; of several on one tick the last wins.
    const auto after = std::upper_bound(
        tempo_changes.begin(), tempo_changes.end(), tick,
        [](uint64_t value, const TempoChange& change) { return value < change.tick; });
    return after == tempo_changes.begin() ? DEFAULT_MICROSECONDS_PER_QUARTER
                                          : std::prev(after)->microseconds_per_quarter;
}

const BarSpan* Timeline::measure_at_tick(uint64_t tick) const {
    const auto after = std::upper_bound(
        bar_spans.begin(), bar_spans.end(), tick,
        [](uint64_t value, const BarSpan& span) { return value < span.start_tick; });
    if (after == bar_spans.begin()) {
        return nullptr;
    }
    const BarSpan& span = *std::prev(after);
    // Spans are half open: with bars 0 to 4 and 4 to 8, tick 4 belongs to the second. A tick in a
    // gap or past the last bar gives null.
    return tick < span.end_tick ? &span : nullptr;
}

double Timeline::duration_seconds() const {
    return seconds_at_tick(end_tick);
}

bool Timeline::is_silent() const {
    return std::none_of(tracks.begin(), tracks.end(), [](const TimelineTrack& track) {
        return std::any_of(track.lanes.begin(), track.lanes.end(),
                           [](const TimelineVoice& lane) { return !lane.notes.empty(); });
    });
}

} // namespace score_core::timeline

#pragma once

#include "score_core/model/measure.hpp"
#include "score_core/model/notice.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A score in the form in which it is heard: the played bars laid end to end on a grid of
// ticks, the tempo map, and per part the notes of each staff with their ticks, sounding keys
// and MIDI channels. Ticks count the timeline's resolution from the start of the first
// played bar. A timeline is built whole by `compile` and only read afterwards.
namespace score_core::timeline {

// The tempo before the first change, and of a timeline without changes: 120 quarters a minute.
inline constexpr uint32_t DEFAULT_MICROSECONDS_PER_QUARTER = 500000;
// The largest resolution and the largest tempo value a timeline holds.
inline constexpr uint32_t MAX_TICKS_PER_QUARTER = 32767;
inline constexpr uint32_t MAX_MICROSECONDS_PER_QUARTER = 16777215;

struct TempoChange {
    uint64_t tick = 0;
    uint32_t microseconds_per_quarter = DEFAULT_MICROSECONDS_PER_QUARTER; // 1..=16777215

    bool operator==(const TempoChange&) const = default;
};

// A played bar length in quarter notes: numerator / denominator.
struct BarLength {
    uint64_t numerator = 0;
    uint64_t denominator = 1;

    bool operator==(const BarLength&) const = default;
};

// One sounding note.
struct TimedNote {
    std::optional<model::SourceRegion> source_region;
    uint64_t note_id = 0;
    uint64_t start_tick = 0;
    uint64_t end_tick = 0;      // greater than the start
    uint64_t measure_index = 0; // the note's bar in its part
    uint64_t bar_position = 0;  // the note's played bar: its index among the bar spans
    uint16_t voice = 1;
    bool tie_start = false; // after the tie merge: that of the last note of its chain
    bool tie_stop = false;
    uint8_t staff = 1;
    uint8_t key = 60;     // sounding key: the written key with the bar's transposition
    uint8_t velocity = 0; // as stored; 0 means none was given

    bool operator==(const TimedNote&) const = default;
};

// One bar laid out on the tick grid. Number text, source page and meter are those of the
// first part's bar.
struct BarSpan {
    std::optional<uint64_t> source_page;
    std::string number_text;
    uint64_t bar_position = 0; // index of this span in its list
    uint64_t measure_index = 0;
    uint64_t start_tick = 0;
    uint64_t end_tick = 0; // the next span's start
    BarLength length;
    uint8_t beats = 4;
    uint8_t beat_type = 4;

    bool operator==(const BarSpan&) const = default;
};

// The notes of one staff of a part, with the staff's MIDI channel.
struct TimelineVoice {
    std::vector<TimedNote> notes; // by start tick, then voice, key and end tick
    uint8_t channel = 0;          // 0..=15, never 9
    uint8_t staff = 1;

    bool operator==(const TimelineVoice&) const = default;
};

// One part: one lane per staff that holds at least one note, in staff order.
struct TimelineTrack {
    std::string part_id;
    std::string part_name;
    std::vector<TimelineVoice> lanes;
    uint8_t program = 0; // 0..=127

    bool operator==(const TimelineTrack&) const = default;
};

struct Timeline {
    uint32_t ticks_per_quarter = 480;        // 1..=32767
    std::vector<TempoChange> tempo_changes;  // ascending, unique ticks, no repeated tempo
    std::vector<TimelineTrack> tracks;       // one per part, in part order
    std::vector<BarSpan> bar_spans;          // one per played bar, in played order
    std::vector<model::ScoreNotice> notices; // the score's own, then those of compiling
    uint64_t meter_changes = 0;              // bars of the first part whose meter changes
    uint64_t end_tick = 0;                   // end of the last played bar
    model::TimeSignature opening_meter;      // of the first part's first bar, else 4/4

    // Seconds from tick 0 to `tick` under the tempo map.
    double seconds_at_tick(uint64_t tick) const;
    // The tick reached after `seconds`, at most the end tick; 0 for a time that is not
    // finite and positive.
    uint64_t tick_at_seconds(double seconds) const;
    // Microseconds per quarter in force at `tick`.
    uint32_t tempo_at_tick(uint64_t tick) const;
    // The played bar that holds `tick`, or null past the end or without bars.
    const BarSpan* measure_at_tick(uint64_t tick) const;
    double duration_seconds() const;
    // True when no lane of any track holds a note.
    bool is_silent() const;

    bool operator==(const Timeline&) const = default;
};

} // namespace score_core::timeline

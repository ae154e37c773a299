/*
 * Turns written bars into a playback timeline counted in ticks. compile() gathers notices, unrolls
 * the first part's repeats into a list of bar indexes, and measures each shared bar once.
 * lay_out() then sets the played bars end to end and collects the tempo map, and build_track()
 * places every part's notes on those same spans, which keeps the parts in step. Bars past the end
 * of the shortest part are not played. bar_spans() runs the same layout over the bars as written,
 * without repeats or tempo.
 */
#include "score_core/timeline/compile.hpp"

#include "score_core/model/score.hpp"
#include "score_core/timeline/metronome.hpp"
#include "score_core/timeline/repeats.hpp"
#include "score_core/timeline/ties.hpp"
#include "score_core/validate/measures.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <tuple>

namespace score_core::timeline {
namespace {

// Holds products that could pass 64 bits. __extension__ keeps pedantic builds from warning about
// the non-standard type.
__extension__ typedef unsigned __int128 u128;

using model::Measure;
using model::Part;
using model::ScoreNotice;
using model::ScoreNoticeKind;

constexpr float DEFAULT_TEMPO = 120.0f;
constexpr float MIN_TEMPO = 10.0f;
constexpr float MAX_TEMPO = 400.0f;
constexpr uint8_t LAST_CHANNEL = 15;
constexpr uint8_t PERCUSSION_CHANNEL = 9;
constexpr uint8_t CHANNEL_COUNT = 16;

// At least 1, since a resolution of zero would put every note at tick 0. Both public entry points
// that take a score pass through here before any tick is computed.
uint32_t clamp_resolution(uint32_t asked) {
    return std::clamp<uint32_t>(asked, 1, MAX_TICKS_PER_QUARTER);
}

// Zero counts as 1 because the result is used as a divisor.
uint64_t divisions_of(const Measure& bar) {
    return bar.attributes.divisions == 0 ? 1 : bar.attributes.divisions;
}

// A position in a bar's divisions on the tick grid, rounded half up. The value is at most
// 2^32 - 1 and the resolution at most 2^32 - 1, so the product fits.
uint64_t to_ticks(uint64_t value, uint64_t ticks_per_quarter, uint64_t divisions) {
    // With 480 ticks per quarter and 7 divisions, position 1 gives (480 + 3) / 7 = 69, the nearest
    // tick to 68.57.
    return (value * ticks_per_quarter + divisions / 2) / divisions;
}

// A bar's length in ticks, from a fraction of quarters: 7/2 at 480 gives (3360 + 1) / 2 = 1680.
// The 128-bit product cannot overflow, and a result too large for 64 bits becomes the largest
// value instead of wrapping.
uint64_t span_ticks(const BarLength& length, uint64_t ticks_per_quarter) {
    const u128 ticks = (u128{length.numerator} * ticks_per_quarter + length.denominator / 2) /
                       (length.denominator == 0 ? 1 : length.denominator);
    return ticks > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                        : static_cast<uint64_t>(ticks);
}

// The smallest bar count of all parts, so an index below it is valid in each of them. Without
// parts the starting maximum would remain, hence the zero.
size_t shared_bar_count(const std::vector<Part>& parts) {
    size_t n = std::numeric_limits<size_t>::max();
    for (const Part& part : parts) {
        n = std::min(n, part.bars.size());
    }
    return parts.empty() ? 0 : n;
}

// position counts bars as played and measure_index bars as written, so a bar played twice has two
// positions and one index. Page, number and meter are those of the first part.
BarSpan make_span(const Measure& first_part_bar, uint64_t position, uint64_t measure_index,
                  uint64_t start, uint64_t end, const BarLength& length) {
    BarSpan span;
    span.source_page = first_part_bar.source_page;
    span.number_text = first_part_bar.number_text;
    span.bar_position = position;
    span.measure_index = measure_index;
    span.start_tick = start;
    span.end_tick = end;
    span.length = length;
    span.beats = first_part_bar.attributes.beats;
    span.beat_type = first_part_bar.attributes.beat_type;
    return span;
}

// The tempo a direction sets, in quarters a minute, if any.
std::optional<float> direction_tempo(const model::TempoDirection& direction) {
    // A tempo given for playback wins over the printed metronome mark, which has to be worked out
    // from its text.
    if (direction.sound_tempo) {
        return direction.sound_tempo;
    }
    if (direction.metronome) {
        return metronome_bpm(direction.metronome->beat_unit_text,
                             direction.metronome->beat_unit_dots,
                             direction.metronome->per_minute_text);
    }
    return std::nullopt;
}

// Where a direction takes effect, in its bar's divisions: its position moved by the offset
// that playback follows, kept within 0..=2^32 - 1.
uint32_t direction_position(const model::TempoDirection& direction) {
    int64_t offset = 0;
    // A sound offset decides alone. The direction's own offset moves playback only when it is
    // marked as applying to sound; otherwise it is ignored.
    if (direction.sound_offset) {
        offset = *direction.sound_offset;
    } else if (direction.offset_sound) {
        offset = direction.offset;
    }
    // Added in signed 64 bits so that a negative offset cannot wrap: position 2 with offset -4 is
    // -2, which becomes 0.
    const int64_t position = int64_t{direction.position} + offset;
    return static_cast<uint32_t>(
        std::clamp<int64_t>(position, 0, std::numeric_limits<uint32_t>::max()));
}

uint32_t microseconds_per_quarter(float tempo) {
    // The finite test is needed because std::clamp lets NaN through. A tempo of 120 gives 60000000
    // / 120 = 500000 microseconds before the final clamp.
    const float bounded =
        std::isfinite(tempo) ? std::clamp(tempo, MIN_TEMPO, MAX_TEMPO) : DEFAULT_TEMPO;
    const float microseconds = 60000000.0f / bounded;
    const uint32_t rounded = base_core::round_to_u32(static_cast<double>(microseconds));
    return std::clamp<uint32_t>(rounded, 1, MAX_MICROSECONDS_PER_QUARTER);
}

// Appends a tempo change: one at the same tick as the last replaces it, and one that keeps
// the tempo in force is dropped.
void append_tempo(std::vector<TempoChange>& changes, uint64_t tick, uint32_t microseconds) {
    // Replacing comes before comparing, so the new tempo is measured against the one in force
    // before this tick. After 500000 at 0 and 400000 at 480, adding 500000 at 480 removes the
    // second entry and adds nothing. Ticks must not decrease from call to call.
    if (!changes.empty() && changes.back().tick == tick) {
        changes.pop_back();
    }
    if (!changes.empty() && changes.back().microseconds_per_quarter == microseconds) {
        return;
    }
    changes.push_back(TempoChange{tick, microseconds});
}

// The tempo marks and directions of bar `m` of all parts, by tick offset from the bar's
// start; at one offset the first part wins, and within a part the later direction.
std::map<uint64_t, float> bar_tempo_events(const std::vector<Part>& parts, uint64_t m,
                                           uint64_t ticks_per_quarter) {
    // The map hands its offsets out in rising order, which append_tempo() relies on.
    std::map<uint64_t, float> events;
    // Parts are taken from last to first so that the first part writes last and its tempo stays.
    for (size_t i = parts.size(); i-- > 0;) {
        if (m >= parts[i].bars.size()) {
            continue;
        }
        const Measure& bar = parts[i].bars[m];
        if (bar.tempo_mark) {
            // Written before the directions, so a direction at the start of the bar overrides the
            // mark.
            events[0] = *bar.tempo_mark;
        }
        const uint64_t divisions = divisions_of(bar);
        for (const model::TempoDirection& direction : bar.tempo_directions) {
            if (const std::optional<float> tempo = direction_tempo(direction)) {
                // Converted with this part's own divisions, so directions of parts that divide the
                // quarter differently still meet at the same tick.
                events[to_ticks(direction_position(direction), ticks_per_quarter, divisions)] =
                    *tempo;
            }
        }
    }
    return events;
}

// Lays the bars of `sequence` end to end from tick 0; with `tempo_changes` given, also
// gathers their tempo map. Returns the end tick.
uint64_t lay_out(const std::vector<Part>& parts, std::span<const uint64_t> sequence,
                 std::span<const BarLength> lengths, uint32_t ticks_per_quarter,
                 std::vector<BarSpan>& spans, std::vector<TempoChange>* tempo_changes) {
    // At least one part is required. The sequence may name a bar more than once or out of order.
    const std::vector<Measure>& first_bars = parts.front().bars;
    spans.reserve(sequence.size());
    uint64_t tick = 0;
    for (size_t p = 0; p < sequence.size(); ++p) {
        const uint64_t m = sequence[p];
        const BarLength length = m < lengths.size() ? lengths[m] : BarLength{0, 1};
        const uint64_t start = tick;
        // Each bar is rounded to whole ticks by itself and starts exactly where the one before it
        // ended, so there are no gaps or overlaps.
        const uint64_t end =
            base_core::saturating_add(start, span_ticks(length, ticks_per_quarter));
        if (tempo_changes != nullptr) {
            for (const auto& [offset, tempo] : bar_tempo_events(parts, m, ticks_per_quarter)) {
                // A direction reaching past its bar is held at the bar's end. The next bar starts
                // there, so ticks never run backwards, and a tempo at that bar's start replaces
                // this one.
                const uint64_t at = std::min(base_core::saturating_add(start, offset), end);
                append_tempo(*tempo_changes, at, microseconds_per_quarter(tempo));
            }
        }
        base_core::check(m < first_bars.size(), "played bars are shared bars");
        spans.push_back(make_span(first_bars[m], p, m, start, end, length));
        tick = end;
    }
    return tick;
}

// The staves of a part: the clefs of its first bar, or more when its events use more.
size_t staff_count_of(const Part& part) {
    // Later bars are searched too, because build_track() drops notes on staves beyond the count
    // found here.
    size_t staves = part.bars.empty() ? 1 : Measure::staff_count(part.bars.front().attributes);
    for (const Measure& bar : part.bars) {
        size_t highest = bar.events.empty() ? 1 : 0;
        for (const model::Event& event : bar.events) {
            highest = std::max<size_t>(highest, event.staff);
        }
        staves = std::max(staves, highest);
    }
    return staves;
}

// Must keep the same order of keys as the comparison in sort_lane(), which uses this one to decide
// that no sorting is needed.
bool by_start_voice_key_end(const TimedNote& a, const TimedNote& b) {
    if (a.start_tick != b.start_tick) {
        return a.start_tick < b.start_tick;
    }
    if (a.voice != b.voice) {
        return a.voice < b.voice;
    }
    if (a.key != b.key) {
        return a.key < b.key;
    }
    return a.end_tick < b.end_tick;
}

// Sorts a lane by start tick, voice, key and end tick, keeping notes equal in all four in
// their order. The keys are sorted apart from the notes, so each note moves only once.
void sort_lane(std::vector<TimedNote>& notes) {
    if (std::is_sorted(notes.begin(), notes.end(), by_start_voice_key_end)) {
        return; // the usual case: the played bars come in order
    }
    // The sort keys of one note and its old place. The index is compared last, which keeps equal
    // notes in their order although std::sort is not stable.
    struct Order {
        uint64_t start = 0;
        uint64_t end = 0;
        size_t index = 0;
        uint16_t voice = 0;
        uint8_t key = 0;
    };
    std::vector<Order> order(notes.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        order[i] = Order{notes[i].start_tick, notes[i].end_tick, i, notes[i].voice, notes[i].key};
    }
    std::sort(order.begin(), order.end(), [](const Order& a, const Order& b) {
        return std::tie(a.start, a.voice, a.key, a.end, a.index) <
               std::tie(b.start, b.voice, b.key, b.end, b.index);
    });
    // Place position d's note, order[d].index, cycle by cycle without a second list.
    std::vector<bool> placed(notes.size(), false);
    for (size_t d = 0; d < notes.size(); ++d) {
        if (placed[d]) {
            continue;
        }
        // Lifting out one note leaves a hole, which the note belonging there fills, leaving the
        // next hole, until the cycle is back at d. With old places 2, 0, 1, note 0 is lifted, note
        // 2 goes to 0, note 1 to 2, and note 0 ends at 1.
        TimedNote first = std::move(notes[d]);
        size_t at = d;
        while (order[at].index != d) {
            notes[at] = std::move(notes[order[at].index]);
            placed[at] = true;
            at = order[at].index;
        }
        notes[at] = std::move(first);
        placed[at] = true;
    }
}

} // namespace

// The length of a bar in quarters, as a fraction: the longest content among the parts that have
// the bar. A bar filled short of its meter, such as a pickup, therefore lasts only as long as its
// content. An index no part has gives length zero.
BarLength bar_length(std::span<const Part> parts, uint64_t bar_index, uint32_t ticks_per_quarter) {
    const Measure* first = nullptr;
    BarLength length{0, 1};
    for (const Part& part : parts) {
        if (bar_index >= part.bars.size()) {
            continue;
        }
        const Measure& bar = part.bars[bar_index];
        const uint64_t end = bar.content_end();
        const uint64_t divisions = divisions_of(bar);
        // end / divisions < numerator / denominator, cross-multiplied; both products fit in
        // 64 bits (2^32 x 2^16). On equal lengths the later part's pair is kept.
        if (first == nullptr || !(end * length.denominator < length.numerator * divisions)) {
            length = BarLength{end, divisions};
        }
        if (first == nullptr) {
            first = &bar;
        }
    }
    if (first == nullptr) {
        return BarLength{0, 1};
    }
    // The same half-up rounding as in span_ticks(), so this is true exactly when the content would
    // come to zero ticks. An empty 3/4 bar then gets 12/4, or 3 quarters, which is 1440 ticks at
    // 480.
    if (u128{ticks_per_quarter} * length.numerator + length.denominator / 2 < length.denominator) {
        // Less than one tick of content: the bar lasts as long as its meter.
        const uint8_t beat_type = first->attributes.beat_type;
        return BarLength{uint64_t{first->attributes.beats} * 4, beat_type == 0 ? 1u : beat_type};
    }
    return length;
}

// Places one part's notes on the given spans, merges ties, and splits the result into a lane per
// staff. The channel of staff s is staff_channels[s - 1], and notes on staff 0 or on a staff
// beyond that list go into no lane.
TimelineTrack build_track(const Part& part, std::span<const uint8_t> staff_channels,
                          std::span<const BarSpan> spans, uint32_t ticks_per_quarter) {
    // Room for every event of the played bars, so the list is allocated once.
    size_t event_count = 0;
    // Counted per span, so a repeated bar counts once for each time it is played.
    for (const BarSpan& span : spans) {
        if (span.measure_index < part.bars.size()) {
            event_count += part.bars[span.measure_index].events.size();
        }
    }
    std::vector<TimedNote> notes;
    notes.reserve(event_count);
    for (const BarSpan& span : spans) {
        if (span.measure_index >= part.bars.size()) {
            continue;
        }
        const Measure& bar = part.bars[span.measure_index];
        const uint64_t divisions = divisions_of(bar);
        // Semitones from the written to the sounding pitch: a chromatic -2 with an octave change
        // of -1 is -14, so written key 60 sounds as 46.
        const int32_t shift = int32_t{bar.attributes.transpose_chromatic} +
                              12 * int32_t{bar.attributes.transpose_octave_change};
        for (const model::Event& event : bar.events) {
            if (!event.is_note() || !event.note->pitch.is_midi_playable()) {
                continue;
            }
            const int32_t key = event.note->pitch.midi_key() + shift;
            // Keeps the key within the eight bits it is stored in further down.
            if (key < 0 || key > 255) {
                continue;
            }
            // Start and end are both rounded from the bar's start, not start plus a rounded
            // duration. Notes that touch therefore share a tick: thirds of a quarter at 100 ticks
            // fall on 33, 67 and 100, with no gap between them.
            const uint64_t start = base_core::saturating_add(
                span.start_tick, to_ticks(event.start, ticks_per_quarter, divisions));
            const uint64_t end = base_core::saturating_add(
                span.start_tick, to_ticks(event.end(), ticks_per_quarter, divisions));
            // A note that rounds to no length at all is left out.
            if (end <= start) {
                continue;
            }
            TimedNote note;
            note.source_region = event.source_region;
            note.note_id = event.stable_note_id;
            note.start_tick = start;
            note.end_tick = end;
            note.measure_index = span.measure_index;
            note.bar_position = span.bar_position;
            note.voice = event.voice;
            note.tie_start = event.note->tie_start;
            note.tie_stop = event.note->tie_stop;
            note.staff = event.staff;
            note.key = static_cast<uint8_t>(key); // sounding keys above 127 are kept
            note.velocity = event.note->velocity;
            notes.push_back(std::move(note));
        }
    }

    // Ties are merged while the staves are still in one list. Lane sizes are counted afterwards,
    // so they match the list that is handed out.
    const std::vector<ties::TiePair> pairs = ties::resolve_ties(part, spans);
    ties::merge_tied_notes(notes, pairs);

    std::vector<size_t> lane_sizes(staff_channels.size(), 0);
    for (const TimedNote& note : notes) {
        if (note.staff != 0 && note.staff <= lane_sizes.size()) {
            ++lane_sizes[note.staff - 1u];
        }
    }
    std::vector<TimelineVoice> lanes(staff_channels.size());
    for (size_t s = 0; s < lanes.size(); ++s) {
        lanes[s].channel = staff_channels[s];
        lanes[s].staff = static_cast<uint8_t>(s + 1);
    }
    const auto whole_lane = std::find(lane_sizes.begin(), lane_sizes.end(), notes.size());
    // The test for emptiness matters because with no notes every lane size is zero and the search
    // would match the first lane.
    if (!notes.empty() && whole_lane != lane_sizes.end()) {
        // Every note is on one staff: the list becomes that lane as it is.
        lanes[static_cast<size_t>(whole_lane - lane_sizes.begin())].notes = std::move(notes);
    } else {
        for (size_t s = 0; s < lanes.size(); ++s) {
            lanes[s].notes.reserve(lane_sizes[s]);
        }
        for (TimedNote& note : notes) {
            if (note.staff != 0 && note.staff <= lanes.size()) {
                lanes[note.staff - 1u].notes.push_back(std::move(note));
            }
        }
    }
    // After this a lane's place in the list no longer gives its staff, so the staff number stored
    // in the lane has to be used.
    std::erase_if(lanes, [](const TimelineVoice& lane) { return lane.notes.empty(); });
    for (TimelineVoice& lane : lanes) {
        sort_lane(lane.notes);
    }

    TimelineTrack track;
    track.part_id = part.id;
    track.part_name = part.name;
    track.lanes = std::move(lanes);
    // 127 is the highest program number MIDI can carry.
    track.program = std::min<uint8_t>(part.program, 127);
    return track;
}

// The shared bars once each in written order, so bar_position and measure_index are equal in every
// span. Lengths match those of compile() at the same resolution.
std::vector<BarSpan> bar_spans(const model::Score& score, uint32_t ticks_per_quarter) {
    const uint32_t resolution = clamp_resolution(ticks_per_quarter);
    const size_t n = shared_bar_count(score.parts);
    std::vector<BarSpan> spans;
    if (n == 0) {
        return spans;
    }
    std::vector<uint64_t> written(n);
    std::vector<BarLength> lengths(n);
    for (size_t v = 0; v < n; ++v) {
        written[v] = v;
        lengths[v] = bar_length(score.parts, v, resolution);
    }
    lay_out(score.parts, written, lengths, resolution, spans, nullptr);
    return spans;
}

// Builds the whole timeline. A score without shared bars returns early with its notices and no
// spans, tempo changes or tracks.
Timeline compile(const model::Score& score, uint32_t ticks_per_quarter) {
    Timeline timeline;
    timeline.ticks_per_quarter = clamp_resolution(ticks_per_quarter);
    const uint32_t resolution = timeline.ticks_per_quarter;

    // Notices keep this order: those already in the score, then validation, then repeats, tempo
    // and staves as they are found below.
    timeline.notices = score.notices;
    std::vector<ScoreNotice> findings = validate::measures::validate(score);
    timeline.notices.insert(timeline.notices.end(), std::make_move_iterator(findings.begin()),
                            std::make_move_iterator(findings.end()));

    const size_t n = shared_bar_count(score.parts);
    if (n == 0) {
        return timeline;
    }
    const std::vector<Measure>& first_bars = score.parts.front().bars;

    // Repeats, as the first part prints them.
    std::vector<repeats::RepeatMarks> marks;
    marks.reserve(n);
    bool endings = false;
    for (size_t m = 0; m < n; ++m) {
        marks.push_back(repeats::RepeatMarks::of(first_bars[m]));
        // Endings anywhere lead to one notice for the whole score, not one per bar.
        endings = endings || !marks.back().endings.empty();
    }
    if (endings) {
        timeline.notices.push_back(
            ScoreNotice::make(1, model::NoticeCategory::UnsupportedNavigation,
                              ScoreNoticeKind{ScoreNoticeKind::EndingsPlayedThrough{}}));
    }
    for (const repeats::RepeatFinding& finding : repeats::check_marks(marks)) {
        const std::string& bar = first_bars[finding.bar].number_text;
        ScoreNoticeKind kind = finding.kind == repeats::RepeatFindingKind::NeverClosed
                                   ? ScoreNoticeKind{ScoreNoticeKind::UnclosedRepeat{bar}}
                                   : ScoreNoticeKind{ScoreNoticeKind::OverlappingRepeat{bar}};
        ScoreNotice notice =
            ScoreNotice::make(1, model::NoticeCategory::UnsupportedNavigation, std::move(kind));
        notice.measure = finding.bar;
        timeline.notices.push_back(std::move(notice));
    }
    // Written bar indexes in the order they are played, where a repeated bar appears again. The
    // notices are passed along too.
    const std::vector<uint64_t> played = repeats::unroll(marks, timeline.notices);

    // Bars on the tick grid, with the tempo map.
    std::vector<BarLength> lengths(n);
    for (size_t v = 0; v < n; ++v) {
        // Measured once per written bar; lay_out() looks the length up each time the bar is
        // played.
        lengths[v] = bar_length(score.parts, v, resolution);
    }
    // Also fills bar_spans and tempo_changes, so it has to run before the tempo check and the
    // tracks below, which read them.
    timeline.end_tick = lay_out(score.parts, played, lengths, resolution, timeline.bar_spans,
                                &timeline.tempo_changes);
    // No change is added to the map here; the notice carries the default of 120.
    if (timeline.tempo_changes.empty()) {
        timeline.notices.push_back(
            ScoreNotice::make(0, model::NoticeCategory::Approximation,
                              ScoreNoticeKind{ScoreNoticeKind::NoMetronomeMark{
                                  static_cast<uint32_t>(DEFAULT_TEMPO)}}));
    }

    timeline.opening_meter = model::TimeSignature{first_bars.front().attributes.beats,
                                                  first_bars.front().attributes.beat_type};
    // Compares neighbouring bars of the first part as written, so repeats do not add to the count.
    for (size_t m = 1; m < first_bars.size(); ++m) {
        const model::Attributes& before = first_bars[m - 1].attributes;
        const model::Attributes& now = first_bars[m].attributes;
        if (now.beats != before.beats || now.beat_type != before.beat_type) {
            ++timeline.meter_changes;
        }
    }

    // MIDI channels, staff by staff through the whole score; channel 9 is left to percussion
    // and every staff beyond the fifteenth shares the last channel.
    std::vector<std::vector<uint8_t>> channels(score.parts.size());
    // Runs on across parts: 0 to 8, then 10 to 15, which makes fifteen staves with a channel of
    // their own. It then stays at 16, the sign that channels have run out, so a score of 17 staves
    // reports 2 overflowing, both on channel 15.
    uint8_t counter = 0;
    uint64_t overflowing = 0;
    for (size_t i = 0; i < score.parts.size(); ++i) {
        const size_t staves = staff_count_of(score.parts[i]);
        channels[i].reserve(staves);
        for (size_t s = 0; s < staves; ++s) {
            if (counter == PERCUSSION_CHANNEL) {
                counter = PERCUSSION_CHANNEL + 1;
            }
            if (counter == CHANNEL_COUNT) {
                ++overflowing;
            }
            channels[i].push_back(std::min(counter, LAST_CHANNEL));
            // Stopping at 16 keeps the eight-bit counter from wrapping back to channel 0 in a very
            // large score.
            counter = std::min<uint8_t>(counter + 1, CHANNEL_COUNT);
        }
    }
    if (overflowing > 0) {
        timeline.notices.push_back(
            ScoreNotice::make(1, model::NoticeCategory::UnsupportedNotation,
                              ScoreNoticeKind{ScoreNoticeKind::TooManyStaves{overflowing}}));
    }

    // One track per part in score order, so a part without notes still has a track, with no lanes.
    timeline.tracks.reserve(score.parts.size());
    for (size_t i = 0; i < score.parts.size(); ++i) {
        timeline.tracks.push_back(
            build_track(score.parts[i], channels[i], timeline.bar_spans, resolution));
    }
    return timeline;
}

} // namespace score_core::timeline

/*
 * Gathers a score's findings, pairing a notice with the quick fix that suits it, or with an empty
 * fix. find_issues first takes the stored and the freshly validated notices, with repeats dropped,
 * and derives a fix from the kind of each. It then goes through the parts bar by bar and lets the
 * tie, voice and leap checks append findings of their own, already located and with their fix. The
 * score is only read, and the result keeps this order of discovery.
 */
#include "score_core/validate/proofread.hpp"

#include "score_core/model/score.hpp"
#include "score_core/validate/measures.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace score_core::validate::proofread {
namespace {

using model::Event;
using model::Measure;
using model::ScoreNotice;
using model::ScoreNoticeKind;

using StaffVoice = std::pair<uint8_t, uint16_t>;

// Severity and category of the findings of this pass.
constexpr uint8_t TIE_SEVERITY = 1;
constexpr uint8_t VOICE_SEVERITY = 1;
constexpr uint8_t LEAP_SEVERITY = 0;
// A leap counts from 15 semitones, an octave and a minor third, so a plain octave of 12 is left
// alone.
constexpr int32_t LEAP_MIN_SEMITONES = 15;
// The notes around a leap may lie at most a fifth apart, so that the middle note stands out from a
// steady line.
constexpr int32_t NEIGHBOURS_MAX_SEMITONES = 7;

// The score's notices, then validation's, each kept once in the order first seen.
std::vector<ScoreNotice> merged_notices(const model::Score& score) {
    std::vector<ScoreNotice> merged;
    // Equal notices share their location and text: compare fully only within such a group.
    using Place = std::tuple<std::optional<uint64_t>, std::optional<uint64_t>,
                             std::optional<uint64_t>, std::string>;
    // Holds positions in merged rather than pointers, because merged moves its elements as it
    // grows.
    std::map<Place, std::vector<size_t>> seen;
    const auto add = [&](const ScoreNotice& notice) {
        std::vector<size_t>& group =
            seen[Place{notice.part, notice.measure, notice.note, notice.message}];
        const bool repeated = std::any_of(group.begin(), group.end(),
                                          [&](size_t index) { return merged[index] == notice; });
        if (!repeated) {
            group.push_back(merged.size());
            merged.push_back(notice);
        }
    };
    for (const ScoreNotice& notice : score.notices) {
        add(notice);
    }
    for (const ScoreNotice& notice : measures::validate(score)) {
        add(notice);
    }
    return merged;
}

// Picks the fix from the notice's kind. Notices without a bar or a kind, and kinds not listed
// here, get an empty fix.
QuickFix fix_for(const ScoreNotice& notice) {
    if (!notice.measure || !notice.kind) {
        return {};
    }
    // A notice that names no part is taken as part 0.
    const uint64_t part = notice.part.value_or(0);
    const uint64_t measure = *notice.measure;
    const auto& kind = notice.kind->value;
    if (std::holds_alternative<ScoreNoticeKind::MeasureWithoutContent>(kind) ||
        std::holds_alternative<ScoreNoticeKind::VoiceEndsEarly>(kind)) {
        return {QuickFix::FixBar{part, measure}};
    }
    if (const auto* mismatch = std::get_if<ScoreNoticeKind::MeterMismatch>(&kind)) {
        // A pickup is played as printed: nothing to fix.
        if (mismatch->how == ScoreNoticeKind::Mismatch::Pickup) {
            return {};
        }
        return {QuickFix::FixBar{part, measure}};
    }
    if (std::holds_alternative<ScoreNoticeKind::VoiceOverlap>(kind)) {
        return {QuickFix::SeparateVoices{part, measure}};
    }
    if (std::holds_alternative<ScoreNoticeKind::UnmatchedTie>(kind) && notice.note) {
        return {QuickFix::ToggleTie{*notice.note}};
    }
    if (const auto* jump = std::get_if<ScoreNoticeKind::OctaveJump>(&kind); jump && notice.note) {
        // Towards the neighbours; -(-128) is kept within the signed 8-bit range.
        const int32_t octaves = std::clamp(-int32_t{jump->direction}, -128, 127);
        return {QuickFix::ShiftOctave{*notice.note, static_cast<int8_t>(octaves)}};
    }
    return {};
}

// Compares spelling, not sound: G sharp and A flat share a key but do not match. Both events must
// be notes, since the pitch is read without a test.
bool same_written_pitch(const Event& a, const Event& b) {
    const model::Pitch& x = a.note->pitch;
    const model::Pitch& y = b.note->pitch;
    return a.staff == b.staff && a.voice == b.voice && x.step == y.step && x.alter == y.alter &&
           x.octave == y.octave;
}

ScoreNotice located(ScoreNotice notice, uint64_t part, uint64_t measure,
                    std::optional<uint64_t> note) {
    notice.part = part;
    notice.measure = measure;
    notice.note = note;
    return notice;
}

// Where the bar's barline stands: its meter length, or where its content ends when that
// comes sooner (a pickup, or a bar played as the short bar it is printed as).
uint32_t barline_at(const Measure& bar) {
    uint32_t content = 0;
    for (const Event& event : bar.events) {
        content = std::max(content, event.end());
    }
    const uint32_t meter = Measure::meter_length(bar.attributes).quotient;
    // With a meter of 4, content ending at 1 puts the barline at 1 and content ending at 6 leaves
    // it at 4; an empty bar uses the meter.
    return content == 0 ? meter : std::min(meter, content);
}

// Looks for the note that ends each tie started in this bar: first in the same bar, at the tick
// where the note ends, then at the start of the next bar. The finding is placed on the starting
// note.
void check_ties(const std::vector<Measure>& bars, size_t index, uint64_t part,
                std::vector<Finding>& found) {
    const Measure& bar = bars[index];
    const uint32_t barline = barline_at(bar);
    for (const Event& note : bar.events) {
        if (!note.is_note() || !note.note->tie_start) {
            continue;
        }
        const uint32_t end = note.end();
        // The id test keeps a note of zero length, which starts where it ends, from closing its
        // own tie.
        const auto continues = [&](const Event& other, uint32_t start) {
            return other.is_note() && other.stable_note_id != note.stable_note_id &&
                   other.note->tie_stop && other.start == start && same_written_pitch(note, other);
        };
        bool matched = std::any_of(bar.events.begin(), bar.events.end(),
                                   [&](const Event& other) { return continues(other, end); });
        // Only a note that reaches the barline can tie across it. In a full bar of 4, a note
        // ending at 2 needs its partner in the same bar; in a pickup that ends at 1, a note ending
        // at 1 may look ahead.
        if (!matched && index + 1 < bars.size() && end >= barline) {
            const std::vector<Event>& next = bars[index + 1].events;
            matched = std::any_of(next.begin(), next.end(),
                                  [&](const Event& other) { return continues(other, 0); });
        }
        if (!matched) {
            ScoreNotice notice = ScoreNotice::make(
                TIE_SEVERITY, model::NoticeCategory::MeasureDuration,
                ScoreNoticeKind{ScoreNoticeKind::UnmatchedTie{bar.number_text, note.note->pitch}});
            found.push_back({located(std::move(notice), part, index, note.stable_note_id),
                             {QuickFix::ToggleTie{note.stable_note_id}}});
        }
    }
}

// One finding for the bar, naming the first voice that starts with the bar and stops short
// of a bar that another voice of its staff fills. A voice is followed across the staves it
// writes on; a voice that enters partway through the bar is a passing voice whose silent
// beats the file leaves unwritten, and is not reported.
void check_voices(const Measure& bar, uint64_t part, uint64_t index, std::vector<Finding>& found) {
    if (bar.implicit) {
        return;
    }
    struct Span {
        uint32_t first = UINT32_MAX;
        uint32_t end = 0;
        std::vector<uint8_t> staves;
    };
    // Ordered by voice number, so the voice reported is the lowest one that qualifies.
    std::map<uint16_t, Span> voices;
    for (const Event& event : bar.events) {
        Span& span = voices[event.voice];
        span.first = std::min(span.first, event.start);
        span.end = std::max(span.end, event.end());
        if (std::find(span.staves.begin(), span.staves.end(), event.staff) == span.staves.end()) {
            span.staves.push_back(event.staff);
        }
    }
    if (voices.size() < 2) {
        return;
    }
    const uint32_t meter = Measure::meter_length(bar.attributes).quotient;
    // The voice itself is among those searched but cannot match, because the loop below has
    // already found that it ends before the meter.
    const auto fills_a_staff_of = [&](const Span& span) {
        return std::any_of(voices.begin(), voices.end(), [&](const auto& other) {
            return other.second.end == meter &&
                   std::any_of(span.staves.begin(), span.staves.end(), [&](uint8_t staff) {
                       return std::find(other.second.staves.begin(), other.second.staves.end(),
                                        staff) != other.second.staves.end();
                   });
        });
    };
    for (const auto& [voice, span] : voices) {
        // With a meter of 4, voice 1 running 0 to 4 and voice 2 running 0 to 2 on the same staff,
        // voice 2 is reported; starting at 1 it would not be.
        if (span.first == 0 && span.end < meter && fills_a_staff_of(span)) {
            ScoreNotice notice = ScoreNotice::make(
                VOICE_SEVERITY, model::NoticeCategory::MeasureDuration,
                ScoreNoticeKind{ScoreNoticeKind::VoiceEndsEarly{bar.number_text, voice}});
            found.push_back({located(std::move(notice), part, index, std::nullopt),
                             {QuickFix::FixBar{part, index}}});
            return;
        }
    }
}

// Finds single notes that jump far away from both neighbours. Notes are grouped by staff and voice
// within one bar, so the first and last of a group, which lack a neighbour, are not judged.
void check_leaps(const Measure& bar, uint64_t part, uint64_t index, std::vector<Finding>& found) {
    std::map<StaffVoice, std::vector<const Event*>> voices;
    for (const Event& event : bar.events) {
        if (event.is_note()) {
            voices[{event.staff, event.voice}].push_back(&event);
        }
    }
    for (auto& [staff_voice, notes] : voices) {
        if (notes.size() < 3) {
            continue;
        }
        // Equal starts are ordered by id, which puts the notes of a chord side by side and gives
        // them a fixed order.
        std::stable_sort(notes.begin(), notes.end(), [](const Event* a, const Event* b) {
            return std::tie(a->start, a->stable_note_id) < std::tie(b->start, b->stable_note_id);
        });
        for (size_t i = 1; i + 1 < notes.size(); ++i) {
            const Event& previous = *notes[i - 1];
            const Event& middle = *notes[i];
            const Event& next = *notes[i + 1];
            if (middle.start == previous.start || middle.start == next.start) {
                continue; // part of a chord
            }
            if (!previous.note->pitch.is_midi_playable() ||
                !middle.note->pitch.is_midi_playable() || !next.note->pitch.is_midi_playable()) {
                continue;
            }
            const int32_t p = previous.note->pitch.midi_key();
            const int32_t m = middle.note->pitch.midi_key();
            const int32_t n = next.note->pitch.midi_key();
            // Keys 60, 79, 62 qualify: the middle is 19 and 17 above its neighbours, which are 2
            // apart. A rising run such as 60, 76, 92 does not, as the middle is neither above nor
            // below both.
            const bool above = m > p && m > n;
            const bool below = m < p && m < n;
            if (std::abs(m - p) < LEAP_MIN_SEMITONES || std::abs(m - n) < LEAP_MIN_SEMITONES ||
                !(above || below) || std::abs(n - p) > NEIGHBOURS_MAX_SEMITONES) {
                continue;
            }
            const int8_t direction = above ? 1 : -1;
            ScoreNotice notice =
                ScoreNotice::make(LEAP_SEVERITY, model::NoticeCategory::PitchOutOfRange,
                                  ScoreNoticeKind{ScoreNoticeKind::OctaveJump{
                                      bar.number_text, middle.note->pitch, direction}});
            // The shift is opposite to the jump: key 79 with direction 1 goes down an octave to
            // 67.
            found.push_back(
                {located(std::move(notice), part, index, middle.stable_note_id),
                 {QuickFix::ShiftOctave{middle.stable_note_id, static_cast<int8_t>(-direction)}}});
        }
    }
}

} // namespace

std::vector<Finding> find_issues(const model::Score& score) {
    std::vector<Finding> found;
    for (ScoreNotice& notice : merged_notices(score)) {
        // The fix must be derived before the notice is moved away on the next line.
        QuickFix fix = fix_for(notice);
        found.push_back({std::move(notice), std::move(fix)});
    }
    for (size_t part = 0; part < score.parts.size(); ++part) {
        const std::vector<Measure>& bars = score.parts[part].bars;
        for (size_t index = 0; index < bars.size(); ++index) {
            check_ties(bars, index, part, found);
            check_voices(bars[index], part, index, found);
            check_leaps(bars[index], part, index, found);
        }
    }
    return found;
}

} // namespace score_core::validate::proofread

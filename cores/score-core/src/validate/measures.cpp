/*
 * Checks a score's bars against their meter and their notes against the MIDI range, and returns
 * what does not fit as notices. validate walks the parts; check_bar appends notices that carry the
 * bar's index, and validate then adds the part to those it has just received. Overlaps are counted
 * by sorting a bar's events, so their order in the bar does not matter. rescale_duration stands
 * apart and does rounded integer scaling.
 */
#include "score_core/validate/measures.hpp"

#include "score_core/model/score.hpp"

#include <algorithm>
#include <compare>
#include <utility>
#include <vector>

namespace score_core::model {

// Counts the (staff, voice) pairs that hold an overlap, not the overlapping events: a voice with
// three clashes adds 1.
uint64_t Measure::count_voice_overlaps() const {
    // Every event that takes room, sorted once by staff, voice, start and end: each
    // (staff, voice) pair is then one run of the list, whatever the number of voices.
    struct Span {
        uint8_t staff = 1;
        uint16_t voice = 1;
        uint32_t start = 0;
        uint32_t end = 0;
        // Comparison follows the order of the members: staff and voice must stay first, or a
        // pair's events no longer lie side by side after the sort.
        auto operator<=>(const Span&) const = default;
    };
    std::vector<Span> spans;
    spans.reserve(events.size());
    for (const Event& event : events) {
        // A zero-length event at the bar's start ends at 0 and takes no room.
        if (event.end() != 0) {
            spans.push_back(Span{event.staff, event.voice, event.start, event.end()});
        }
    }
    std::sort(spans.begin(), spans.end());

    uint64_t overlapping = 0;
    // The inner loops move i past the whole run, so there is no step here.
    for (size_t i = 0; i < spans.size();) {
        const uint8_t staff = spans[i].staff;
        const uint16_t voice = spans[i].voice;
        const auto same_pair = [&](size_t k) {
            return k < spans.size() && spans[k].staff == staff && spans[k].voice == voice;
        };
        // Events that start together form one chord; a pair overlaps when a chord starts
        // before an earlier one has ended.
        uint32_t earlier_end = 0;
        bool overlaps = false;
        while (same_pair(i)) {
            const uint32_t start = spans[i].start;
            uint32_t group_end = 0;
            for (; same_pair(i) && spans[i].start == start; ++i) {
                group_end = std::max(group_end, spans[i].end);
            }
            // Touching is no overlap: after a chord ending at 2, a start at 2 passes and a start
            // at 1 counts.
            overlaps = overlaps || start < earlier_end;
            earlier_end = std::max(earlier_end, group_end);
        }
        overlapping += overlaps ? 1 : 0;
    }
    return overlapping;
}

} // namespace score_core::model

namespace score_core::validate::measures {
namespace {

using model::Event;
using model::Measure;
using model::ScoreNotice;
using model::ScoreNoticeKind;
using Mismatch = ScoreNoticeKind::Mismatch;

// The MIDI key as a signed number; none for a letter outside the seven steps, which no
// key range holds.
std::optional<int32_t> signed_midi_key(const model::Pitch& pitch) {
    if (pitch.step >= model::STEP_SEMITONES.size()) {
        return std::nullopt;
    }
    return pitch.midi_key();
}

ScoreNotice meter_finding(const Measure& bar, Mismatch how) {
    const uint8_t severity = how == Mismatch::Longer ? 2 : how == Mismatch::Shorter ? 1 : 0;
    const uint8_t category = how == Mismatch::Pickup ? model::NoticeCategory::Approximation
                                                     : model::NoticeCategory::MeasureDuration;
    return ScoreNotice::make(
        severity, category,
        ScoreNoticeKind{ScoreNoticeKind::MeterMismatch{bar.number_text, bar.attributes.beats,
                                                       bar.attributes.beat_type, how}});
}

// Compares the bar's content with its meter. Voice overlaps and zero durations are looked for only
// when the bar has content that fits the meter; the pitch check at the end runs in all cases.
void check_bar(const Measure& bar, bool last, bool only, uint64_t index,
               std::vector<ScoreNotice>& found) {
    const auto at_bar = [&](ScoreNotice notice) {
        notice.measure = index;
        found.push_back(std::move(notice));
    };
    const uint32_t content = bar.content_end();
    const uint32_t meter = Measure::meter_length(bar.attributes).quotient;

    if (content == 0) {
        at_bar(ScoreNotice::make(
            1, model::NoticeCategory::MeasureDuration,
            ScoreNoticeKind{ScoreNoticeKind::MeasureWithoutContent{bar.number_text}}));
    } else if (content > meter) {
        at_bar(meter_finding(bar, Mismatch::Longer));
    } else {
        // A short last bar is accepted unless it is the part's sole bar. In a 4-unit meter,
        // content of 1 is a pickup in bar 0 and a short bar in a later one.
        if (content < meter && !bar.implicit && (!last || only)) {
            at_bar(meter_finding(bar, index == 0 ? Mismatch::Pickup : Mismatch::Shorter));
        }
        const uint64_t overlaps = bar.count_voice_overlaps();
        // These notices are equal to one another, since they name neither staff nor voice;
        // merged_notices in the proofreading pass keeps one of them.
        for (uint64_t i = 0; i < overlaps; ++i) {
            at_bar(
                ScoreNotice::make(1, model::NoticeCategory::MeasureDuration,
                                  ScoreNoticeKind{ScoreNoticeKind::VoiceOverlap{bar.number_text}}));
        }
        for (const Event& event : bar.events) {
            if (event.duration == 0) {
                ScoreNotice notice = ScoreNotice::make(
                    1, model::NoticeCategory::ZeroDuration,
                    ScoreNoticeKind{ScoreNoticeKind::ZeroDuration{bar.number_text}});
                notice.note = event.stable_note_id;
                at_bar(std::move(notice));
            }
        }
    }

    for (const Event& event : bar.events) {
        if (!event.is_note()) {
            continue;
        }
        const model::Pitch& pitch = event.note->pitch;
        const std::optional<int32_t> key = signed_midi_key(pitch);
        if (!key || *key < 0 || *key > 127) {
            ScoreNotice notice = ScoreNotice::make(
                2, model::NoticeCategory::PitchOutOfRange,
                ScoreNoticeKind{ScoreNoticeKind::OutsideMidiRange{bar.number_text, pitch}});
            notice.note = event.stable_note_id;
            at_bar(std::move(notice));
        }
    }
}

} // namespace

std::vector<ScoreNotice> validate(const model::Score& score) {
    std::vector<ScoreNotice> found;
    for (size_t part_index = 0; part_index < score.parts.size(); ++part_index) {
        const std::vector<Measure>& bars = score.parts[part_index].bars;
        // Notices from this position on belong to this part; earlier ones already have theirs.
        const size_t first = found.size();
        for (size_t j = 0; j < bars.size(); ++j) {
            check_bar(bars[j], j + 1 == bars.size(), bars.size() == 1, j, found);
        }
        for (size_t i = first; i < found.size(); ++i) {
            found[i].part = part_index;
        }
    }
    return found;
}

// Returns value * to / from, rounded half up, with the remainder of the sum after the half was
// added. Scaling 3 by 4 / 6 gives (12 + 3) / 6 = 2, remainder 3, so an exact division leaves from
// / 2 rather than 0. A from of 0 counts as 1.
Rescaled rescale_duration(uint32_t value, uint16_t from, uint32_t to) {
    // (2^32 - 1)^2 + 32767 still fits in 64 bits.
    const uint64_t divisor = from <= 1 ? 1 : from;
    const uint64_t half = from <= 1 ? 0 : from / 2;
    const uint64_t scaled = uint64_t{value} * to + half;
    return Rescaled{scaled / divisor, scaled % divisor};
}

} // namespace score_core::validate::measures

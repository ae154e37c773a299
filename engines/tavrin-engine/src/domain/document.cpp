/*
 * Builds the document the session shows from a score: the score is compiled to a timeline, refused
 * when that is silent, and then the title, speed factor, bar spans and checks are taken from the
 * two. The later queries read the stored score, timeline and undo history and change none of them.
 * Speed is a factor on the score's own tempo, so BPM figures multiply by it and durations divide
 * by it.
 */
#include "tavrin_engine/domain/document.hpp"

#include "score_core/timeline/compile.hpp"
#include "score_core/validate/measures.hpp"

#include "base_core/arith.hpp"
#include "base_core/text.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace tavrin_engine::domain {

namespace model = score_core::model;
namespace timeline = score_core::timeline;

namespace {

// Keeps the first notice for each combination of part, measure, note and trimmed message, in the
// order of the input. With severe set it keeps severities other than 0, else only severity 0. Two
// notices on the same note reading "too long" and " too long " give one entry. The result points
// into the given vector, so it is valid only while that vector is unchanged.
std::vector<const model::ScoreNotice*> distinct(const std::vector<model::ScoreNotice>& checks,
                                                bool severe) {
    using Key = std::tuple<std::optional<uint64_t>, std::optional<uint64_t>,
                           std::optional<uint64_t>, std::string>;
    std::set<Key> seen;
    std::vector<const model::ScoreNotice*> kept;
    for (const model::ScoreNotice& notice : checks) {
        const std::string_view message = base_core::trim_unicode_white_space(notice.message);
        if (message.empty() || (notice.severity != 0) != severe) {
            continue;
        }
        if (seen.emplace(notice.part, notice.measure, notice.note, std::string(message)).second) {
            kept.push_back(&notice);
        }
    }
    return kept;
}

} // namespace

std::expected<ScoreDocument, OpenFailure>
ScoreDocument::build(model::Score score, std::string file_name, std::optional<uint32_t> keep_tempo,
                     PlaybackVoice voice, uint64_t start_tick) {
    timeline::Timeline compiled = timeline::compile(score, DOCUMENT_TICKS_PER_QUARTER);
    // Tested before anything is stored, so a document that exists has something to play.
    if (compiled.is_silent()) {
        return std::unexpected(OpenFailure::of(OpenFailure::NoPlayableNote));
    }
    ScoreDocument document;
    // A title of nothing but white space counts as absent. The file name is copied here, so this
    // has to come before the move below.
    document.title = score.title && !base_core::trim_unicode_white_space(*score.title).empty()
                         ? *score.title
                         : file_name;
    document.file_name = std::move(file_name);
    document.composer = score.composer;

    const uint32_t opening = compiled.tempo_at_tick(0);
    // The tempo is in microseconds per quarter: 500000 gives 60000000 / 500000 = 120 BPM. A tempo
    // of 0 is taken as 120 to avoid dividing by it.
    const float score_tempo =
        opening == 0 ? 120.0f : std::max(60000000.0f / static_cast<float>(opening), 1.0f);
    // Turns the tempo to keep into a factor on the new score's tempo. Keeping 180 on a score at
    // 120 gives 1.5. Keeping 240 on a score at 40 would need 6, is held at 4 and so plays at 160.
    // Without a tempo to keep, the speed stays at its default.
    if (keep_tempo) {
        const float wanted = static_cast<float>(std::clamp<uint32_t>(*keep_tempo, 40, 240));
        document.speed = std::clamp(wanted / score_tempo, 0.25f, 4.0f);
    }
    document.bar_spans = timeline::bar_spans(score, compiled.ticks_per_quarter);
    document.checks = compiled.notices;
    document.note_count = score.note_count();
    // A start beyond the end of the score is pulled back to the last tick.
    document.start_tick = std::min(start_tick, compiled.end_tick);
    document.playback_prepared = 1;
    document.voice = voice;
    // The shared timeline is a copy of its own and must be made before the compiled one is moved
    // away on the next line.
    document.shared_timeline = std::make_shared<const timeline::Timeline>(compiled);
    document.timeline = std::move(compiled);
    // Moved last, because the title, composer, bar spans and note count above are still read from
    // it.
    document.score = std::move(score);
    return document;
}

std::expected<ScoreDocument, std::string>
ScoreDocument::build_or_text(model::Score score, std::string file_name,
                             std::optional<uint32_t> keep_tempo, PlaybackVoice voice,
                             uint64_t start_tick) {
    auto built = build(std::move(score), std::move(file_name), keep_tempo, voice, start_tick);
    if (!built) {
        return std::unexpected(built.error().text());
    }
    return std::move(*built);
}

uint64_t ScoreDocument::count_distinct_checks() const {
    return distinct(checks, true).size();
}

std::vector<const model::ScoreNotice*> ScoreDocument::distinct_checks() const {
    return distinct(checks, true);
}

std::vector<const model::ScoreNotice*> ScoreDocument::distinct_infos() const {
    return distinct(checks, false);
}

float ScoreDocument::score_bpm() const {
    const uint32_t microseconds = timeline.tempo_at_tick(0);
    if (microseconds == 0) {
        return 120.0f;
    }
    const float bpm = 60000000.0f / static_cast<float>(microseconds);
    return std::isfinite(bpm) ? bpm : 120.0f;
}

uint32_t ScoreDocument::playback_bpm() const {
    const double bpm = static_cast<double>(score_bpm()) * static_cast<double>(speed);
    return std::clamp<uint32_t>(base_core::round_to_u32(bpm), 40, 240);
}

const model::Event* ScoreDocument::find_note(uint64_t id) const {
    return score.find_note(id);
}

// Absent when the id names no event or no measure holds it.
std::optional<model::NoteValue> ScoreDocument::written_value_of_note(uint64_t id) const {
    const model::Event* note = score.find_note(id);
    const model::Measure* measure = score.find_measure_of_note(id);
    if (note == nullptr || measure == nullptr) {
        return std::nullopt;
    }
    return measure->written_value(id, note->duration);
}

// Playing time from the start tick to the given one. With the start at 4 s, the tick at 10 s and
// speed 2, the result is (10 - 4) / 2 = 3 s. A tick before the start gives 0, not a negative time.
double ScoreDocument::seconds_to(uint64_t tick) const {
    const double from = timeline.seconds_at_tick(start_tick);
    const double to = timeline.seconds_at_tick(std::max(tick, start_tick));
    return (to - from) / static_cast<double>(speed);
}

// Counts notes in the span's measure, across the parts, whose pitch or length differs from the
// value before their first correction. Spans that play the same measure again give the same count.
uint64_t ScoreDocument::changed_note_count(uint64_t span_index) const {
    if (span_index >= timeline.bar_spans.size()) {
        return 0;
    }
    const uint64_t measure = timeline.bar_spans[span_index].measure_index;
    std::map<uint64_t, model::Pitch> first_pitch;
    std::map<uint64_t, uint32_t> first_length;
    for (const model::Correction& correction : history.undo) {
        if (const auto* pitch = std::get_if<model::Pitch>(&correction.before.value)) {
            // emplace keeps the entry already there, so the correction nearest the front of the
            // undo list supplies the original value. A note taken from C to D and back to C
            // therefore counts as unchanged.
            first_pitch.emplace(correction.note_id, *pitch);
        } else if (const auto* length =
                       std::get_if<model::CorrectionValue::Duration>(&correction.before.value)) {
            first_length.emplace(correction.note_id, length->value);
        }
    }
    uint64_t changed = 0;
    for (const model::Part& part : score.parts) {
        // Parts may have fewer bars than the span's measure index asks for.
        if (measure >= part.bars.size()) {
            continue;
        }
        for (const model::Event& event : part.bars[measure].events) {
            // Rests are passed over before event.note is read below.
            if (event.is_rest()) {
                continue;
            }
            const auto pitch = first_pitch.find(event.stable_note_id);
            const auto length = first_length.find(event.stable_note_id);
            // One test for both kinds of change, so a note with a new pitch and a new length
            // counts once.
            if ((pitch != first_pitch.end() && pitch->second != event.note->pitch) ||
                (length != first_length.end() && length->second != event.duration)) {
                ++changed;
            }
        }
    }
    return changed;
}

// The span index decides which pass is meant when a measure is played more than once: the same
// note then has a different tick in each span.
std::optional<uint64_t> ScoreDocument::note_start_tick(uint64_t part, uint64_t note_id,
                                                       uint64_t span_index) const {
    if (span_index >= timeline.bar_spans.size() || part >= score.parts.size()) {
        return std::nullopt;
    }
    const timeline::BarSpan& span = timeline.bar_spans[span_index];
    const std::vector<model::Measure>& bars = score.parts[part].bars;
    if (span.measure_index >= bars.size()) {
        return std::nullopt;
    }
    const model::Measure& bar = bars[span.measure_index];
    const model::Event* note = bar.find_event(note_id);
    if (note == nullptr || note->is_rest()) {
        return std::nullopt;
    }
    // The start is counted in the bar's own divisions and has to be brought to timeline ticks
    // before the span start is added. At 2 divisions and 480 ticks per quarter, a start of 3
    // becomes 720; in a span starting at 1920 the note begins at 2640.
    const auto ticks = score_core::validate::measures::rescale_duration(
        note->start, bar.attributes.divisions, timeline.ticks_per_quarter);
    return base_core::saturating_add(ticks.quotient, span.start_tick);
}

} // namespace tavrin_engine::domain

/*
 * Writes a timeline as the bytes of a standard MIDI file. build_file checks the tick resolution,
 * finds one tick limit for the whole export, and passes it to the builders of tracks, tempos and
 * meters, whose results go together to the encoder. Each lane with a writable note becomes one
 * track. Notes left without duration, meters that cannot be written and a length that has to be
 * cut are added to the notices of the result; a score with nothing to write, an unusable
 * resolution or an encoder failure ends in an error instead.
 */
#include "score_core/timeline/smf.hpp"

#include "score_core/timeline/timeline.hpp"

#include "midi_core/files/write/encode.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace score_core::smf {
namespace {

namespace encode = midi_core::encode;
using model::NoticeCategory;
using model::ScoreNotice;
using model::ScoreNoticeKind;

constexpr const char* TOO_FINELY_DIVIDED =
    "this score is too finely divided to write as a MIDI file";
constexpr const char* NOTHING_TO_PLAY =
    "this score has nothing to play, so there is nothing to write";
constexpr const char* NO_PART_WITH_A_NOTE = "this score has no part with a note to write";

// Standard MIDI files store the beat type as a power of two, so 6/8 passes and 4/6 does not. Zero
// has no bit set and fails too.
bool representable_meter(uint8_t beats, uint8_t beat_type) {
    return beats >= 1 && std::has_single_bit(beat_type);
}

std::string track_name(const timeline::TimelineTrack& track, const timeline::TimelineVoice& lane) {
    std::string name = track.part_name;
    if (track.lanes.size() >= 2) {
        name += " staff ";
        name += std::to_string(lane.staff);
    }
    return std::string(first_scalars(name, MAX_TRACK_NAME_SCALARS));
}

std::vector<encode::SmfTrack> build_tracks(const timeline::Timeline& timeline,
                                           std::optional<uint8_t> program, uint64_t limit,
                                           std::vector<ScoreNotice>& notices) {
    std::vector<encode::SmfTrack> tracks;
    for (const timeline::TimelineTrack& track : timeline.tracks) {
        for (const timeline::TimelineVoice& lane : track.lanes) {
            encode::SmfTrack out;
            out.notes.reserve(lane.notes.size());
            for (const timeline::TimedNote& note : lane.notes) {
                // With a limit of 1000, a note from 900 to 1200 is cut to end at 1000, while one
                // starting at 1000 has nothing left and is dropped with a notice.
                const uint64_t end = std::min(note.end_tick, limit);
                if (note.start_tick < end) {
                    // A note-on with velocity 0 means note-off in MIDI, so such a note would not
                    // sound.
                    const uint8_t velocity = note.velocity == 0 ? DEFAULT_VELOCITY : note.velocity;
                    out.notes.push_back({note.start_tick, end, note.key, velocity});
                    continue;
                }
                ScoreNotice dropped =
                    ScoreNotice::make(1, NoticeCategory::ZeroDuration,
                                      {ScoreNoticeKind::MidiNoteWithoutDuration{note.key}});
                dropped.note = note.note_id;
                notices.push_back(std::move(dropped));
            }
            if (out.notes.empty()) {
                continue;
            }
            out.name = track_name(track, lane);
            out.program_present = true;
            out.program = program.value_or(track.program);
            out.channel = lane.channel;
            tracks.push_back(std::move(out));
        }
    }
    return tracks;
}

std::vector<encode::SmfTempo> build_tempos(const timeline::Timeline& timeline, uint64_t limit) {
    uint32_t opening = timeline::DEFAULT_MICROSECONDS_PER_QUARTER;
    // When several changes sit at tick 0 the last one sets the opening tempo; with none, the
    // default does.
    for (const timeline::TempoChange& change : timeline.tempo_changes) {
        if (change.tick == 0) {
            opening = change.microseconds_per_quarter;
        }
    }
    std::vector<encode::SmfTempo> tempos{{0, opening}};
    for (const timeline::TempoChange& change : timeline.tempo_changes) {
        // Stopping here relies on tempo changes being in tick order. A change exactly at the limit
        // is still kept.
        if (change.tick > limit) {
            break;
        }
        // Tick 0 is already covered by the opening entry, which also keeps the list from being
        // empty when build_file takes its front.
        if (change.tick == 0 ||
            change.microseconds_per_quarter == tempos.back().microseconds_per_quarter) {
            continue;
        }
        tempos.push_back({change.tick, change.microseconds_per_quarter});
    }
    return tempos;
}

std::vector<encode::MeterChange> build_meters(const timeline::Timeline& timeline, uint64_t limit,
                                              encode::OpeningMeter& opening,
                                              std::vector<ScoreNotice>& notices) {
    const model::TimeSignature& first = timeline.opening_meter;
    // The opening meter starts from the timeline and is replaced below if a bar with some length
    // starts at tick 0.
    opening = {representable_meter(first.beats, first.beat_type), first.beats, first.beat_type};
    std::vector<encode::MeterChange> changes;
    const timeline::BarSpan* previous = nullptr;
    for (const timeline::BarSpan& bar : timeline.bar_spans) {
        if (bar.start_tick >= limit) {
            break;
        }
        if (bar.end_tick <= bar.start_tick) {
            continue;
        }
        if (previous != nullptr && previous->beats == bar.beats &&
            previous->beat_type == bar.beat_type) {
            continue;
        }
        // Set for an unsupported meter as well, so a run of bars in that meter gives one notice,
        // and the next writable meter counts as a change.
        previous = &bar;
        if (!representable_meter(bar.beats, bar.beat_type)) {
            ScoreNotice notice = ScoreNotice::make(
                1, NoticeCategory::Approximation,
                {ScoreNoticeKind::MidiMeterUnsupported{bar.number_text, bar.beats, bar.beat_type}});
            notice.measure = bar.measure_index;
            notices.push_back(std::move(notice));
            if (bar.start_tick == 0) {
                opening.present = false;
            }
        } else if (bar.start_tick == 0) {
            opening = {true, bar.beats, bar.beat_type};
        } else {
            changes.push_back({bar.start_tick, bar.beats, bar.beat_type});
        }
    }
    return changes;
}

} // namespace

std::string_view first_scalars(std::string_view text, size_t limit) {
    size_t scalars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (!continuation) {
            // The limit is tested only at a byte that begins a UTF-8 character, so a cut does not
            // split one: with a limit of 1, a two-byte letter followed by more text returns both
            // its bytes.
            if (scalars == limit) {
                return text.substr(0, i);
            }
            ++scalars;
        }
    }
    return text;
}

uint64_t count_track_chunks(std::span<const uint8_t> bytes) {
    uint64_t count = 0;
    size_t at = 0;
    // The position cannot pass the end, because each chunk length is checked before it is added;
    // the subtraction therefore does not wrap.
    while (bytes.size() - at >= 8) {
        const uint64_t length = (uint64_t{bytes[at + 4]} << 24) | (uint64_t{bytes[at + 5]} << 16) |
                                (uint64_t{bytes[at + 6]} << 8) | uint64_t{bytes[at + 7]};
        if (length > bytes.size() - at - 8) {
            break;
        }
        if (bytes[at] == 'M' && bytes[at + 1] == 'T' && bytes[at + 2] == 'r' &&
            bytes[at + 3] == 'k') {
            ++count;
        }
        // Skips the 8 bytes of type and length plus the body: a header chunk with 6 bytes of data
        // moves on by 14.
        at += 8 + static_cast<size_t>(length);
    }
    return count;
}

std::expected<MidiExport, ScoreError> build_file(const timeline::Timeline& timeline,
                                                 std::optional<uint8_t> program) {
    if (timeline.ticks_per_quarter < 1 ||
        timeline.ticks_per_quarter > timeline::MAX_TICKS_PER_QUARTER) {
        return std::unexpected(ScoreError{ScoreError::InvalidRequest{TOO_FINELY_DIVIDED}});
    }

    // Stays empty only if no lane holds a note, which is told apart from notes ending at tick 0.
    std::optional<uint64_t> latest_end;
    for (const timeline::TimelineTrack& track : timeline.tracks) {
        for (const timeline::TimelineVoice& lane : track.lanes) {
            for (const timeline::TimedNote& note : lane.notes) {
                latest_end = std::max(latest_end.value_or(0), note.end_tick);
            }
        }
    }
    if (!latest_end) {
        return std::unexpected(ScoreError{ScoreError::NoPlayableNote{NOTHING_TO_PLAY}});
    }

    MidiExport result;
    uint64_t limit = std::max(timeline.end_tick, *latest_end);
    if (limit > TICK_LIMIT) {
        result.notices.push_back(ScoreNotice::make(1, NoticeCategory::Approximation,
                                                   {ScoreNoticeKind::MidiLengthLimit{}}));
        limit = TICK_LIMIT;
    }

    const std::vector<encode::SmfTrack> tracks =
        build_tracks(timeline, program, limit, result.notices);
    // Notes exist at this point, but all of them were dropped for having no duration within the
    // limit.
    if (tracks.empty()) {
        return std::unexpected(ScoreError{ScoreError::NoPlayableNote{NO_PART_WITH_A_NOTE}});
    }

    encode::SmfTiming timing;
    timing.tempos = build_tempos(timeline, limit);
    // Fills timing.opening_meter through the reference, so it has to run before write_file reads
    // timing.
    const std::vector<encode::MeterChange> meters =
        build_meters(timeline, limit, timing.opening_meter, result.notices);

    const auto ticks_per_quarter = static_cast<uint16_t>(timeline.ticks_per_quarter);
    const encode::SmfHeader header{limit, timing.tempos.front().microseconds_per_quarter,
                                   static_cast<int16_t>(ticks_per_quarter)};
    auto bytes = encode::write_file(header, tracks, timing, meters);
    if (!bytes) {
        return std::unexpected(ScoreError{ScoreError::Smf{std::move(bytes.error())}});
    }

    result.bytes = std::move(*bytes);
    // Counted from the written bytes, so a track chunk the encoder adds on its own would be
    // included.
    result.track_count = count_track_chunks(result.bytes);
    result.end_tick = limit;
    result.ticks_per_quarter = ticks_per_quarter;
    return result;
}

std::expected<MidiExport, ScoreError> export_score(const timeline::Timeline& timeline,
                                                   std::optional<uint8_t> program) {
    return build_file(timeline, program);
}

} // namespace score_core::smf

/*
 * Pins down what smf::export_score makes of a Timeline: the MIDI bytes, the notices about content
 * that was left out, and the errors for a score that cannot be written. Many tests take duet(),
 * change a few fields and compare either the whole file or single track bodies cut out by
 * track_bodies. Body 0 holds tempo and meter, and the bodies after it hold the notes of one lane
 * each. Two tests go further: one has Python's mido read an exported file, and one starts from a
 * model::Score and runs compile() first.
 */
#include "base_core/testing/hex.hpp"
#include "score_core/model/score.hpp"
#include "score_core/timeline/compile.hpp"
#include "score_core/timeline/smf.hpp"
#include "score_core/timeline/timeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace smf_export_test {

using namespace score_core;
using namespace score_core::timeline;
using score_core::model::ScoreNotice;

namespace {

using base_core::testing::hex;
using base_core::testing::hex_text;

// The bodies of the track chunks, in order.
std::vector<std::vector<uint8_t>> track_bodies(const std::vector<uint8_t>& file) {
    std::vector<std::vector<uint8_t>> bodies;
    // The header chunk takes 14 bytes: 8 for tag and length and 6 of data. After it, a chunk is a
    // four-byte tag, a big-endian 32-bit length and the body. The lengths must stay within the
    // file, since the body is copied without a further bounds check.
    size_t at = 14;
    while (at + 8 <= file.size()) {
        const size_t length = (size_t{file[at + 4]} << 24) | (size_t{file[at + 5]} << 16) |
                              (size_t{file[at + 6]} << 8) | size_t{file[at + 7]};
        bodies.emplace_back(file.begin() + static_cast<long>(at + 8),
                            file.begin() + static_cast<long>(at + 8 + length));
        at += 8 + length;
    }
    return bodies;
}

// Looks for one unbroken run of bytes at any offset, without regard to where events begin.
// Patterns that include the delta time or the following event therefore pin down more than the
// event alone.
bool contains(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// A velocity left at 0 means unset, and the export plays it as 80.
TimedNote timed(uint64_t id, uint64_t start, uint64_t end, uint8_t key, uint8_t velocity = 0) {
    TimedNote note;
    note.note_id = id;
    note.start_tick = start;
    note.end_tick = end;
    note.key = key;
    note.velocity = velocity;
    return note;
}

// One index serves as both the bar position and the measure index. It counts from 0 and is
// separate from the printed number, so bar "1" has index 0.
BarSpan span(std::string number, uint64_t index, uint64_t start, uint64_t end, uint8_t beats = 4,
             uint8_t beat_type = 4) {
    BarSpan bar;
    bar.number_text = std::move(number);
    bar.bar_position = index;
    bar.measure_index = index;
    bar.start_tick = start;
    bar.end_tick = end;
    bar.beats = beats;
    bar.beat_type = beat_type;
    return bar;
}

// The program is used only when the export is given none of its own. All tracks get the same part
// id.
TimelineTrack track(std::string name, std::vector<TimelineVoice> lanes, uint8_t program = 0) {
    TimelineTrack out;
    out.part_id = "P";
    out.part_name = std::move(name);
    out.lanes = std::move(lanes);
    out.program = program;
    return out;
}

// A lane with a playable note becomes one track chunk on this channel; the staff number is used
// for naming the track.
TimelineVoice lane(uint8_t channel, uint8_t staff, std::vector<TimedNote> notes) {
    return TimelineVoice{std::move(notes), channel, staff};
}

// Violin and Cello, one whole note each in one 4/4 bar at 480 ticks per quarter.
Timeline duet() {
    // The numbers fit together as 4 quarters of 480 ticks, which makes 1920. Tempo changes,
    // velocities and opening meter keep their defaults, and the export turns those into 500000
    // microseconds per quarter, velocity 80 and a 4/4 meter.
    Timeline timeline;
    timeline.ticks_per_quarter = 480;
    timeline.tracks = {track("Violin", {lane(0, 1, {timed(1, 0, 1920, 76)})}),
                       track("Cello", {lane(1, 1, {timed(2, 0, 1920, 48)})})};
    timeline.bar_spans = {span("1", 0, 0, 1920)};
    timeline.end_tick = 1920;
    return timeline;
}

std::string error_text(const std::expected<smf::MidiExport, ScoreError>& result) {
    return result ? std::string("ok") : result.error().user_message();
}

std::vector<std::string> messages_of(const std::vector<ScoreNotice>& notices) {
    std::vector<std::string> messages;
    for (const ScoreNotice& notice : notices) {
        messages.push_back(notice.message);
    }
    return messages;
}

// The track name that opens a track chunk body: delta 00, FF 03, length, bytes.
std::string name_of(const std::vector<uint8_t>& body) {
    // Skips the delta, FF and 03. The length that follows is a variable-length number with 7 bits
    // per byte, where a set high bit means another byte follows. A name of 180 bytes has the
    // length 81 34, read as 1 * 128 + 52.
    size_t at = 3;
    size_t length = 0;
    while (body[at] & 0x80) {
        length = (length << 7) | (body[at++] & 0x7F);
    }
    length = (length << 7) | body[at++];
    return std::string(body.begin() + static_cast<long>(at),
                       body.begin() + static_cast<long>(at + length));
}

} // namespace

TEST(SmfExport, WritesTheDuetByteForByte) {
    const auto result = smf::export_score(duet(), uint8_t{0});
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // The header says format 1, three tracks and 01 E0, which is 480 ticks per quarter. The delta
    // 8F 00 is 15 * 128 = 1920, the end of the bar, and 50 is velocity 80. Notes end with a real
    // note-off (80 or 81), followed at once by the end of the track.
    EXPECT_EQ(hex_text(result->bytes),
              hex_text(hex("4D 54 68 64 00 00 00 06 00 01 00 03 01 E0 "
                           "4D 54 72 6B 00 00 00 1D 00 FF 03 05 54 65 6D 70 6F 00 FF 51 03 07 A1 "
                           "20 00 FF 58 04 04 02 18 08 8F 00 FF 2F 00 "
                           "4D 54 72 6B 00 00 00 1A 00 FF 03 06 56 69 6F 6C 69 6E 00 C0 00 00 90 "
                           "4C 50 8F 00 80 4C 00 00 FF 2F 00 "
                           "4D 54 72 6B 00 00 00 19 00 FF 03 05 43 65 6C 6C 6F 00 C1 00 00 91 30 "
                           "50 8F 00 81 30 00 00 FF 2F 00")));
    EXPECT_EQ(result->bytes.size(), 118u);
    EXPECT_EQ(result->end_tick, 1920u);
    // Two parts give three chunks, because the tempo track counts as one.
    EXPECT_EQ(result->track_count, 3u);
    EXPECT_EQ(result->ticks_per_quarter, 480u);
    EXPECT_TRUE(result->notices.empty());
}

TEST(SmfExport, UsesTheGivenProgramOrEachPartsOwn) {
    Timeline timeline = duet();
    timeline.tracks[0].program = 40;
    timeline.tracks[1].program = 42;
    // The given program replaces those of both parts: 73 is 49 in hex. With nullopt the parts keep
    // their own, 40 as 28 and 42 as 2A.
    const auto given = smf::export_score(timeline, uint8_t{73});
    const auto own = smf::export_score(timeline, std::nullopt);
    ASSERT_TRUE(given && own);
    EXPECT_TRUE(contains(given->bytes, hex("C0 49")));
    EXPECT_TRUE(contains(given->bytes, hex("C1 49")));
    EXPECT_TRUE(contains(own->bytes, hex("C0 28")));
    EXPECT_TRUE(contains(own->bytes, hex("C1 2A")));
    // Program numbers have 7 bits, so 128 is the first value out of range.
    EXPECT_EQ(error_text(smf::export_score(timeline, uint8_t{128})),
              "invalid SMF export: channel or program outside MIDI bounds");
}

TEST(SmfExport, RefusesWhatCannotBeWritten) {
    // The tracks remain but have no lanes, which is a score with nothing to play.
    Timeline rests_only = duet();
    for (TimelineTrack& t : rests_only.tracks) {
        t.lanes.clear();
    }
    Timeline all_dropped = duet();
    // Here a note exists, but it starts at 4294967295, the last tick the export can reach, so no
    // duration is left and it is dropped. That gives a different sentence from a score that had no
    // notes to begin with.
    all_dropped.tracks = {track("x", {lane(0, 1, {timed(1, 4'294'967'295, 4'294'967'300, 60)})})};
    Timeline zero_ppq = duet();
    zero_ppq.ticks_per_quarter = 0;
    Timeline coarse_ppq = duet();
    // The division field of a MIDI header has 15 bits for ticks per quarter, so 32767 is its
    // largest value.
    coarse_ppq.ticks_per_quarter = 32768;
    Timeline high_key = duet();
    high_key.tracks[0].lanes[0].notes[0].key = 132;
    Timeline many_parts = duet();
    many_parts.tracks.assign(129, duet().tracks[0]);

    struct Case {
        const char* what;
        Timeline timeline;
        std::string message;
    };
    const std::vector<Case> cases{
        {"rests only", rests_only, "this score has nothing to play, so there is nothing to write"},
        {"every note dropped", all_dropped, "this score has no part with a note to write"},
        {"ticks per quarter 0", zero_ppq,
         "this score is too finely divided to write as a MIDI file"},
        {"ticks per quarter 32768", coarse_ppq,
         "this score is too finely divided to write as a MIDI file"},
        {"sounding key above 127", high_key,
         "invalid SMF export: invalid note pitch, velocity or tick interval"},
        {"129 staves with notes", many_parts, "this score is too large to write as one MIDI file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_text(smf::export_score(c.timeline, uint8_t{0})), c.message) << c.what;
    }
    // The user text does not name the kind of error, so the alternative held in the variant is
    // checked separately for one case of each kind.
    const auto refused = smf::export_score(zero_ppq, uint8_t{0});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(std::holds_alternative<ScoreError::InvalidRequest>(refused.error().value));
    const auto silent = smf::export_score(rests_only, uint8_t{0});
    ASSERT_FALSE(silent.has_value());
    EXPECT_TRUE(std::holds_alternative<ScoreError::NoPlayableNote>(silent.error().value));
    const auto smf_error = smf::export_score(high_key, uint8_t{0});
    ASSERT_FALSE(smf_error.has_value());
    EXPECT_TRUE(std::holds_alternative<ScoreError::Smf>(smf_error.error().value));
}

TEST(SmfExport, CutsContentAtTheTickLimit) {
    Timeline timeline = duet();
    // Starts below the limit of 4294967295 and ends above it, so it is kept and shortened. The
    // note for the cello starts at the limit itself and has nothing left to play.
    timeline.tracks[0].lanes[0].notes.push_back(timed(7, 1920, 4'294'967'400, 77, 100));
    timeline.tracks[1].lanes[0].notes.push_back(timed(8, 4'294'967'295, 4'294'967'400, 50));
    // The limit is inclusive for tempo changes: 400000 falls on it and is written, while 300000 is
    // one tick later and is not.
    timeline.tempo_changes = {{0, 600'000}, {4'294'967'295, 400'000}, {4'294'967'296, 300'000}};
    const auto result = smf::export_score(timeline, uint8_t{0});
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->end_tick, 4'294'967'295u);
    // One notice speaks for the cut as a whole and one for the dropped note. Note 7, which was
    // only shortened, gets none of its own.
    EXPECT_EQ(messages_of(result->notices),
              (std::vector<std::string>{"The score exceeded the MIDI writer\u2019s length limit. "
                                        "Only the portion before that limit was saved.",
                                        "MIDI note 50 had no playable duration in the exported "
                                        "range and was omitted."}));
    EXPECT_EQ(result->notices[0].severity, 1);
    EXPECT_EQ(result->notices[0].category, 7);
    EXPECT_EQ(result->notices[0].note, std::nullopt);
    // The notice carries the note's id, 8, while its text gives the MIDI key, 50.
    EXPECT_EQ(result->notices[1].note, std::optional<uint64_t>{8});
    EXPECT_EQ(result->notices[1].part, std::nullopt);
    EXPECT_EQ(result->notices[1].measure, std::nullopt);
    EXPECT_EQ(result->notices[1].severity, 1);
    EXPECT_EQ(result->notices[1].category, 5);

    const std::vector<std::vector<uint8_t>> bodies = track_bodies(result->bytes);
    ASSERT_EQ(bodies.size(), 3u);
    // The tempo at the limit is written, the one past it is not; the note released at the
    // limit ends with the track there.
    EXPECT_TRUE(contains(bodies[0], hex("FF 51 03 06 1A 80 00 FF 2F 00")));
    EXPECT_FALSE(contains(bodies[0], hex("FF 51 03 04 93 E0")));
    // 4D is key 77. The delta 00 before FF 2F 00 shows that the release and the end of the track
    // share the same tick.
    EXPECT_TRUE(contains(bodies[1], hex("80 4D 00 00 FF 2F 00")));
    // The cello keeps only its first note: one note on, one note off.
    EXPECT_EQ(std::count(bodies[2].begin(), bodies[2].end(), uint8_t{0x91}), 1);
}

TEST(SmfExport, NamesTracksByPartAndStaff) {
    Timeline two_staves = duet();
    two_staves.tracks = {
        track("Piano", {lane(0, 1, {timed(1, 0, 480, 60)}), lane(1, 2, {timed(2, 0, 480, 48)})})};
    Timeline second_dropped = two_staves;
    // Start and end are equal, so the second lane has no playable note and gets no track. The
    // remaining track is still called "Piano staff 1", because the suffix depends on how many
    // lanes the part has and not on how many are written.
    second_dropped.tracks[0].lanes[1].notes = {timed(2, 2000, 2000, 48)};
    Timeline one_lane = duet();
    // A part with a single lane gets no suffix, even when that lane is on staff 2.
    one_lane.tracks = {track("Piano", {lane(1, 2, {timed(2, 0, 480, 48)})})};
    std::string long_name;
    for (int i = 0; i < 65; ++i) {
        long_name += "\xC3\xA9"; // U+00E9, two bytes
        // Appended on its own because an "a" straight after \xA9 would be read as another hex
        // digit of the escape.
        long_name += "a";
    }
    Timeline long_named = duet();
    long_named.tracks[0].part_name = long_name;

    // Returns the names of the note tracks, starting at 1 to pass over the tempo track. A failed
    // export gives an empty list, which then fails the comparison.
    const auto names = [](const Timeline& timeline) {
        const auto result = smf::export_score(timeline, uint8_t{0});
        std::vector<std::string> out;
        if (result) {
            const auto bodies = track_bodies(result->bytes);
            for (size_t i = 1; i < bodies.size(); ++i) {
                out.push_back(name_of(bodies[i]));
            }
        }
        return out;
    };
    EXPECT_EQ(names(two_staves), (std::vector<std::string>{"Piano staff 1", "Piano staff 2"}));
    EXPECT_EQ(names(second_dropped), (std::vector<std::string>{"Piano staff 1"}));
    EXPECT_EQ(names(one_lane), (std::vector<std::string>{"Piano"}));
    std::string cut;
    // The limit counts characters and not bytes: of the 130 characters given, 120 remain, which
    // are 60 pairs and 180 bytes. A two-byte character is never split.
    for (int i = 0; i < 60; ++i) {
        cut += "\xC3\xA9";
        cut += "a";
    }
    EXPECT_EQ(names(long_named), (std::vector<std::string>{cut, "Cello"}));

    // The four-byte character counts as one, so it is the third and last to be kept. A limit above
    // the length returns the whole text.
    EXPECT_EQ(smf::first_scalars("ab\xF0\x9F\x8E\xB5z", 3), "ab\xF0\x9F\x8E\xB5");
    EXPECT_EQ(smf::first_scalars("abc", 5), "abc");
    EXPECT_EQ(smf::first_scalars("abc", 0), "");
}

TEST(SmfExport, PlaysUnsetVelocityAsEighty) {
    Timeline timeline = duet();
    // In MIDI a note-on with velocity 0 acts as a release, so an unset velocity cannot be written
    // as it stands. It becomes 50, which is 80, while the cello's 33 is written unchanged as 21.
    timeline.tracks[0].lanes[0].notes[0].velocity = 0;
    timeline.tracks[1].lanes[0].notes[0].velocity = 33;
    const auto result = smf::export_score(timeline, uint8_t{0});
    ASSERT_TRUE(result.has_value());
    const auto bodies = track_bodies(result->bytes);
    EXPECT_TRUE(contains(bodies[1], hex("90 4C 50")));
    EXPECT_TRUE(contains(bodies[2], hex("91 30 21")));
}

TEST(SmfExport, WritesTheTempoMap) {
    Timeline timeline = duet();
    // Four bars of 1920 make 7680, and this value is the limit for the tempo changes below.
    timeline.end_tick = 4 * 1920;
    timeline.tempo_changes = {{0, 400'000},    {1920, 400'000}, {3840, 600'000},
                              {5760, 600'000}, {7680, 500'000}, {7681, 300'000}};
    const auto result = smf::export_score(timeline, uint8_t{0});
    ASSERT_TRUE(result.has_value());
    const auto bodies = track_bodies(result->bytes);
    // Opening 400000, then 600000 at 3840, then 500000 at the limit 7680; the repeated
    // tempos and the one past the limit are left out.
    EXPECT_EQ(hex_text(bodies[0]), hex_text(hex("00 FF 03 05 54 65 6D 70 6F 00 FF 51 03 06 1A 80 "
                                                "00 FF 58 04 04 02 18 08 "
                                                "9E 00 FF 51 03 09 27 C0 "
                                                "9E 00 FF 51 03 07 A1 20 00 FF 2F 00")));
}

TEST(SmfExport, WritesOnlyStorableMeters) {
    Timeline six_eight = duet();
    six_eight.opening_meter = {6, 8};
    six_eight.bar_spans = {span("1", 0, 0, 1440, 6, 8), span("2", 1, 1440, 1920, 6, 8)};
    const auto compound = smf::export_score(six_eight, uint8_t{0});
    ASSERT_TRUE(compound.has_value());
    // The meter event stores the lower number as a power of two: 8 is written as 03, and 4 as 02
    // in the other tests. A lower number such as 6 has no such form.
    EXPECT_TRUE(contains(track_bodies(compound->bytes)[0], hex("00 FF 58 04 06 03 18 08")));

    Timeline odd = duet();
    odd.end_tick = 7000;
    odd.opening_meter = {5, 6};
    // Bars 1 and 2 share the unstorable 5/6, yet one notice covers both and names the first. Bar 3
    // begins and ends at 3200, so its 7/4 never takes effect.
    odd.bar_spans = {span("1", 0, 0, 1600, 5, 6), span("2", 1, 1600, 3200, 5, 6),
                     span("3", 2, 3200, 3200, 7, 4), span("4", 3, 3200, 5120, 4, 4),
                     span("5", 4, 5120, 7000, 4, 4)};
    const auto result = smf::export_score(odd, uint8_t{0});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(messages_of(result->notices),
              (std::vector<std::string>{
                  "MIDI cannot store the 5/6 meter in bar 1. Note timing is preserved."}));
    // The measure is the index counted from 0, while the message uses the printed number 1.
    EXPECT_EQ(result->notices[0].measure, std::optional<uint64_t>{0});
    EXPECT_EQ(result->notices[0].part, std::nullopt);
    EXPECT_EQ(result->notices[0].note, std::nullopt);
    EXPECT_EQ(result->notices[0].severity, 1);
    EXPECT_EQ(result->notices[0].category, 7);
    // No time signature at tick 0; the empty 7/4 bar is skipped; 4/4 from tick 3200 on.
    EXPECT_EQ(hex_text(track_bodies(result->bytes)[0]),
              hex_text(hex("00 FF 03 05 54 65 6D 70 6F 00 FF 51 03 07 A1 20 "
                           "99 00 FF 58 04 04 02 18 08 9D 58 FF 2F 00")));

    // A later unstorable bar keeps the meter before it in force.
    Timeline later = duet();
    later.end_tick = 3840;
    // An upper number of 0 cannot be stored either. The printed number may contain letters and
    // reaches the message as it is.
    later.bar_spans = {span("1", 0, 0, 1920), span("2a", 1, 1920, 3840, 0, 4)};
    const auto kept = smf::export_score(later, uint8_t{0});
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(messages_of(kept->notices),
              (std::vector<std::string>{
                  "MIDI cannot store the 0/4 meter in bar 2a. Note timing is preserved."}));
    // After the opening 4/4 the next event is the end of the track, a full 3840 ticks later, so
    // nothing was written at bar 2a.
    EXPECT_TRUE(contains(track_bodies(kept->bytes)[0], hex("00 FF 58 04 04 02 18 08 9E 00 FF 2F")));
}

TEST(SmfExport, CountsTrackChunks) {
    EXPECT_EQ(smf::count_track_chunks({}), 0u);
    const std::vector<uint8_t> bytes =
        hex("4D 54 68 64 00 00 00 06 00 01 00 02 01 E0 4D 54 72 6B 00 00 00 01 00 "
            "4D 54 72 6B 00 00 00 05 00");
    // The header announces two tracks, but the count comes from walking the chunks. The first is
    // complete with its one byte; the second claims 5 bytes and has 1.
    EXPECT_EQ(smf::count_track_chunks(bytes), 1u); // the second chunk runs past the end
}

TEST(SmfExport, MidoReadsTheExport) {
    // A machine without Python or mido gives a nonzero status, and the test is then skipped and
    // not failed.
    if (std::system("/usr/bin/python3 -c 'import mido' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3-mido is not installed";
    }
    Timeline timeline = duet();
    timeline.end_tick = 3840;
    timeline.tempo_changes = {{0, 600'000}, {1920, 450'000}};
    // Two notes start together and a third follows, which with the cello's note makes the four
    // that mido must count. The cello's note ends at 1920 while the score runs to 3840, so the
    // test also shows that tracks are extended to the common end.
    timeline.tracks[0].lanes[0].notes = {timed(1, 0, 480, 76), timed(2, 0, 480, 79),
                                         timed(3, 480, 3840, 81, 110)};
    const auto result = smf::export_score(timeline, uint8_t{5});
    ASSERT_TRUE(result.has_value());

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "tavrin-smf-export-mido-test";
    std::filesystem::create_directories(folder);
    const std::filesystem::path midi = folder / "score.mid";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Python opens it.
    std::ofstream(midi, std::ios::binary)
        .write(reinterpret_cast<const char*>(result->bytes.data()),
               static_cast<long>(result->bytes.size()));
    const std::filesystem::path script = folder / "read.py";
    // mido gives the time of a message as a delta, so the script adds these up to get absolute
    // ticks. It counts a note_on only when its velocity is above 0, since 0 means a release.
    std::ofstream(script) << R"(import sys, mido
m = mido.MidiFile(sys.argv[1])
notes, tempos, ends = 0, [], []
for track in m.tracks:
    tick = 0
    for msg in track:
        tick += msg.time
        if msg.type == 'note_on' and msg.velocity > 0:
            notes += 1
        if msg.type == 'set_tempo':
            tempos.append('%d@%d' % (msg.tempo, tick))
    ends.append(str(tick))
print('%d tracks, %d notes, ppq %d, tempo %s, ends %s' % (len(m.tracks), notes, m.ticks_per_beat, ' '.join(tempos), ' '.join(ends)))
)";
    const std::filesystem::path output = folder / "output.txt";
    // Error output goes into the same file, so a Python traceback appears in the failure message
    // below.
    const std::string command = "/usr/bin/python3 " + script.string() + " " + midi.string() + " >" +
                                output.string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The output has been read by now. Cleaning up before the assertion matters because a failed
    // ASSERT leaves the test at once.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(status, 0) << text;
    EXPECT_EQ(text,
              "3 tracks, 4 notes, ppq 480, tempo 600000@0 450000@1920, ends 3840 3840 3840\n");
}

namespace {

// Builds a part with one default bar, filled by a single note of duration 4. The note always gets
// the id 1, so a score that joins several parts has to renumber them to keep the ids apart.
model::Part one_bar_part(std::string id, std::string name, model::Pitch pitch) {
    model::Part part = model::Part::make(std::move(id), std::move(name));
    model::Measure bar = model::Measure::make("1", model::Attributes::defaults());
    bar.events = {model::Event::make_note(1, 0, 4, 1, 1, pitch)};
    part.bars.push_back(bar);
    return part;
}

} // namespace

TEST(SmfExport, ExportsACompiledScore) {
    model::Score score;
    // The first number of a pitch is the letter counted from A as 0, and the last is the octave.
    // So 4 with octave 5 is E5, key 76, and 2 with octave 3 is C3, key 48, the same keys as in
    // duet().
    score.parts = {one_bar_part("P1", "Violin", model::Pitch{4, 0, 5}),
                   one_bar_part("P2", "Cello", model::Pitch{2, 0, 3})};
    score.parts[1].bars[0].events[0].stable_note_id = 2;
    const auto result = smf::export_score(compile(score, 480), uint8_t{0});
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->bytes.size(), 118u);
    // These are the same 118 bytes that the hand-made duet gives, so compile() and the timeline
    // built by the tests agree on ticks, channels and names.
    EXPECT_EQ(hex_text(result->bytes),
              hex_text(hex("4D 54 68 64 00 00 00 06 00 01 00 03 01 E0 "
                           "4D 54 72 6B 00 00 00 1D 00 FF 03 05 54 65 6D 70 6F 00 FF 51 03 07 A1 "
                           "20 00 FF 58 04 04 02 18 08 8F 00 FF 2F 00 "
                           "4D 54 72 6B 00 00 00 1A 00 FF 03 06 56 69 6F 6C 69 6E 00 C0 00 00 90 "
                           "4C 50 8F 00 80 4C 00 00 FF 2F 00 "
                           "4D 54 72 6B 00 00 00 19 00 FF 03 05 43 65 6C 6C 6F 00 C1 00 00 91 30 "
                           "50 8F 00 81 30 00 00 FF 2F 00")));
    EXPECT_EQ(result->end_tick, 1920u);
    EXPECT_EQ(result->track_count, 3u);
    EXPECT_TRUE(result->notices.empty());

    // A first bar in 5/6 gets no time signature; the 4/4 bar after it gets one at its start.
    model::Score odd;
    odd.parts = {one_bar_part("P1", "Flute", model::Pitch{2, 0, 5})};
    // Refers into the bars vector, so it must not be used once the second bar has been pushed,
    // which may move the elements.
    model::Measure& first = odd.parts[0].bars[0];
    first.attributes.beats = 5;
    first.attributes.beat_type = 6;
    model::Measure second = model::Measure::make("2", model::Attributes::defaults());
    second.events = {model::Event::make_note(2, 0, 4, 1, 1, model::Pitch{3, 0, 5})};
    odd.parts[0].bars.push_back(second);
    const auto exported = smf::export_score(compile(odd, 480), uint8_t{0});
    ASSERT_TRUE(exported.has_value()) << exported.error().message();
    EXPECT_EQ(messages_of(exported->notices),
              (std::vector<std::string>{
                  "MIDI cannot store the 5/6 meter in bar 1. Note timing is preserved."}));
    // The first 8F 00 puts the 4/4 at tick 1920. That is the length of the note in bar 1, and not
    // the 1600 ticks that a 5/6 bar would span.
    EXPECT_EQ(hex_text(track_bodies(exported->bytes)[0]),
              hex_text(hex("00 FF 03 05 54 65 6D 70 6F 00 FF 51 03 07 A1 20 "
                           "8F 00 FF 58 04 04 02 18 08 8F 00 FF 2F 00")));

    // A rest is an event in the model but gives no note to play, so the compiled score ends in the
    // same error as the timeline with empty tracks.
    model::Score rests;
    rests.parts = {model::Part::make("P1", "Flute")};
    model::Measure bar = model::Measure::make("1", model::Attributes::defaults());
    bar.events = {model::Event::make_rest(1, 0, 4, 1, 1)};
    rests.parts[0].bars.push_back(bar);
    EXPECT_EQ(error_text(smf::export_score(compile(rests, 480), uint8_t{0})),
              "this score has nothing to play, so there is nothing to write");
}

} // namespace smf_export_test

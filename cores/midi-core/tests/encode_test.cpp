/*
 * Checks the SMF encoder from single variable-length numbers up to whole files, mostly by
 * comparing output bytes with literal hex. The helpers build a one-tempo timing and a default
 * piano track, so a test spells out just the values it is about, and note_chunk cuts the first
 * note track out of a finished file. Refusals come back as error values, which error_of turns into
 * text so that one table can hold successes and failures. The pooled and sequential paths are
 * compared with each other instead of with fixed bytes, and the last test lets the mido library
 * parse a written file.
 */
#include "base_core/testing/hex.hpp"
#include "midi_core/files/write/encode.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace encode_test {

using namespace midi_core;
using namespace midi_core::encode;

namespace {

using base_core::testing::hex;
using base_core::testing::hex_text;

// Looks for part as one unbroken run of bytes, so a match also proves the order of the events
// inside it. An empty part counts as found unless bytes is empty too.
bool contains(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// Gives a tempo map with its single entry at tick 0, where a map has to open. The tempo is in
// microseconds per quarter note, so the default is 120 beats a minute; the first meter field says
// whether there is an opening meter.
SmfTiming timing_of(uint32_t tempo = 500'000, OpeningMeter meter = {true, 4, 4}) {
    return SmfTiming{{SmfTempo{0, tempo}}, meter};
}

// The name and program 0 set here appear in the expected hex as "FF 03 05 50 69 61 6E 6F" and "C0
// 00", so changing either breaks the tests that spell out a whole track.
SmfTrack track_of(std::vector<SmfNote> notes, uint8_t channel = 0) {
    return SmfTrack{"Piano", std::move(notes), true, 0, channel};
}

// The body of the second chunk (the first note track), after its name and program.
std::vector<uint8_t> note_chunk(const std::vector<uint8_t>& file) {
    // The header chunk takes 14 bytes: a 4-byte tag, a 4-byte length and 6 bytes of data. The
    // tempo track starts right after it.
    size_t at = 14;
    // Reads the big-endian length that follows the 4-byte tag of the chunk at this offset. Each
    // byte is widened to uint32_t first, because a plain byte would be promoted to signed int and
    // a high bit shifted by 24 would not fit.
    const auto length = [&](size_t chunk) {
        return (uint32_t{file[chunk + 4]} << 24) | (uint32_t{file[chunk + 5]} << 16) |
               (uint32_t{file[chunk + 6]} << 8) | uint32_t{file[chunk + 7]};
    };
    // Steps over the tempo track, tag and length included, to reach the first note track. No
    // bounds are checked, so callers must first assert that the file was written.
    at += 8 + length(at);
    return {file.begin() + static_cast<long>(at) + 8,
            file.begin() + static_cast<long>(at + 8 + length(at))};
}

// Maps success to "ok", which lets accepted and refused inputs share one expected-text column.
std::string error_of(const std::expected<std::vector<uint8_t>, SmfExportError>& result) {
    return result ? std::string("ok") : result.error().message();
}

} // namespace

// The values sit on the edges where the encoding grows by a byte: 127 to 128, 16383 to 16384, and
// 2097152 as the first with four bytes. 268435455 is 2^28 - 1, the largest that four groups of 7
// bits hold. 1920 is 15 x 128 + 0, so it becomes 8F 00: the high bit marks that another byte
// follows.
TEST(SmfEncoder, WritesVariableLengthQuantities) {
    const std::vector<std::pair<uint32_t, std::string>> cases{
        {0, "00"},        {127, "7F"},         {128, "81 00"},           {1920, "8F 00"},
        {16383, "FF 7F"}, {16384, "81 80 00"}, {2097152, "81 80 80 00"}, {268435455, "FF FF FF 7F"},
    };
    for (const auto& [value, expected] : cases) {
        std::vector<uint8_t> buffer;
        write_vlq(value, buffer);
        EXPECT_EQ(hex_text(buffer), expected) << value;
    }
}

TEST(SmfEncoder, WritesTheHeaderChunk) {
    const std::vector<SmfTrack> tracks{track_of({{0, 480, 60, 80}}), track_of({{0, 480, 48, 80}})};
    const auto file = write_file(SmfHeader{480, 500'000, 480}, tracks, timing_of(), {});
    ASSERT_TRUE(file.has_value());
    // The data after the length 6 is format 1, then 3 tracks, because the tempo track is counted
    // beside the two note tracks, then 480 ticks per quarter note as 01 E0.
    EXPECT_EQ(std::vector<uint8_t>(file->begin(), file->begin() + 14),
              hex("4D 54 68 64 00 00 00 06 00 01 00 03 01 E0"));
    // 32767 is the largest division with a clear top bit; a set top bit would mean SMPTE time
    // instead of ticks per quarter note.
    EXPECT_EQ(Division(1, 2, 32767).to_bytes(), (std::array<uint8_t, 6>{0, 1, 0, 2, 0x7F, 0xFF}));
}

// Running status: the second note-on is just "00 40 50", since 90 still applies. The first release
// changes the status to 80, which the second release then shares. 83 60 is the 480 ticks between
// them (3 x 128 + 96).
TEST(SmfEncoder, SharesTheStatusByteOfAChord) {
    const std::vector<SmfTrack> tracks{track_of({{0, 480, 60, 80}, {0, 480, 64, 80}})};
    const auto file = write_file(SmfHeader{480, 500'000, 480}, tracks, timing_of(), {});
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(hex_text(note_chunk(*file)), "00 FF 03 05 50 69 61 6E 6F 00 C0 00 "
                                           "00 90 3C 50 00 40 50 83 60 80 3C 00 00 40 00 "
                                           "00 FF 2F 00");
}

// Both notes use key 60 and meet at tick 480. The release has to come first there, or it would cut
// off the note that has just begun. The notes are given in reverse order to show that the encoder
// sorts by tick. Without a program no C3 event appears, while an empty name still gives a name
// event of length 0.
TEST(SmfEncoder, ReleasesANoteBeforeTheSameKeyStartsAgain) {
    const std::vector<SmfTrack> tracks{
        SmfTrack{"", {{480, 960, 60, 90}, {0, 480, 60, 80}}, false, 0, 3}};
    const auto file = write_file(SmfHeader{960, 500'000, 480}, tracks, timing_of(), {});
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(hex_text(note_chunk(*file)), "00 FF 03 00 00 93 3C 50 83 60 83 3C 00 00 93 3C 5A "
                                           "83 60 83 3C 00 00 FF 2F 00");
}

TEST(SmfEncoder, BridgesLongGapsWithFillersAndRepeatsTheStatusAfterThem) {
    // One tick more than a single delta can hold, so the wait for the second note needs a filler.
    const uint64_t late = 268'435'456;
    const std::vector<SmfTrack> tracks{track_of({{0, late + 1, 60, 80}, {late, late + 1, 64, 80}})};
    const auto file = write_file(SmfHeader{late + 1, 500'000, 480}, tracks, timing_of(), {});
    ASSERT_TRUE(file.has_value());
    // The filler is an empty text event, FF 01 00, at the largest delta; the remaining tick goes
    // before the next note-on. That note-on writes 90 again although the status has not changed,
    // because a meta event cancels running status.
    EXPECT_EQ(hex_text(note_chunk(*file)), "00 FF 03 05 50 69 61 6E 6F 00 C0 00 "
                                           "00 90 3C 50 FF FF FF 7F FF 01 00 01 90 40 50 "
                                           "01 80 3C 00 00 40 00 00 FF 2F 00");

    // The end of track at the largest tick takes 16 fillers and a remainder.
    const std::vector<SmfTrack> short_note{track_of({{0, 1, 60, 80}})};
    // The note ends at tick 1, so the silence to be bridged is one tick shorter than MAX_END_TICK.
    const auto longest =
        write_file(SmfHeader{MAX_END_TICK, 500'000, 480}, short_note, timing_of(), {});
    ASSERT_TRUE(longest.has_value());
    const std::vector<uint8_t> body = note_chunk(*longest);
    const std::vector<uint8_t> filler = hex("FF FF FF 7F FF 01 00");
    size_t fillers = 0;
    // Moves on by a whole filler after each match, so that matches cannot overlap and be counted
    // twice.
    for (auto it = body.begin();
         (it = std::search(it, body.end(), filler.begin(), filler.end())) != body.end();
         it += static_cast<long>(filler.size())) {
        ++fillers;
    }
    EXPECT_EQ(fillers, 16u); // 4294967294 = 16 x 268435455 + 14
    // Ties the last filler to the end of track: the remainder 14 is written as 0E directly before
    // FF 2F 00.
    EXPECT_TRUE(contains(body, hex("FF FF FF 7F FF 01 00 0E FF 2F 00")));
}

// Tempo and meter changes are merged into one track by tick, and at tick 960, where both fall, the
// tempo comes first. Deltas count from the previous event of either kind: 87 40 is 960, then 83 60
// is 480 twice. The length 3D is 61, the bytes from the name through the end of track.
TEST(SmfEncoder, WritesTheTempoTrack) {
    SmfTiming timing{{{0, 500'000}, {960, 400'000}, {1920, 0xFF'FFFF}}, {true, 6, 8}};
    const std::vector<MeterChange> meters{{960, 3, 4}, {1440, 2, 2}};
    const std::vector<SmfTrack> tracks{track_of({{0, 1920, 60, 80}})};
    const auto file = write_file(SmfHeader{1920, 500'000, 480}, tracks, timing, meters);
    ASSERT_TRUE(file.has_value());
    // A time signature stores its denominator as a power of two, so 6/8 is 06 03, 3/4 is 03 02 and
    // 2/2 is 02 01. 500000 is 07 A1 20, and FF FF FF is the slowest tempo that three bytes hold.
    EXPECT_TRUE(contains(*file, hex("4D 54 72 6B 00 00 00 3D "
                                    "00 FF 03 05 54 65 6D 70 6F 00 FF 51 03 07 A1 20 "
                                    "00 FF 58 04 06 03 18 08 "
                                    "87 40 FF 51 03 06 1A 80 00 FF 58 04 03 02 18 08 "
                                    "83 60 FF 58 04 02 01 18 08 "
                                    "83 60 FF 51 03 FF FF FF 00 FF 2F 00")))
        << hex_text(*file);

    // An opening meter that a time signature cannot hold, or none, writes none.
    for (const OpeningMeter meter :
         {OpeningMeter{true, 5, 6}, OpeningMeter{false, 4, 4}, OpeningMeter{true, 0, 4}}) {
        const auto plain =
            write_file(SmfHeader{1920, 500'000, 480}, tracks, timing_of(500'000, meter), {});
        ASSERT_TRUE(plain.has_value());
        // The length 15 is 21 bytes: 9 for the name, 7 for the tempo and 5 for the end, which
        // leaves no room for a time signature. The end still waits until tick 1920, 8F 00.
        EXPECT_TRUE(contains(*plain, hex("4D 54 72 6B 00 00 00 15 00 FF 03 05 54 65 6D 70 6F "
                                         "00 FF 51 03 07 A1 20 8F 00 FF 2F 00")));
    }
}

// A model can break several rules at once, and the error that is reported depends on the order of
// the checks. The rows that break two rules pin that order: meter changes are checked before the
// header's tempo, and tracks before the tempo map.
TEST(SmfEncoder, ChecksTheModelInItsOrder) {
    struct Case {
        const char* what;
        SmfHeader header;
        std::vector<SmfTrack> tracks;
        SmfTiming timing;
        std::vector<MeterChange> meters;
        std::string error;
    };
    const SmfHeader header{1920, 500'000, 480};
    const std::vector<SmfTrack> good{track_of({{0, 480, 60, 80}})};
    const std::string invalid = "invalid SMF export: ";
    const std::string bounds = "SMF export exceeds its supported size bounds";
    std::vector<SmfTrack> too_many(129, good[0]);
    std::vector<SmfTrack> long_name = good;
    long_name[0].name.assign(1025, 'x');
    std::vector<SmfTrack> name_at_limit = good;
    // Together with the 1025-byte name this fixes the limit from both sides: 1024 is accepted, one
    // more is refused.
    name_at_limit[0].name.assign(1024, 'x');
    // The two tracks hold 131072 + 131073 = 262145 notes. Neither comes near that number alone, so
    // the refusal shows that notes are summed over the tracks.
    std::vector<SmfTrack> too_many_notes{track_of(std::vector<SmfNote>(131'072, {0, 1, 60, 80})),
                                         track_of(std::vector<SmfNote>(131'073, {0, 1, 60, 80}))};

    // Rows come in near pairs around a limit: a change at tick 1920 is accepted and one at 1921
    // refused, since the file ends at 1920. The header's tempo and the tempo map are checked
    // separately, with different messages. Two tempos at tick 480 count as out of order, so ticks
    // must strictly rise. A first tempo at 1921 breaks two rules and reports the one about the
    // end. Program 200 passes when the track is marked as having no program.
    const std::vector<Case> cases{
        {"good", header, good, timing_of(), {}, "ok"},
        {"ppq 0",
         {1920, 500'000, 0},
         good,
         timing_of(),
         {},
         invalid + "tempo or PPQ outside SMF bounds"},
        {"negative ppq",
         {1920, 500'000, -480},
         good,
         timing_of(),
         {},
         invalid + "tempo or PPQ outside SMF bounds"},
        {"header tempo 0",
         {1920, 0, 480},
         good,
         timing_of(),
         {},
         invalid + "tempo or PPQ outside SMF bounds"},
        {"header tempo too slow",
         {1920, 0x100'0000, 480},
         good,
         timing_of(),
         {},
         invalid + "tempo or PPQ outside SMF bounds"},
        {"no note track", header, {}, timing_of(), {}, bounds},
        {"129 note tracks", header, too_many, timing_of(), {}, bounds},
        {"end past 32 bits", {MAX_END_TICK + 1, 500'000, 480}, good, timing_of(), {}, bounds},
        {"name of 1025 bytes", header, long_name, timing_of(), {}, bounds},
        {"name of 1024 bytes", header, name_at_limit, timing_of(), {}, "ok"},
        {"262145 notes", header, too_many_notes, timing_of(), {}, bounds},
        {"channel 16",
         header,
         {track_of({{0, 480, 60, 80}}, 16)},
         timing_of(),
         {},
         invalid + "channel or program outside MIDI bounds"},
        {"program 128",
         header,
         {SmfTrack{"x", {{0, 480, 60, 80}}, true, 128, 0}},
         timing_of(),
         {},
         invalid + "channel or program outside MIDI bounds"},
        {"absent program 200",
         header,
         {SmfTrack{"x", {{0, 480, 60, 80}}, false, 200, 0}},
         timing_of(),
         {},
         "ok"},
        {"velocity 0",
         header,
         {track_of({{0, 480, 60, 0}})},
         timing_of(),
         {},
         invalid + "invalid note pitch, velocity or tick interval"},
        {"velocity 128",
         header,
         {track_of({{0, 480, 60, 128}})},
         timing_of(),
         {},
         invalid + "invalid note pitch, velocity or tick interval"},
        {"key 128",
         header,
         {track_of({{0, 480, 128, 80}})},
         timing_of(),
         {},
         invalid + "invalid note pitch, velocity or tick interval"},
        {"no length",
         header,
         {track_of({{480, 480, 60, 80}})},
         timing_of(),
         {},
         invalid + "invalid note pitch, velocity or tick interval"},
        {"ends past the end",
         header,
         {track_of({{0, 1921, 60, 80}})},
         timing_of(),
         {},
         invalid + "invalid note pitch, velocity or tick interval"},
        {"meter change at 0",
         header,
         good,
         timing_of(),
         {{0, 3, 4}},
         invalid + "meter changes must follow the opening in tick order within the file"},
        {"meter changes out of order",
         header,
         good,
         timing_of(),
         {{960, 3, 4}, {480, 3, 4}},
         invalid + "meter changes must follow the opening in tick order within the file"},
        {"meter change past the end",
         header,
         good,
         timing_of(),
         {{1921, 3, 4}},
         invalid + "meter changes must follow the opening in tick order within the file"},
        {"meter change at the end", header, good, timing_of(), {{1920, 3, 4}}, "ok"},
        {"meter of 0 beats",
         header,
         good,
         timing_of(),
         {{480, 0, 4}},
         invalid + "unrepresentable time signature"},
        {"meter of 5/6",
         header,
         good,
         timing_of(),
         {{480, 5, 6}},
         invalid + "unrepresentable time signature"},
        {"meter before the header",
         {1920, 0, 480},
         good,
         timing_of(),
         {{0, 3, 4}},
         invalid + "meter changes must follow the opening in tick order within the file"},
        {"tempo entry 0", header, good, timing_of(0), {}, invalid + "tempo outside 1..=0xffffff"},
        {"later tempo entry too slow",
         header,
         good,
         SmfTiming{{{0, 500'000}, {480, 0x100'0000}}, {}},
         {},
         invalid + "tempo outside 1..=0xffffff"},
        {"tempo past the end",
         header,
         good,
         SmfTiming{{{0, 500'000}, {1921, 400'000}}, {}},
         {},
         invalid + "a tempo change lies past the end of the file"},
        {"tempo at the end",
         header,
         good,
         SmfTiming{{{0, 500'000}, {1920, 400'000}}, {}},
         {},
         "ok"},
        {"tempo map out of order",
         header,
         good,
         SmfTiming{{{0, 500'000}, {480, 400'000}, {480, 300'000}}, {}},
         {},
         invalid + "a tempo map is not in tick order"},
        {"only tempo at tick 10",
         header,
         good,
         SmfTiming{{{10, 500'000}}, {}},
         {},
         invalid + "a tempo map opens at the first tick"},
        {"first tempo past the end",
         header,
         good,
         SmfTiming{{{1921, 500'000}}, {}},
         {},
         invalid + "a tempo change lies past the end of the file"},
        {"no tempo entry",
         header,
         good,
         SmfTiming{},
         {},
         invalid + "a tempo map opens at the first tick"},
        {"bad track before bad tempo",
         header,
         {track_of({{0, 480, 60, 0}})},
         timing_of(0),
         {},
         invalid + "invalid note pitch, velocity or tick interval"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(write_file(c.header, c.tracks, c.timing, c.meters)), c.error) << c.what;
    }
    // Compares the error value itself, as the table compares only its text.
    const auto refused = write_file(header, too_many, timing_of(), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), SmfExportError::size_bounds());
}

TEST(SmfEncoder, RefusesMoreTrackChunksThanTheHeaderCanCount) {
    // One more than 65535, the largest count the 16-bit header field holds. The lists go straight
    // to assemble_file because write_file already refuses 129 note tracks.
    const std::vector<EventList> lists(65'536);
    const auto file = assemble_file(480, lists);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), SmfExportError::encoding("track count exceeds 16 bit range"));
    EXPECT_EQ(file.error().message(), "SMF encoding failed: track count exceeds 16 bit range");
}

// Files of 904 events or more use the pool, and the choice must not show in the output. The sizes
// lie on both sides of that limit, with 5001 as a larger load.
TEST(SmfEncoder, PoolAndSequentialEncodingGiveTheSameBytes) {
    EXPECT_FALSE(uses_pool(903));
    EXPECT_TRUE(uses_pool(904));
    // Tempo track: name, tempo, end and the opening meter when present. Each note track:
    // name, program, end and 2 events per note.
    for (const size_t events : {size_t{902}, size_t{903}, size_t{904}, size_t{5001}}) {
        // Fixed events number 4 + 3 + 3 = 10 with a meter and 9 without. Choosing the meter by
        // parity leaves an even rest, which notes of 2 events each can fill exactly.
        const bool meter = (events - 10) % 2 == 0;
        const size_t base = events - (meter ? 10 : 9);
        // Each step of the loop adds a note to both tracks, 4 events in all. For 904 the rest is
        // 894: 223 steps give 892, and the extra note supplies the last 2.
        const size_t notes = base / 4;
        const bool extra = base % 4 == 2; // one more note on the first track
        std::vector<SmfTrack> tracks{track_of({}, 0), track_of({}, 1)};
        for (size_t i = 0; i < notes; ++i) {
            const uint64_t start = i * 120;
            tracks[0].notes.push_back({start, start + 240, static_cast<uint8_t>(40 + i % 40), 80});
            tracks[1].notes.push_back({start + 60, start + 120, static_cast<uint8_t>(50 + i % 30),
                                       static_cast<uint8_t>(1 + i % 127)});
        }
        if (extra) {
            // Key 90 lies outside the 40 to 79 used by the loop, so this note never meets another
            // on the same key.
            tracks[0].notes.push_back({0, 1, 90, 80});
        }
        // The last long note ends at notes x 120 + 120, so the file's end leaves room for it.
        const SmfHeader header{notes * 120 + 240, 500'000, 480};
        const SmfTiming timing = timing_of(500'000, OpeningMeter{meter, 4, 4});
        std::vector<EventList> lists{tempo_track_events(header, timing, {})};
        for (const SmfTrack& track : tracks) {
            lists.push_back(note_track_events(header, track));
        }
        size_t total = 0;
        for (const EventList& list : lists) {
            total += list.size();
        }
        // Guards the sum above: if a track gained or lost a fixed event, the sizes would no longer
        // sit on the pool limit.
        ASSERT_EQ(total, events);
        // This one picks its path from the event count; the two below force theirs on the same
        // events.
        const auto automatic = write_file(header, tracks, timing, {});
        const auto sequential = assemble_file(480, lists, ChunkEncoding::Sequential);
        const auto pooled = assemble_file(480, lists, ChunkEncoding::Pool);
        ASSERT_TRUE(automatic && sequential && pooled);
        EXPECT_EQ(*automatic, *sequential) << events;
        EXPECT_EQ(*pooled, *sequential) << events;
    }
}

// Reads the file with an independent parser, so that a mistake shared by the encoder and the
// expected hex would still show. It is skipped where mido cannot be imported.
TEST(SmfEncoder, MidoReadsTheFile) {
    if (std::system("/usr/bin/python3 -c 'import mido' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3-mido is not installed";
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "tavrin-encode-mido-test";
    std::filesystem::create_directories(folder);
    const uint64_t late = 268'435'456 + 7;
    const std::vector<SmfTrack> tracks{
        track_of({{0, 480, 60, 80}, {0, 480, 64, 80}, {480, late, 67, 100}}, 0),
        SmfTrack{"Cello \xC3\xA9", {{240, 960, 36, 127}}, true, 42, 1}};
    const SmfTiming timing{{{0, 600'000}, {960, 400'000}}, {true, 3, 4}};
    const auto file = write_file(SmfHeader{late, 600'000, 480}, tracks, timing, {});
    ASSERT_TRUE(file.has_value());
    const std::filesystem::path midi = folder / "out.mid";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before
    // Python opens the file. The script below is written in the same way.
    std::ofstream(midi, std::ios::binary)
        .write(reinterpret_cast<const char*>(file->data()), static_cast<long>(file->size()));
    const std::filesystem::path script = folder / "read.py";
    // Adds up deltas to get absolute ticks. A note_on with velocity 0 means a release in MIDI, so
    // it is not listed as a start. Tempo, meter and program lines appear as they are met, the
    // notes and end lines once the track is finished.
    std::ofstream(script) << R"(import sys, mido
m = mido.MidiFile(sys.argv[1])
out = [str(m.type), str(m.ticks_per_beat), str(len(m.tracks))]
for track in m.tracks:
    tick = 0
    ons = []
    for msg in track:
        tick += msg.time
        if msg.type == 'note_on' and msg.velocity > 0:
            ons.append('%d@%d' % (msg.note, tick))
        if msg.type == 'set_tempo':
            out.append('tempo %d@%d' % (msg.tempo, tick))
        if msg.type == 'time_signature':
            out.append('meter %d/%d' % (msg.numerator, msg.denominator))
        if msg.type == 'program_change':
            out.append('program %d channel %d' % (msg.program, msg.channel))
    out.append('notes ' + ' '.join(ons))
    out.append('end %d' % tick)
print(';'.join(out))
)";
    const std::filesystem::path result = folder / "result.txt";
    // Error output goes into the same file, so a Python traceback ends up in the failure message.
    const std::string command = "/usr/bin/python3 " + script.string() + " " + midi.string() + " >" +
                                result.string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(result);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Removed before the assertions, which could leave the test early; the output is already held
    // in text.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(status, 0) << text;
    // The tempo track has no notes, hence the empty "notes " entry. The three tracks end at the
    // same tick, 268435456 + 7, although their last events before it differ.
    EXPECT_EQ(text, "1;480;3;tempo 600000@0;meter 3/4;tempo 400000@960;notes ;end 268435463;"
                    "program 0 channel 0;notes 60@0 64@0 67@480;end 268435463;"
                    "program 42 channel 1;notes 36@240;end 268435463\n");
}

} // namespace encode_test

/*
 * Reads sample scores from disk and checks what the reader makes of them, first by count and
 * title, then detail by detail. The plain read is the reference: open_plain turns a file's bytes
 * into a Score, and the archive test zips the same bytes and demands an equal Score. A failed
 * plain read is recorded and yields an empty Score. The tests share only the constant table, so
 * they can run in any order.
 */
#include "score_core/musicxml/score_file.hpp"

#include "score_file_zip_builder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace musicxml_reader_corpus_test {

using namespace score_core::model;
using namespace score_core::musicxml;
using score_file_test::build_zip;
using score_file_test::container_for;

namespace {

// Binary mode keeps CRLF line ends and byte-order marks as they are on disk. A file that cannot be
// opened gives an empty string, not an error.
std::string read_corpus_file(const std::string& name) {
    std::ifstream in(std::string(TAVRIN_TEST_DATA_DIR) + "/musicxml/corpus/" + name,
                     std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The span only points into the string, so the text must outlive every use of it.
std::span<const uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct CorpusFile {
    const char* name;
    size_t parts;
    size_t bars; // in each part
    // Counted over the whole score, while bars is checked against each part.
    size_t notes;
    // UTF-8 bytes. One title is split after \xAB because the A of Andante is a hex digit and would
    // be drawn into the escape.
    const char* title;
};

// Files in the styles notation programs export: DOCTYPE with a public identifier,
// byte-order mark, CRLF line ends, versions 2.0 to 4.0.
const CorpusFile CORPUS[] = {
    {"piano_two_staff.musicxml", 1, 3, 13, "Little Chorale"},
    {"string_quartet.musicxml", 4, 2, 20,
     "Quatuor en r\xC3\xA9 mineur \xE2\x80\x94 \xC2\xAB"
     "Andante\xC2\xBB"},
    {"tuplets_and_ties.musicxml", 1, 3, 9, "Triplets"},
    {"repeats_and_voltas.musicxml", 1, 4, 9, "Minuet"},
    {"grace_and_transposing.musicxml", 2, 2, 5, "Duo f\xC3\xBCr Klarinette & Horn"},
};

// Uses EXPECT because ASSERT cannot return from a function that has a result.
Score open_plain(const std::string& text) {
    const auto opened = read_score(as_bytes(text));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
    return opened ? opened->score : Score{};
}

} // namespace

TEST(MusicXmlReaderCorpus, ReadsEveryFileIntoItsExpectedNoteCount) {
    for (const CorpusFile& file : CORPUS) {
        SCOPED_TRACE(file.name);
        const std::string text = read_corpus_file(file.name);
        // Empty text means the file was not found or not readable, so the test stops before
        // blaming the reader.
        ASSERT_FALSE(text.empty());
        const Score score = open_plain(text);
        ASSERT_EQ(score.parts.size(), file.parts);
        for (const Part& part : score.parts) {
            EXPECT_EQ(part.bars.size(), file.bars);
        }
        EXPECT_EQ(score.note_count(), file.notes);
        EXPECT_EQ(score.title, file.title);
        // No bar ends later than its meter allows: durations and backups were followed.
        for (const Part& part : score.parts) {
            for (const Measure& bar : part.bars) {
                // If a backup were ignored, a second voice in a full 4/4 bar would start at the
                // barline and end at twice the bar's length. Shorter bars pass.
                EXPECT_LE(bar.content_end(), Measure::meter_length(bar.attributes).quotient);
            }
        }
    }
}

TEST(MusicXmlReaderCorpus, ReadsTheSameScoreFromCompressedArchives) {
    bool with_mimetype = false;
    for (const CorpusFile& file : CORPUS) {
        SCOPED_TRACE(file.name);
        // Flips before use: the first, third and fifth archives carry a mimetype entry, the second
        // and fourth do not.
        with_mimetype = !with_mimetype;
        const std::string text = read_corpus_file(file.name);
        std::vector<score_file_test::ZipEntry> entries;
        if (with_mimetype) {
            entries.push_back({"mimetype", "application/vnd.recordare.musicxml"});
        }
        // The container points at the score by name, so it must match the name of the entry added
        // next.
        entries.push_back({"META-INF/container.xml", container_for(file.name), true});
        entries.push_back({file.name, text, true});
        const auto opened = read_score(build_zip(entries));
        ASSERT_TRUE(opened) << opened.error().message();
        // Compared byte for byte, so line ends and any byte-order mark must survive the archive.
        EXPECT_EQ(*opened->text, text);
        EXPECT_EQ(opened->score, open_plain(text));
    }
}

TEST(MusicXmlReaderCorpus, KeepsWhatEachStyleOfFileCarries) {
    const Score piano = open_plain(read_corpus_file("piano_two_staff.musicxml"));
    const Measure& opening = piano.parts[0].bars[0];
    EXPECT_EQ(opening.attributes.clefs,
              (std::vector<Clef>{{ClefSign::G, 2, 0}, {ClefSign::F, 4, 0}}));
    EXPECT_EQ(opening.tempo_mark, 72.0f);
    EXPECT_EQ(piano.parts[0].program, 0);
    // This event has others before it yet starts at 0, because the position went back to the
    // barline for the second staff.
    EXPECT_EQ(opening.events[5].staff, 2);
    EXPECT_EQ(opening.events[5].start, 0u);
    EXPECT_EQ(opening.events[5].voice, 2);

    const Score quartet = open_plain(read_corpus_file("string_quartet.musicxml"));
    EXPECT_EQ(quartet.composer, "Zo\xC3\xAB M\xC3\xBCller");
    EXPECT_EQ(quartet.parts[2].bars[0].attributes.clefs[0], (Clef{ClefSign::C, 3, 0}));
    // Programs count from zero: 42 is the General MIDI cello, and the piano above is 0.
    EXPECT_EQ(quartet.parts[3].program, 42);
    // mp and the sound dynamics of 75.56 that exporters write with it both give 68.
    EXPECT_EQ(quartet.parts[0].bars[0].events[0].note->velocity, 68);

    const Score ties = open_plain(read_corpus_file("tuplets_and_ties.musicxml"));
    const auto& bars = ties.parts[0].bars;
    EXPECT_TRUE(bars[0].events[4].note->tie_start);
    EXPECT_TRUE(bars[1].events[0].note->tie_stop);
    EXPECT_EQ(bars[0].events[3].start, 6u);
    // The lookup takes a note's id and its duration, here note 1 lasting 2 units.
    ASSERT_NE(bars[0].notations_of(1, 2), nullptr);
    EXPECT_EQ(bars[0].notations_of(1, 2)->actual_notes, 3);

    const Score voltas = open_plain(read_corpus_file("repeats_and_voltas.musicxml"));
    const auto& flute = voltas.parts[0].bars;
    EXPECT_TRUE(flute[0].forward_repeat);
    EXPECT_EQ(flute[2].backward_repeat, 2);
    EXPECT_EQ(flute[2].endings.size(), 2u);
    EXPECT_EQ(flute[3].endings.back().type, EndingType::Discontinue);

    const Score duo = open_plain(read_corpus_file("grace_and_transposing.musicxml"));
    EXPECT_EQ(duo.parts[0].name, "Clarinet in B\xE2\x99\xAD");
    // Semitones from written to sounding pitch: -2 is a whole tone down, -7 a fifth down.
    EXPECT_EQ(duo.parts[0].bars[0].attributes.transpose_chromatic, -2);
    EXPECT_EQ(duo.parts[1].bars[1].attributes.transpose_chromatic, -7);
    EXPECT_EQ(duo.parts[0].bars[0].events[0].note->pitch, (Pitch{2, 1, 5}));
    ASSERT_EQ(duo.notices.size(), 1u);
    EXPECT_EQ(duo.notices[0].message, "grace notes were left out; they carry no written duration");
}

} // namespace musicxml_reader_corpus_test

/*
 * Feeds files written into a test folder to open_score_file and checks either the kind of failure
 * or the fields of the document that comes back. The failure test runs one table of bad inputs
 * through a single loop, while the success test opens the same score plain and compressed and
 * compares the two results. The built-in sample score takes its own entry point, and its known
 * counts serve as reference values in both success tests. The last test covers the name shown for
 * a path, including the fallback when no usable name exists.
 */
#include "tavrin_engine/domain/open.hpp"
#include "tavrin_engine/domain/sample_score.hpp"

#include "engine_test_files.hpp"

namespace open_test {

using namespace tavrin_engine::domain;
using engine_test::container_for;
namespace fs = std::filesystem;

namespace {

class OpenScore : public engine_test::FileTest {};

// Well-formed XML with an empty timewise root, so the root element is what gets it turned down,
// not broken markup.
const std::string TIMEWISE =
    "<?xml version=\"1.0\"?>\n<score-timewise version=\"3.1\"></score-timewise>\n";
// A complete partwise score whose single measure holds one rest and no pitched note. It parses
// properly, so it gets past the damage checks and fails only for having nothing to play.
const std::string ONLY_RESTS = R"(<?xml version="1.0"?>
<score-partwise version="3.1">
  <part-list><score-part id="P1"><part-name>Piano</part-name></score-part></part-list>
  <part id="P1"><measure number="1"><attributes><divisions>1</divisions></attributes>
    <note><rest/><duration>4</duration></note></measure></part>
</score-partwise>
)";

} // namespace

TEST_F(OpenScore, EveryFailureHasItsKind) {
    fs::create_directory(folder / "a-folder.musicxml");
    // Starts with the little-endian UTF-16 byte order mark. The loop then adds a zero byte after
    // each ASCII character, so '<' becomes 3C 00, and std::string keeps those zeros because it
    // stores its length.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("<?xml version=\"1.0\"?>")) {
        utf16 += c;
        utf16 += '\0';
    }
    struct Case {
        fs::path path;
        OpenFailure expected;
    };
    // Some inputs have more than one fault, and the expected kind shows which one wins. The PDF
    // text also holds bytes that are not valid UTF-8, yet it counts as NotMusicXml, while the XML
    // ending in a lone E9 byte counts as WrongEncoding. The two package cases differ too: one is
    // no real archive, the other is an archive without META-INF/container.xml.
    const Case cases[] = {
        {folder / "a-folder.musicxml", OpenFailure::file_unreadable(FileErrorKind::IsDirectory)},
        {folder / "missing.musicxml", OpenFailure::file_unreadable(FileErrorKind::NotFound)},
        {write("report.pdf.xml", "%PDF-1.7\n\xff\xfe\x80 binary"),
         OpenFailure::of(OpenFailure::NotMusicXml)},
        {write("latin1.xml", "<?xml version=\"1.0\"?><score-partwise>Caf\xe9"),
         OpenFailure::of(OpenFailure::WrongEncoding)},
        {write("utf16.xml", utf16), OpenFailure::of(OpenFailure::WrongEncoding)},
        {write("timewise.xml", TIMEWISE), OpenFailure::of(OpenFailure::Timewise)},
        {write("cut.musicxml", std::string(SAMPLE_SCORE.substr(0, 4000))),
         OpenFailure::of(OpenFailure::Damaged)},
        {write("rests.musicxml", ONLY_RESTS), OpenFailure::of(OpenFailure::NoPlayableNote)},
        {write("damaged.mxl", "PK\x03\x04 not really an archive"),
         OpenFailure::with_message(OpenFailure::Package, "")},
        {write_archive("no-index.mxl", {{"score.xml", std::string(SAMPLE_SCORE)}}),
         OpenFailure::with_message(OpenFailure::Package, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        const auto opened = open_score_file(c.path, std::nullopt, PlaybackVoice::Piano);
        // Leaves the whole test at the first file that opens, since error() may only be read on a
        // failed result. The trace above names the file in the output.
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, c.expected.kind);
        // Only the two FileUnreadable cases carry a file error worth comparing, which tells a
        // folder from a missing path.
        if (c.expected.kind == OpenFailure::FileUnreadable) {
            EXPECT_EQ(opened.error().file_error, c.expected.file_error);
        }
        if (c.expected.kind == OpenFailure::Package) {
            // The archive reader's own sentence reaches the user.
            EXPECT_TRUE(opened.error().message.ends_with(".")) << opened.error().message;
        }
    }
}

TEST_F(OpenScore, OpensPlainAndCompressedFilesWithTheirSource) {
    const fs::path plain = write("Canon.musicxml", std::string(SAMPLE_SCORE));
    const auto document = open_score_file(plain, std::nullopt, PlaybackVoice::Guitar);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->file_name, "Canon.musicxml");
    EXPECT_EQ(document->title, "Canon in D");
    EXPECT_EQ(document->note_count, 74u);
    EXPECT_EQ(document->voice, PlaybackVoice::Guitar);
    // source_text must hold a value before the next line dereferences it. The text has to match
    // the input byte for byte.
    ASSERT_TRUE(document->source_text);
    EXPECT_EQ(*document->source_text, SAMPLE_SCORE);
    EXPECT_FALSE(document->package);

    const fs::path packed =
        write_archive("Canon.mxl", {{"mimetype", "application/vnd.recordare.musicxml"},
                                    {"META-INF/container.xml", container_for("canon/score.xml")},
                                    {"canon/score.xml", std::string(SAMPLE_SCORE)}});
    const auto compressed = open_score_file(packed, std::nullopt, PlaybackVoice::Piano);
    ASSERT_TRUE(compressed) << compressed.error().text();
    ASSERT_TRUE(compressed->package);
    EXPECT_EQ(compressed->package->entry_path, "canon/score.xml");
    // The package keeps the archive at its full size on disk, not just the extracted score entry.
    EXPECT_EQ(compressed->package->archive_bytes.size(), fs::file_size(packed));
    // The two files were opened with different voices, Guitar and Piano, so equality here also
    // shows that the voice is kept outside the score.
    EXPECT_EQ(compressed->score, document->score);
}

TEST(SampleScore, OpensAsTheCanon) {
    const auto document = open_sample_score(PlaybackVoice::Piano, std::nullopt);
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->file_name, "Canon in D.musicxml");
    EXPECT_EQ(document->title, "Canon in D");
    EXPECT_TRUE(document->composer.has_value());
    // One span per bar as played. A repeat would add spans, so this number follows the playing
    // order and not only the written bars.
    EXPECT_EQ(document->bar_spans.size(), 8u);
    EXPECT_EQ(document->note_count, 74u);
    EXPECT_EQ(document->playback_bpm(), 72u);
    ASSERT_EQ(document->score.parts.size(), 1u);
    EXPECT_EQ(document->score.parts[0].name, "Piano");
    EXPECT_EQ(document->score.parts[0].program, 0); // midi-program 1, counted from 0
    EXPECT_EQ(document->score.parts[0].bars.back().right_bar_style,
              score_core::model::BarStyle::LightHeavy);
    EXPECT_EQ(document->count_distinct_checks(), 0u);
    EXPECT_TRUE(document->source_text);
    EXPECT_FALSE(document->package);
}

TEST(DocumentFileName, LastComponentWhenItIsUnicode) {
    EXPECT_EQ(document_file_name("/music/Air.musicxml"), "Air.musicxml");
    // The root path has no last component, so the fixed name "score" is used instead of an empty
    // one.
    EXPECT_EQ(document_file_name("/"), "score");
    // The byte FF cannot occur in UTF-8. The whole component is then replaced, extension included,
    // rather than repaired.
    EXPECT_EQ(document_file_name("/music/\xff.xml"), "score");
}

} // namespace open_test

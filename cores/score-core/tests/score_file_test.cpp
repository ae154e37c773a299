/*
 * Feeds score files to the reader, either as plain MusicXML text or packed into .mxl archives by
 * build_zip, and checks the opened score or the exact sentence given for a failure. The path under
 * test runs from the archive signature through META-INF/container.xml to the entry it names, then
 * through the UTF-8 check to the partwise parser. Some tests enter lower down, at
 * mxl::read_archive or mxl::read_entry, to reach the size limits without parsing a score. Broken
 * archives are made by overriding header fields in a ZipEntry, so the data and what the header
 * says about it disagree.
 */
#include "score_core/musicxml/score_file.hpp"

#include "score_file_zip_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace score_file_test {

using namespace score_core;
using namespace score_core::musicxml;
using score_file_test::build_zip;
using score_file_test::container_for;
using score_file_test::ZipEntry;

namespace {

// The one valid score shared by these tests: a single part named Oboe with a single note, which
// the first test counts on. The closing newline matters too, because the text is compared byte for
// byte after reading.
const std::string SCORE =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<score-partwise version=\"3.1\"><part-list>"
    "<score-part id=\"P1\"><part-name>Oboe</part-name></score-part></part-list><part id=\"P1\">"
    "<measure number=\"1\"><note><pitch><step>A</step><octave>4</octave></pitch><duration>4"
    "</duration></note></measure></part></score-partwise>\n";

// The span only views the string, so the string must outlive it. A temporary argument is good
// until the end of the full expression that calls this.
std::span<const uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The sentence the user reads for a failed read.
std::string failure(std::span<const uint8_t> bytes) {
    // A read that succeeds yields "(opened)", which matches no expected sentence, so a case that
    // should have failed shows up as an ordinary text mismatch.
    const auto opened = read_score(bytes);
    return opened ? std::string("(opened)") : opened.error().to_score_error().user_message();
}

// The index and the stored path are independent: SCORE is always put at path, whatever the index
// says. An index that names another entry therefore tests the lookup, and a faulty index is tested
// with a good score beside it.
std::vector<uint8_t> archive_with_index(const std::string& index,
                                        const std::string& path = "score.xml") {
    return build_zip({{"META-INF/container.xml", index}, {path, SCORE}});
}

} // namespace

TEST(ScoreFile, OpensAPlainFileAndKeepsItsText) {
    const auto opened = read_score(as_bytes(SCORE));
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened->text, SCORE);
    EXPECT_EQ(opened->archive, nullptr);
    EXPECT_EQ(opened->score.parts.at(0).name, "Oboe");
    EXPECT_EQ(opened->score.note_count(), 1u);
}

TEST(ScoreFile, OpensACompressedArchiveWithItsEntryPathAndBytes) {
    // This is the escaped form, because container_for pastes it into an XML attribute as it is.
    // The entry itself is stored with a bare ampersand, so the lookup succeeds only if the reader
    // decodes the entity first.
    const std::string path = "scores/Oboe &amp; strings.musicxml";
    // The mimetype entry is optional, and its presence moves the index from first to second place
    // in the archive. Both layouts must open alike.
    for (const bool with_mimetype : {true, false}) {
        std::vector<ZipEntry> entries;
        if (with_mimetype) {
            entries.push_back({"mimetype", "application/vnd.recordare.musicxml"});
        }
        entries.push_back({"META-INF/container.xml", container_for(path), true});
        // Octal 0100644 is the Unix mode of a regular file, so an entry marked as made on Unix is
        // accepted when its type bits say file. Compare the symbolic link modes used in later
        // tests.
        entries.push_back({"scores/Oboe & strings.musicxml", SCORE, true, {}, {}, 0100644});
        const std::vector<uint8_t> archive = build_zip(entries);
        const auto opened = read_score(archive);
        ASSERT_TRUE(opened) << opened.error().message();
        EXPECT_EQ(*opened->text, SCORE);
        ASSERT_NE(opened->archive, nullptr);
        EXPECT_EQ(opened->archive->entry_path, "scores/Oboe & strings.musicxml");
        EXPECT_EQ(opened->archive->archive_bytes, archive);
        // Going through the archive must give the same score as parsing the text directly.
        EXPECT_EQ(opened->score, read_partwise(SCORE).value());
    }
}

TEST(ScoreFile, GivesEachArchiveFailureItsSentence) {
    const std::string invalid_index =
        "This .mxl archive has an invalid META-INF/container.xml index.";
    const std::string no_path = "The primary score in this .mxl archive has no file path.";
    const std::string bad_path = "The primary score in this .mxl archive has an invalid file path.";
    const std::string no_primary = "The .mxl archive index does not identify a primary score.";
    // The first four bytes are a ZIP local header signature, which is enough to have the input
    // handled as an archive. What follows has no ZIP structure, so the result is a damaged archive
    // and not a complaint about MusicXML.
    const std::string garbage = std::string("PK\x03\x04", 4) + "not really an archive";
    // The second rootfile has a usable path, yet the expected result is no_path: the reader
    // settles on the first rootfile and does not search on for a better one.
    const std::string first_without_path =
        "<container><rootfiles><rootfile media-type=\"x\"/><rootfile full-path=\"score.xml\"/>"
        "</rootfiles></container>";
    // Rows go from the archive as a whole, through the index, to the entry it names. Well-formed
    // XML under a container root that has no rootfile inside a rootfiles directly below it gives
    // no_primary. A wrong root, a second root, an unclosed element, an unquoted attribute or an
    // undefined entity gives invalid_index.
    struct Case {
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // The last rows set header fields against the data. A wrong checksum, or twice the declared
    // amount of data, counts as not read in full, while data 5 bytes shorter than declared counts
    // as an invalid size. The 65537 row holds only a short index, so it is the declared size that
    // makes it too large.
    const Case cases[] = {
        {std::vector<uint8_t>(garbage.begin(), garbage.end()),
         "This .mxl archive is damaged. Export the score again or try another copy."},
        {build_zip({}), "This .mxl archive has no readable entry at META-INF/container.xml."},
        {build_zip({{"score.xml", SCORE}}),
         "This .mxl archive has no readable entry at META-INF/container.xml."},
        {archive_with_index(container_for("other.xml")),
         "This .mxl archive has no readable entry at other.xml."},
        {archive_with_index(first_without_path), no_path},
        {archive_with_index("<container><rootfile full-path=\"score.xml\"/></container>"),
         no_primary},
        {archive_with_index("<container><rootfiles/><rootfile full-path=\"score.xml\"/>"
                            "</container>"),
         no_primary},
        {archive_with_index("<container><x><rootfiles><rootfile full-path=\"score.xml\"/>"
                            "</rootfiles></x></container>"),
         no_primary},
        {archive_with_index("<container/>"), no_primary},
        {archive_with_index("<package><rootfiles><rootfile full-path=\"score.xml\"/>"
                            "</rootfiles></package>"),
         invalid_index},
        {archive_with_index(container_for("score.xml") + "<container/>"), invalid_index},
        {archive_with_index("<container><rootfiles><rootfile full-path=\"score.xml\"/>"),
         invalid_index},
        {archive_with_index("<container><rootfiles><rootfile full-path=score.xml/>"
                            "</rootfiles></container>"),
         invalid_index},
        {archive_with_index("<container><rootfiles><rootfile full-path=\"a&nbsp;.xml\"/>"
                            "</rootfiles></container>"),
         invalid_index},
        {archive_with_index("</container>"), invalid_index},
        {build_zip({{"META-INF/container.xml", container_for("score.xml")},
                    {"score.xml", "target.xml", false, {}, {}, 0120777}}),
         "The .mxl entry at score.xml is not a file."},
        {build_zip({{"META-INF/container.xml", container_for("score.xml")},
                    {"score.xml", SCORE, false, {}, 0x12345678}}),
         "The .mxl entry at score.xml could not be read in full."},
        {build_zip({{"META-INF/container.xml", container_for("score.xml")},
                    {"score.xml", SCORE, true, {}, 0x12345678}}),
         "The .mxl entry at score.xml could not be read in full."},
        {build_zip({{"META-INF/container.xml", container_for("score.xml")},
                    {"score.xml", SCORE + SCORE, true, static_cast<uint32_t>(SCORE.size())}}),
         "The .mxl entry at score.xml could not be read in full."},
        {build_zip({{"META-INF/container.xml", container_for("score.xml")},
                    {"score.xml", SCORE, true, static_cast<uint32_t>(SCORE.size() + 5)}}),
         "The .mxl entry at score.xml has an invalid size."},
        {build_zip({{"META-INF/container.xml", container_for("score.xml"), false, 65537}}),
         "The .mxl entry at META-INF/container.xml is too large to open."},
    };
    // Several rows share a sentence, so the row number is printed to tell them apart.
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(failure(cases[i].bytes), cases[i].message) << i;
        // Archive failures are carried unchanged inside the read error.
        const auto opened = read_score(cases[i].bytes);
        ASSERT_FALSE(opened);
        EXPECT_TRUE(std::holds_alternative<ScoreReadError::Archive>(opened.error().value)) << i;
    }
    // These paths have an empty, "." or ".." segment, a leading or trailing slash, a backslash or
    // a drive colon, or are empty altogether. The archive holds only score.xml besides the index,
    // so a path that passed the check would report a missing entry instead of bad_path.
    for (const std::string path : {"a//b.xml", "../b.xml", "C:b.xml", "a\\b.xml", "/b.xml", "b/",
                                   "./b.xml", "a/../b.xml", "", "a/./b.xml"}) {
        EXPECT_EQ(failure(archive_with_index(container_for(path))), bad_path) << path;
    }
}

TEST(ScoreFile, FollowsTheIndexRules) {
    // Namespace prefixes are ignored; the first rootfile wins; other attributes are not read.
    const std::string prefixed =
        "<?xml version=\"1.0\"?><!-- index --><c:container xmlns:c=\"urn:x\"><c:rootfiles>"
        "<c:rootfile full-path=\"dir/score.xml\"/><c:rootfile full-path=\"missing.xml\"/>"
        "</c:rootfiles></c:container>";
    // There is no missing.xml in the archive, so opening works only when the first rootfile is the
    // one taken.
    const auto opened = read_score(archive_with_index(prefixed, "dir/score.xml"));
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->archive->entry_path, "dir/score.xml");

    EXPECT_TRUE(mxl::is_valid_entry_path("score.xml"));
    EXPECT_TRUE(mxl::is_valid_entry_path("a/b/c.musicxml"));
    // Dots are refused only when they make up a whole segment; "..a" and "b.." are ordinary names.
    EXPECT_TRUE(mxl::is_valid_entry_path("..a/b.."));
    // The explicit length keeps the NUL inside the string. Without it the literal would end after
    // "a", which is a valid path.
    EXPECT_FALSE(mxl::is_valid_entry_path(std::string("a\0b", 3)));
}

TEST(ScoreFile, ReadsEntriesByExactNameAndRefusesFolders) {
    // The folder has no Unix mode, so the trailing slash in its name is what marks it. The link is
    // the reverse case: an ordinary name whose mode 0120755 has the symbolic link type.
    const std::vector<uint8_t> bytes = build_zip(
        {{"dir/", ""}, {"Score.xml", "x"}, {"link", "Score.xml", false, {}, {}, 0120755}});
    const auto archive = mxl::MxlArchive::open(bytes);
    ASSERT_TRUE(archive);
    EXPECT_EQ(mxl::read_entry(*archive, "Score.xml", 10).value(), "x");
    // Only the case of the first letter differs from the stored name, and that is enough to miss
    // it.
    EXPECT_EQ(mxl::read_entry(*archive, "score.xml", 10).error().user_message(),
              "This .mxl archive has no readable entry at score.xml.");
    EXPECT_EQ(mxl::read_entry(*archive, "dir/", 10).error().user_message(),
              "The .mxl entry at dir/ is not a file.");
    EXPECT_EQ(mxl::read_entry(*archive, "link", 10).error().user_message(),
              "The .mxl entry at link is not a file.");
    // The entry holds one byte, so a limit of 0 is exceeded while the limit of 10 above is not.
    EXPECT_EQ(mxl::read_entry(*archive, "Score.xml", 0).error().user_message(),
              "The .mxl entry at Score.xml is too large to open.");
}

TEST(ScoreFile, ReadsAPrimaryScoreUpToExactlyItsLimit) {
    // Blank text contains no score, which is why this test stops at read_archive: that step
    // returns the text without parsing it.
    std::string data(mxl::SCORE_LIMIT, ' ');
    for (const bool one_more : {false, true}) {
        if (one_more) {
            // The string carries over between passes, so the order false, true matters: first
            // exactly SCORE_LIMIT bytes, then one byte more.
            data += ' ';
        }
        // Deflated, so that the archive itself stays small.
        const std::vector<uint8_t> bytes = build_zip(
            {{"META-INF/container.xml", container_for("big.xml")}, {"big.xml", data, true}});
        const auto text = mxl::read_archive(bytes);
        if (one_more) {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error().to_score_error().user_message(),
                      "The .mxl entry at big.xml is too large to open.");
        } else {
            ASSERT_TRUE(text) << text.error().message();
            EXPECT_EQ(text->view().size(), mxl::SCORE_LIMIT);
            EXPECT_EQ(text->entry_path, "big.xml");
        }
    }
}

TEST(ScoreFile, RequiresUtf8TextInFilesAndEntries) {
    // UTF-16 with its byte-order mark.
    const std::string utf16("\xFF\xFE<\0s\0", 6);
    // The byte FF can never occur in UTF-8, so the failure is reported at index 0 with a length of
    // 1.
    const auto plain = read_score(as_bytes(utf16));
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message(),
              "the document is not UTF-8 MusicXML: invalid utf-8 sequence of 1 bytes from index 0");
    // E2 82 are the first two bytes of a three-byte sequence. The tag before them is 16 characters
    // long, which gives index 16 in the message. An incomplete ending is worded differently from
    // an invalid byte.
    const auto entry = read_score(build_zip({{"META-INF/container.xml", container_for("s.xml")},
                                             {"s.xml", "<score-partwise>\xE2\x82"}}));
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().message(),
              "the document is not UTF-8 MusicXML: incomplete utf-8 byte sequence from index 16");
    // A UTF-8 byte-order mark is UTF-8.
    EXPECT_TRUE(read_score(as_bytes("\xEF\xBB\xBF" + SCORE)));
}

TEST(ScoreFile, TreatsShortInputsAsText) {
    // None of these reaches the four bytes of a ZIP signature, so they go to the text reader even
    // when they begin with PK. The error is then NotMusicXml and not a damaged archive.
    for (const std::string& text : {std::string(), std::string("PK\x03", 3), std::string("PK")}) {
        const auto opened = read_score(as_bytes(text));
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), ScoreReadError{ScoreReadError::NotMusicXml{}});
    }
    // A reader failure inside an archive reaches the caller unchanged.
    const auto timewise = read_score_checked(build_zip(
        {{"META-INF/container.xml", container_for("s.xml")}, {"s.xml", "<score-timewise/>"}}));
    ASSERT_FALSE(timewise);
    EXPECT_EQ(timewise.error().message(),
              "the score could not be read: score-timewise MusicXML is not supported; save the "
              "score as score-partwise");
    // Four bytes are enough: PK 05 06 is the signature of the end record, with which an empty ZIP
    // begins. The input is taken as an archive, and the rest of the record is absent, so it is
    // damaged.
    const auto damaged = read_score_checked(as_bytes(std::string("PK\x05\x06", 4)));
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().message(), "the score could not be read: This .mxl archive is "
                                         "damaged. Export the score again or try another copy.");
}

TEST(ScoreFile, StopsReadingOneBytePastTheDeclaredSizeOrTheLimit) {
    const std::string data(100, 'x');
    // The header claims 5 bytes while the deflated stream holds 100. The declared size fits both
    // limits used below, so the mismatch appears only while the data is being unpacked.
    const std::vector<uint8_t> bytes = build_zip({{"e", data, true, 5}});
    const auto archive = mxl::MxlArchive::open(bytes);
    ASSERT_TRUE(archive);
    // More data than declared, past the limit: too large; within the limit: a bad entry.
    EXPECT_EQ(mxl::read_entry(*archive, "e", 5).error().user_message(),
              "The .mxl entry at e is too large to open.");
    // The sixth byte is past the declared 5 but under the limit of 50, and reading ends there. Had
    // all 100 bytes been unpacked first, the limit would have been passed and the other sentence
    // returned.
    EXPECT_EQ(mxl::read_entry(*archive, "e", 50).error().user_message(),
              "The .mxl entry at e could not be read in full.");
}

} // namespace score_file_test

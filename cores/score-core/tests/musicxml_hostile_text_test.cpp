/*
 * Feeds the MusicXML reader, the writer and the tokenizer awkward input and checks that music is
 * not lost silently. The refusal tests wrap a fragment with one_part, call read_partwise and look
 * for a phrase in the error message. The writer test goes the other way: a score with forbidden
 * characters must give text that the reader accepts. The remaining tests check the place of a
 * repeated attribute in very long tags, and compare the voice overlap count of a bar with a slow
 * pairwise count on random bars.
 */
#include "score_core/model/score.hpp"
#include "score_core/musicxml/reader.hpp"
#include "score_core/musicxml/utf8.hpp"
#include "score_core/musicxml/writer.hpp"
#include "score_core/musicxml/xml_tokenizer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace musicxml_hostile_text_test {

// Texts made to hurt the reader: structure that would drop music, characters XML forbids,
// tags with very many attributes and bars with very many voices.
namespace {

using namespace score_core::model;
using namespace score_core::musicxml;

// Lists the part P1 alone. The check with two parts shows that a part P2 missing from this list is
// still read.
const std::string HEAD =
    "<score-partwise><part-list><score-part id=\"P1\"><part-name>A</part-name></score-part>"
    "</part-list>";
const std::string NOTE =
    "<note><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration></note>";

// The second argument lands behind the closed bar but still inside the part. A caller may close
// the part there itself and open another, and the closing tags added here then end that second
// part.
std::string one_part(const std::string& inside_measure, const std::string& after = {}) {
    return HEAD + "<part id=\"P1\"><measure number=\"1\">" + inside_measure + "</measure>" + after +
           "</part></score-partwise>";
}

// `<x a0="1" ... >` with `count` attributes; the attribute at `repeat_at` (if any) takes
// the name of attribute 0.
std::string tag_with_attributes(size_t count, size_t repeat_at = SIZE_MAX) {
    // With a count of 3 and a repeat at 2 the names are a0, a1, a0. The default SIZE_MAX is not
    // reached by the loop, so the names then all differ.
    std::string text = "<x";
    for (size_t i = 0; i < count; ++i) {
        text += " a" + std::to_string(i == repeat_at ? 0 : i) + "=\"1\"";
    }
    return text + ">";
}

// What the quadratic definition counts: pairs whose events, sorted, start a chord before an
// earlier one of the pair has ended.
uint64_t overlaps_by_definition(const Measure& bar) {
    uint64_t count = 0;
    // The two bounds cover exactly the staffs 0 to 3 and voices 0 to 4 that the random test below
    // produces; wider random values there would need wider loops here.
    for (int staff = 0; staff < 4; ++staff) {
        for (int voice = 0; voice < 5; ++voice) {
            std::vector<std::pair<uint32_t, uint32_t>> spans;
            for (const Event& event : bar.events) {
                if (event.staff == staff && event.voice == voice && event.end() != 0) {
                    spans.emplace_back(event.start, event.end());
                }
            }
            bool overlaps = false;
            for (const auto& [start, end] : spans) {
                for (const auto& [other_start, other_end] : spans) {
                    // Spans 0 to 4 and 2 to 3 overlap, because 0 < 2 < 4. Spans 0 to 2 and 2 to 4
                    // only touch, and two events with the same start form a chord; neither counts.
                    overlaps = overlaps || (other_start < start && start < other_end);
                }
            }
            // A staff and voice pair adds one at most, however many of its events overlap.
            count += overlaps ? 1 : 0;
        }
    }
    return count;
}

} // namespace

TEST(MusicXmlReaderRefusals, StructureThatWouldDropMusicIsRefused) {
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    };
    // The nested score reuses one_part with HEAD cut off, so its own closing tag ends the inner
    // score and the last one the outer. The case in capitals shows that the element name is
    // recognised whatever its letter case, while the message keeps the lower-case name.
    const std::vector<Case> cases{
        {"a part inside a part",
         one_part(NOTE, "<part id=\"P2\"><measure number=\"2\">" + NOTE + "</measure></part>"),
         "a <part> lies inside another <part>"},
        {"an empty part inside a part", one_part(NOTE, "<part id=\"P2\"/>"),
         "a <part> lies inside another <part>"},
        {"a part inside a bar", one_part(NOTE + "<part id=\"P2\"></part>"),
         "a <part> lies inside another <part>"},
        {"a score inside the score",
         HEAD + "<score-partwise>" + one_part(NOTE).substr(HEAD.size()) + "</score-partwise>",
         "a <score-partwise> lies inside the score"},
        {"a score inside a part, in capitals", one_part(NOTE, "<SCORE-PARTWISE/>"),
         "a <score-partwise> lies inside the score"},
    };
    for (const Case& c : cases) {
        const auto read = read_partwise(c.text);
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_NE(read.error().message().find(c.says), std::string::npos)
            << c.name << ": " << read.error().message();
        EXPECT_NE(read.error().message().find("near byte "), std::string::npos) << c.name;
    }
    // Two parts one after the other are still read, each with its bar.
    const auto two = read_partwise(
        one_part(NOTE, "</part><part id=\"P2\"><measure number=\"1\">" + NOTE + "</measure>"));
    // The text passed as the second argument closes P1 and opens P2, so the parts stand side by
    // side instead of nested.
    ASSERT_TRUE(two.has_value()) << two.error().message();
    EXPECT_EQ(two->parts.size(), 2u);
}

TEST(MusicXmlReaderRefusals, CharactersXmlForbidsAreRefused) {
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    };
    // Built by length, since a string made from the plain literal would end at the NUL and be
    // empty.
    const std::string nul(1, '\0');
    const std::string named = "<score-partwise><part-list><score-part id=\"P1\"><part-name>A" +
                              nul + "B</part-name></score-part></part-list><part id=\"P1\">" +
                              "<measure>" + NOTE + "</measure></part></score-partwise>";
    // Pins the exact byte offset, taken from the input itself. The string has to live as long as
    // the cases, because the table keeps just a pointer to its characters.
    const std::string at_nul = "the character U+0000 near byte " +
                               std::to_string(named.find('\0')) + " is not allowed in XML";
    // Raw characters are reported by code point, references in the spelling they had in the text.
    // U+FFFE arrives as three well-formed UTF-8 bytes, so a check of the encoding alone would let
    // it through.
    const std::vector<Case> cases{
        {"a NUL in a part name", named, at_nul.c_str()},
        {"a NUL between elements", one_part(NOTE + nul), "U+0000"},
        {"a vertical tab in an attribute", one_part(NOTE, "<print x=\"\x0B\"/>"), "U+000B"},
        {"an escape in a comment", one_part(NOTE + "<!-- \x1B -->"), "U+001B"},
        {"U+FFFE in a title",
         "<score-partwise><work><work-title>\xEF\xBF\xBE</work-title></work>" +
             one_part(NOTE).substr(std::string("<score-partwise>").size()),
         "U+FFFE"},
        {"a reference to NUL", one_part(NOTE + "<direction><words>&#0;</words></direction>"),
         "&#0; is not a character"},
        {"a reference to a bell", one_part(NOTE + "<direction><words>&#x7;</words></direction>"),
         "&#x7; is not a character"},
        {"a reference to U+FFFF", one_part(NOTE + "<direction><words>&#xFFFF;</words></direction>"),
         "&#xFFFF; is not a character"},
    };
    for (const Case& c : cases) {
        const auto read = read_partwise(c.text);
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_NE(read.error().message().find(c.says), std::string::npos)
            << c.name << ": " << read.error().message();
    }
    // Tab, line feed and carriage return stay allowed, raw and as references.
    const auto fine = read_partwise(one_part("\t\r\n" + NOTE +
                                             "<direction><words>&#9;&#10;&#13;"
                                             "</words></direction>"));
    EXPECT_TRUE(fine.has_value()) << fine.error().message();
}

TEST(MusicXmlWriter, CharactersXmlCannotHoldAreWrittenAsTheReplacementCharacter) {
    Score score;
    // The length 11 is needed because the NUL would otherwise end the title: seven single bytes,
    // three for U+FFFF and the final e. The literal is split after x01 because the following c
    // would be read as another hex digit.
    score.title = std::string("a\0b\x01"
                              "c\td\xEF\xBF\xBF"
                              "e",
                              11);
    Part part = Part::make("P\x1F", "Piano\x0B");
    Measure bar = Measure::make("1", Attributes::defaults());
    bar.events.push_back(Event::make_note(1, 0, 4, 1, 1, Pitch{2, 0, 4}));
    part.bars.push_back(bar);
    score.parts.push_back(part);

    const std::string text = write_partwise(score);
    // Scans the whole output, which also covers the vertical tab in the part name that is not
    // compared further down.
    EXPECT_FALSE(find_xml_forbidden_character(text).has_value());
    const auto read = read_partwise(text);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    // Each forbidden character turns into one U+FFFD, the bytes EF BF BD, while the tab, which XML
    // allows, stays.
    EXPECT_EQ(read->title, "a\xEF\xBF\xBD"
                           "b\xEF\xBF\xBD"
                           "c\td\xEF\xBF\xBD"
                           "e");
    EXPECT_EQ(read->parts.at(0).id, "P\xEF\xBF\xBD");
}

TEST(XmlTokenizer, FindsTheFirstRepeatedAttributeInShortAndLongTags) {
    struct Case {
        size_t count;
        size_t repeat_at; // SIZE_MAX: no repeat
    };
    // Goes from short tags to 100,000 attributes. A repeat at 20 in the longest tag must be
    // reported there, although many more attributes follow.
    const std::vector<Case> cases{{3, 2},   {15, 14},          {16, 15},      {17, 16},
                                  {40, 39}, {100'000, 99'999}, {100'000, 20}, {100'000, SIZE_MAX}};
    for (const Case& c : cases) {
        // The second tag carries its own repeat of a name that the first tag does not use; it is
        // reached only when the first tag is accepted.
        const std::string text = tag_with_attributes(c.count, c.repeat_at) + "<y a=\"1\" a=\"2\">";
        XmlTokenizer tokenizer(text);
        const auto first = tokenizer.next();
        if (c.repeat_at == SIZE_MAX) {
            ASSERT_TRUE(first.has_value()) << c.count;
            EXPECT_EQ(first->attributes.size(), c.count);
            // The set kept for the long tag is not carried into the next one.
            const auto second = tokenizer.next();
            ASSERT_FALSE(second.has_value());
            EXPECT_EQ(second.error().description, "the attribute a is repeated");
            continue;
        }
        ASSERT_FALSE(first.has_value()) << c.count << " " << c.repeat_at;
        EXPECT_EQ(first.error().description, "the attribute a0 is repeated");
        // Finds the second a0 and steps over the space before it. For a count of 3 with the repeat
        // at 2 the spaces stand at 2 and 16, so the error must point to byte 17, the start of the
        // name.
        const size_t expected = text.find(" a0=", text.find(" a0=") + 1) + 1;
        EXPECT_EQ(first.error().position, expected) << c.count << " " << c.repeat_at;
    }
}

TEST(VoiceOverlaps, SortedCountMatchesThePairwiseDefinition) {
    std::mt19937 random(5);
    for (int round = 0; round < 400; ++round) {
        Measure bar = Measure::make("1", Attributes::defaults());
        const int events = static_cast<int>(random() % 12);
        for (int i = 0; i < events; ++i) {
            // Starts from 0 to 5 and lengths from 0 to 3 are kept small so that events often
            // collide, touch or have no length. A bar may also hold no events at all.
            Event event = Event::make_rest(static_cast<uint64_t>(i + 1), random() % 6, random() % 4,
                                           static_cast<uint16_t>(random() % 5),
                                           static_cast<uint8_t>(random() % 4));
            bar.events.push_back(event);
        }
        EXPECT_EQ(bar.count_voice_overlaps(), overlaps_by_definition(bar)) << "round " << round;
    }
}

} // namespace musicxml_hostile_text_test

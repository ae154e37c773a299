/*
 * Feeds MusicXML text, built in place or loaded from a fixture, to the partwise reader and checks
 * the score, the notices or the error that comes back. The helpers nest: note and bar make
 * fragments, one_part wraps them in a document, and read_ok or read_error parses it, so a test
 * spells out only what it is about. Positions and durations are in divisions counted from the
 * start of the bar, and note ids run through the whole document. Later tests cover the variant
 * that also reports source ranges, the small parsing functions and the conversion of read errors.
 */
#include "score_core/musicxml/reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace musicxml_reader_test {

using namespace score_core;
using namespace score_core::model;
using score_core::musicxml::read_partwise;
using score_core::musicxml::read_partwise_with_sources;
using score_core::musicxml::ScoreReadError;

namespace {

// Binary mode passes the bytes on unchanged. A fixture that cannot be opened gives empty text,
// which the reader refuses as holding no score, so the failure shows up in read_ok.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(TAVRIN_TEST_DATA_DIR) + "/musicxml/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A one-part document around the given bars.
std::string one_part(const std::string& bars, const std::string& part_name = "Music") {
    // The id P1 ties the part to its name in the part list. Nothing is escaped, so bars may also
    // hold other elements or broken markup, and text appended to the result lands after the root.
    return "<score-partwise version=\"4.0\"><part-list><score-part id=\"P1\"><part-name>" +
           part_name + "</part-name></score-part></part-list><part id=\"P1\">" + bars +
           "</part></score-partwise>";
}

// The number is only the printed label. Tests with several bars pass "2", "3" and so on to keep
// the labels apart.
std::string bar(const std::string& body, const std::string& number = "1") {
    return "<measure number=\"" + number + "\">" + body + "</measure>";
}

// The extra markup goes after the duration, outside the pitch element, so an alter given there is
// read from the note and not from its pitch. The leading std::string matters: adding a char to a
// bare literal would move a pointer instead of joining text.
std::string note(char step, int octave, int duration, const std::string& extra = "") {
    return std::string("<note><pitch><step>") + step + "</step><octave>" + std::to_string(octave) +
           "</octave></pitch><duration>" + std::to_string(duration) + "</duration>" + extra +
           "</note>";
}

// A failed read is recorded as a test failure, and the caller carries on with an empty Score. The
// error text is only asked for when there is no score.
Score read_ok(const std::string& text) {
    auto score = read_partwise(text);
    EXPECT_TRUE(score) << (score ? std::string() : score.error().message());
    return score ? std::move(*score) : Score{};
}

// Returns the sentence a user would read. A document that parses after all gives "(no error)",
// which matches none of the expected messages, so the comparison fails with a clear text.
std::string read_error(const std::string& text) {
    const auto score = read_partwise(text);
    return score ? std::string("(no error)") : score.error().to_score_error().user_message();
}

// Keeps the order of the notices, so a comparison with a list checks wording, count and order
// together.
std::vector<std::string> notice_texts(const Score& score) {
    std::vector<std::string> texts;
    for (const ScoreNotice& notice : score.notices) {
        texts.push_back(notice.message);
    }
    return texts;
}

// For tests where other notices may also be raised and only the number of this one matters.
size_t count_notices(const Score& score, const std::string& text) {
    size_t count = 0;
    for (const ScoreNotice& notice : score.notices) {
        count += notice.message == text ? 1 : 0;
    }
    return count;
}

// at() throws when a failed read left the score empty, which ends the test instead of reading past
// the end. The reference points into the score, so the score must be a named variable that
// outlives it.
const Measure& first_bar(const Score& score) {
    return score.parts.at(0).bars.at(0);
}

// These sentences are compared whole, so a changed word in the reader's notices has to be changed
// here as well.
const std::string CARRIED = "an accidental printed earlier in the bar is held for the notes "
                            "after it, which the file did not restate";
const std::string GRACE = "grace notes were left out; they carry no written duration";
const std::string CUE = "cue-sized notes were left out because they belong to another part";
const std::string ZERO_DIVISIONS = "a file that states a length unit of zero was read as if the "
                                   "unit were one, so the rhythm in it is this program's choice";

} // namespace

// The broadest check of a single document: header texts, attributes, note placing, voices,
// loudness, ids and notices are all read from one fixture, so a fault in almost any step of the
// reader shows up here first.
TEST(MusicXmlReader, ReadsTheTwoPartFixtureIntoTheExpectedScore) {
    const Score score = read_ok(read_fixture("two_parts.musicxml"));
    EXPECT_EQ(score.title, "Two Parts");
    EXPECT_EQ(score.composer, "A. Writer");
    ASSERT_EQ(score.parts.size(), 2u);
    EXPECT_EQ(score.parts[0].name, "Flute");
    EXPECT_EQ(score.parts[0].program, 73);
    EXPECT_EQ(score.parts[1].name, "Piano");
    EXPECT_EQ(score.parts[1].program, 0);

    const Measure& flute = first_bar(score);
    EXPECT_EQ(flute.attributes.divisions, 4);
    EXPECT_EQ(flute.attributes.key, (Key{KeyMode::None, 2}));
    struct Expected {
        // Rests take ids too and the count does not restart with a part: the flute uses 1 to 7,
        // the piano's rest gets 8, and the next free id is 9.
        uint64_t id;
        // With 4 divisions to the quarter, a start of 4 is one quarter after the barline and 12 is
        // the fourth quarter.
        uint32_t start;
        uint16_t voice;
        // Letter, alteration, octave. Letters are numbered with B as 1, C as 2 and G as 6, so {2,
        // 1, 4} is C sharp in octave 4 and {5, 1, 3} is F sharp in octave 3.
        Pitch pitch;
        // A written dynamics number is a percentage of velocity 90, so 100 gives 90. A mark such
        // as p gives a fixed level, here 52.
        uint8_t velocity;
    };
    // Ids in document order; the grace and cue notes take none.
    const Expected expected[] = {
        {1, 0, 1, {2, 1, 4}, 52},  // C in two sharps reads C#, at p
        {2, 0, 1, {4, 0, 4}, 52},  // chord E
        {3, 0, 1, {6, 0, 4}, 52},  // chord G
        {4, 4, 1, {2, 0, 5}, 52},  // natural C after the chord, at position 4
        {5, 8, 1, {2, 0, 5}, 52},  // the natural is carried
        {6, 12, 1, {2, 0, 5}, 52}, // the cue note did not move the position
        {7, 0, 2, {5, 1, 3}, 90},  // voice text "1", met second, is voice 2; dynamics="100"
    };
    // The loop below indexes both lists by the same i, so a different length has to stop the test
    // here.
    ASSERT_EQ(flute.events.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Event& event = flute.events[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(event.stable_note_id, expected[i].id);
        EXPECT_EQ(event.start, expected[i].start);
        EXPECT_EQ(event.voice, expected[i].voice);
        // The pitch and velocity below are read through event.note, which a rest does not offer,
        // so this must be an ASSERT.
        ASSERT_TRUE(event.is_note());
        EXPECT_EQ(event.note->pitch, expected[i].pitch);
        EXPECT_EQ(event.note->velocity, expected[i].velocity);
    }
    const Measure& piano = score.parts[1].bars.at(0);
    ASSERT_EQ(piano.events.size(), 1u);
    EXPECT_TRUE(piano.events[0].is_rest());
    EXPECT_EQ(piano.events[0].stable_note_id, 8u);
    // The lookup takes the id and the duration: the rest has id 8 and lasts 8 units. It must not
    // be null before the next line reads through it.
    ASSERT_NE(piano.notations_of(8, 8), nullptr);
    EXPECT_TRUE(piano.notations_of(8, 8)->measure_rest);
    EXPECT_EQ(score.next_stable_note_id, 9u);

    EXPECT_EQ(notice_texts(score), (std::vector<std::string>{CARRIED, GRACE, CUE}));
    // Each of these notices speaks for the whole score: it names its kind but points at no part,
    // measure or note, even though the causes lie in particular bars.
    for (const ScoreNotice& notice : score.notices) {
        EXPECT_TRUE(notice.kind.has_value());
        EXPECT_FALSE(notice.part || notice.measure || notice.note);
    }
}

// Separates text that is no partwise score at all from a score that breaks off or goes wrong
// inside. The first group is decided by the root element, the second while the content is read.
TEST(MusicXmlReader, RefusesDocumentsThatAreNotScorePartwise) {
    const std::string none = "this file does not contain a MusicXML score";
    const std::string timewise =
        "score-timewise MusicXML is not supported; save the score as score-partwise";
    // A prefixed root such as mx:score-partwise counts as another name, and a second element, text
    // or CDATA after the root spoils an otherwise complete score. A measure or note nested in its
    // own kind is reported as an end without a start. &#xD800; is a readable number but a
    // surrogate, hence "not a character", while &#99999999999; does not fit in 32 bits and is
    // called invalid. The byte FF never occurs in UTF-8, and C3 alone is only the first half of a
    // two-byte sequence.
    const std::pair<std::string, std::string> cases[] = {
        {"", none},
        {"<?xml version=\"1.0\"?>", none},
        {"  hello", none},
        {"<opus/>", none},
        {"<mx:score-partwise/>", none},
        {"<score-timewise></score-timewise>", timewise},
        {"<?xml version=\"1.0\"?><!-- x --><score-partwise></score-partwise>",
         "the file holds no part with a measure"},
        {one_part(bar("")) + "<score-partwise/>", "unexpected element after the score"},
        {one_part(bar("")) + "tail", "unexpected text after the score"},
        {one_part(bar("")) + "<![CDATA[x]]>", "unexpected text after the score"},
        {"</score-partwise>", "unexpected closing tag"},
        {"<score-partwise><part id=\"P1\"><measure>", "the score ended before its closing tag"},
        {"<score-partwise><score-timewise/></score-partwise>", timewise},
        {one_part(bar("<note>&nbsp;</note>")), "unknown entity &nbsp;"},
        {one_part("<work-title>&#xD800;</work-title>" + bar("")), "&#xD800; is not a character"},
        {one_part("<work-title>&#99999999999;</work-title>" + bar("")),
         "invalid character reference &#99999999999;"},
        {one_part(bar("<measure/>")), "a measure ended without a start"},
        {"<score-partwise><measure number=\"1\"/></score-partwise>",
         "a measure appeared outside a part"},
        {one_part(bar("<note><note/></note>")), "a note ended without a start"},
        {one_part(bar("<n\xFF/>")), "element name is not valid UTF-8"},
        {one_part(bar("<words>\xC3</words>")),
         "invalid text: incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& [text, message] : cases) {
        const auto score = read_partwise(text);
        // Stops at the first document that is accepted, since the next check asks the result for
        // its error.
        ASSERT_FALSE(score) << text;
        // What the user reads is the message itself.
        EXPECT_EQ(score.error().to_score_error().user_message(), message) << text;
    }
    // Here the error values themselves are compared, not their words, so callers can tell the two
    // kinds apart without looking at the text.
    EXPECT_EQ(read_partwise("").error(), ScoreReadError{ScoreReadError::NotMusicXml{}});
    EXPECT_EQ(read_partwise("<score-timewise/>").error(),
              ScoreReadError{ScoreReadError::Timewise{}});
    // Inside the root a timewise element is a read failure with the same words.
    EXPECT_TRUE(std::holds_alternative<ScoreReadError::Read>(
        read_partwise("<score-partwise><score-timewise/></score-partwise>").error().value));
}

TEST(MusicXmlReader, ReportsMalformedXmlWithTheBytePosition) {
    // In order: a closing tag that does not match, an attribute without quotes, the same attribute
    // twice, a comment that never ends and a bare ampersand. These break XML itself, so the
    // message carries a byte position, unlike the errors of structure in the test above.
    const std::string cases[] = {
        "<score-partwise><part></score-partwise>",
        "<score-partwise><part id=P1></part></score-partwise>",
        "<score-partwise><part id=\"1\" id=\"2\"></part></score-partwise>",
        "<score-partwise><!-- never closed",
        "<score-partwise>a & b</score-partwise>",
    };
    for (const std::string& text : cases) {
        // Only the beginning is compared, which leaves the byte number and the parser's
        // explanation free to differ from case to case.
        EXPECT_TRUE(read_error(text).starts_with("invalid MusicXML near byte ")) << text;
    }
    // Positions count from the first byte after any byte-order marks.
    EXPECT_EQ(read_error("\xEF\xBB\xBF<score-partwise><part></score-partwise>"),
              read_error("<score-partwise><part></score-partwise>"));
    // The root tag takes 16 bytes and the part tag 6, so byte 22 is where the wrong closing tag
    // begins.
    EXPECT_TRUE(read_error("<score-partwise><part></score-partwise>")
                    .starts_with("invalid MusicXML near byte 22: "));
}

TEST(MusicXmlReader, AcceptsWhatNotationProgramsWriteAroundTheScore) {
    const std::string body = one_part(bar(note('C', 4, 1)));
    // Two byte-order marks, a mixed-case root, comments and white space after the root.
    const Score plain = read_ok(body);
    // Both marks are skipped, not just the first. A second one left in place would be text in
    // front of the root.
    EXPECT_EQ(read_ok("\xEF\xBB\xBF\xEF\xBB\xBF" + body), plain);
    EXPECT_EQ(read_ok(body + "\r\n<!-- end -->\n<?pi x?>\n"), plain);
    // find reaches the opening tag and rfind the closing one. The new name has the same 14
    // characters as the old, so nothing else in the text moves. Both ends must change together to
    // keep the tags matched.
    std::string mixed = body;
    mixed.replace(mixed.find("score-partwise"), 14, "Score-Partwise");
    mixed.replace(mixed.rfind("score-partwise"), 14, "Score-Partwise");
    EXPECT_EQ(read_ok(mixed), plain);
    // Element and attribute names are compared without regard to ASCII case.
    const Score upper = read_ok(one_part("<MEASURE NUMBER=\"1\"><NOTE><PITCH><STEP>C</STEP>"
                                         "<OCTAVE>4</OCTAVE></PITCH><DURATION>1</DURATION></NOTE>"
                                         "</MEASURE>"));
    EXPECT_EQ(upper.parts, plain.parts);
}

TEST(MusicXmlReader, ResolvesReferencesInTextAndTitles) {
    // The title is joined from pieces: &#x41; gives A, &#66; gives B, then come & and <, and the
    // CDATA section adds <C> with its brackets as plain text. The work-title that follows does not
    // replace a title already set.
    const Score score = read_ok(
        "<score-partwise><movement-title>&#x41;&#66;&amp;&lt;<![CDATA[<C>]]></movement-title>"
        "<work-title>second</work-title>"
        "<part-list><score-part id=\"P&amp;1\"><part-name> Viola &#x2014; I </part-name>"
        "</score-part></part-list><part id=\"P&amp;1\">" +
        bar("") + "</part></score-partwise>");
    EXPECT_EQ(score.title, "AB&<<C>");
    // References are resolved in attributes as well. The name below is found only because the id
    // in the part list and the id of the part are resolved in the same way.
    EXPECT_EQ(score.parts.at(0).id, "P&1");
    // Outer white space is trimmed, while the spaces around the dash stay.
    EXPECT_EQ(score.parts.at(0).name, "Viola \xE2\x80\x94 I");
}

TEST(MusicXmlReader, KeepsPartsInDocumentOrderAndDropsPartsWithoutBars) {
    // The list names B, A, E, L, N, but the document holds A, E, N, X, B, and the result follows
    // the document. E and N have no bars and drop out, leaving A, X and B.
    const std::string text =
        "<score-partwise><part-list>"
        "<score-part id=\"B\"><part-name>Bass</part-name></score-part>"
        "<score-part id=\"A\"><part-name>Alto</part-name></score-part>"
        "<score-part id=\"E\"><part-name>Empty</part-name></score-part>"
        "<score-part id=\"L\"><part-name>Listed only</part-name></score-part>"
        "<score-part id=\"N\"><part-name>  </part-name></score-part>"
        "</part-list>"
        "<part id=\"A\">" +
        bar("") + "</part><part id=\"E\"></part><part id=\"N\"/><part id=\"X\">" + bar("") +
        "</part><part id=\"B\">" + bar("") + "</part></score-partwise>";
    const Score score = read_ok(text);
    ASSERT_EQ(score.parts.size(), 3u);
    EXPECT_EQ(score.parts[0].name, "Alto");
    EXPECT_EQ(score.parts[1].name, "X"); // not in the part list: its id is its name
    EXPECT_EQ(score.parts[2].name, "Bass");
    // E and N each raise a notice when dropped, N without a name because its name is only white
    // space. L stands in the list alone, has no part element and is passed over in silence.
    EXPECT_EQ(notice_texts(score),
              (std::vector<std::string>{
                  "the part called 'Empty' prints no measure and was left out",
                  "a part that prints no name holds no measure, so it was left out"}));
}

TEST(MusicXmlReader, ReadsDivisionsMeterAndKeyEdgeCases) {
    // Each case is the body of an attributes element together with the three values expected from
    // it. What a case leaves out must come back as the default of 1 division and 4/4.
    struct Case {
        std::string attributes;
        uint16_t divisions;
        uint8_t beats;
        uint8_t beat_type;
    };
    // Numbers are brought into range instead of refused: divisions stop at 32767 and rise to at
    // least 1, beats stop at 32, and the beat type stays between 1 and 64. Sums are added up, so
    // 3+2+2 gives 7, but 3+x cannot be read and leaves 4. A symbol only fills in what is not
    // written: cut alone gives 2/2, common with a beat type of 2 gives 4/2, and cut with 3 and 4
    // written stays 3/4.
    const Case cases[] = {
        {"<divisions>40000</divisions>", 32767, 4, 4},
        {"<divisions>+12</divisions>", 12, 4, 4},
        {"<divisions>-3</divisions>", 1, 4, 4},
        {"<time><beats>3+2</beats><beat-type>8</beat-type></time>", 1, 5, 8},
        {"<time><beats> 3 + 2 + 2 </beats><beat-type>8</beat-type></time>", 1, 7, 8},
        {"<time><beats>40</beats><beat-type>0</beat-type></time>", 1, 32, 1},
        {"<time><beats>3+x</beats><beat-type>200</beat-type></time>", 1, 4, 64},
        {"<time symbol=\"cut\"/>", 1, 2, 2},
        {"<time symbol=\"common\"><beat-type>2</beat-type></time>", 1, 4, 2},
        {"<time symbol=\"cut\"><beats>3</beats><beat-type>4</beat-type></time>", 1, 3, 4},
        {"<time><beats>3</beats></time>", 1, 3, 4},
    };
    for (const Case& c : cases) {
        // Each case gets a document of its own, so no value is carried over from the case before.
        const Score score = read_ok(one_part(bar("<attributes>" + c.attributes + "</attributes>")));
        const Attributes& attributes = first_bar(score).attributes;
        EXPECT_EQ(attributes.divisions, c.divisions) << c.attributes;
        EXPECT_EQ(attributes.beats, c.beats) << c.attributes;
        EXPECT_EQ(attributes.beat_type, c.beat_type) << c.attributes;
    }
    // A mode without fifths gives zero fifths. The second bar's key replaces the first as a whole:
    // minor is not carried over, so the mode is None, and -9 fifths is held at -7.
    const Score minor = read_ok(one_part(bar("<attributes><key><mode>minor</mode></key>"
                                             "</attributes>") +
                                         bar("<attributes><key><fifths>-9</fifths></key>"
                                             "</attributes>",
                                             "2")));
    EXPECT_EQ(minor.parts[0].bars[0].attributes.key, (Key{KeyMode::Minor, 0}));
    EXPECT_EQ(minor.parts[0].bars[1].attributes.key, (Key{KeyMode::None, -7}));
}

TEST(MusicXmlReader, RaisesZeroDivisionsOnceHoweverOftenItOccurs) {
    // Both bars state zero. The unit is read as 1, and the notice speaks of the file as a whole,
    // so the second bar adds nothing to it.
    const Score score =
        read_ok(one_part(bar("<attributes><divisions>0</divisions></attributes>") +
                         bar("<attributes><divisions>0</divisions></attributes>", "2")));
    EXPECT_EQ(first_bar(score).attributes.divisions, 1);
    EXPECT_EQ(notice_texts(score), std::vector<std::string>{ZERO_DIVISIONS});
}

TEST(MusicXmlReader, AppliesAttributesAtTheEndOfTheirBarAndCarriesThemForward) {
    // The attributes stand between the two notes of the first bar and the second bar writes none,
    // which tests both directions: back to the start of the bar and forward into the next.
    const Score score =
        read_ok(one_part(bar(note('C', 4, 2) +
                             "<attributes><divisions>2</divisions><staves>2</staves>"
                             "<transpose><chromatic>-2</chromatic></transpose></attributes>" +
                             note('D', 4, 2)) +
                         bar(note('E', 4, 4), "2")));
    const Measure& first = first_bar(score);
    EXPECT_EQ(first.attributes.divisions, 2); // also for the note written before the change
    // The written number is kept; a change of divisions does not rescale the notes around it.
    EXPECT_EQ(first.events[0].duration, 2u);
    ASSERT_EQ(first.attributes.clefs.size(), 2u);
    EXPECT_EQ(first.attributes.clefs[1], (Clef{ClefSign::F, 4, 0}));
    EXPECT_EQ(first.attributes.transpose_chromatic, -2);
    EXPECT_EQ(first.attributes.transpose_octave_change, 0);
    // The second bar is compared as a whole, so clefs and transposition must be carried as well as
    // divisions.
    EXPECT_EQ(score.parts[0].bars[1].attributes, first.attributes);
}

TEST(MusicXmlReader, ReadsClefsWithTheirFallbacks) {
    const Score score = read_ok(one_part(
        bar("<attributes><staves>3</staves><clef number=\"2\"><sign>Q</sign></clef>"
            "<clef number=\"3\"><sign>C</sign><line>9</line><clef-octave-change>-5"
            "</clef-octave-change></clef><clef number=\"0\"><sign>F</sign></clef></attributes>")));
    const auto& clefs = first_bar(score).attributes.clefs;
    ASSERT_EQ(clefs.size(), 3u);
    EXPECT_EQ(clefs[0], (Clef{ClefSign::F, 4, 0}));
    EXPECT_EQ(clefs[1], (Clef{ClefSign::G, 2, 0}));
    EXPECT_EQ(clefs[2], (Clef{ClefSign::C, 3, -2}));
    // The notice about the line comes first although the unknown sign is written first, so the
    // list does not follow the text.
    EXPECT_EQ(notice_texts(score),
              (std::vector<std::string>{"a clef was printed on a line no staff has; it was read "
                                        "on the line its sign belongs to",
                                        "an unknown clef sign was printed; a treble clef was "
                                        "assumed"}));
}

TEST(MusicXmlReader, MovesBackAndForwardWithinABar) {
    // Only bar 1 is named, although bar 2 moves back too far as well: the sentence is raised for
    // the first such bar and not repeated.
    const std::string past = "bar 1 moves back further than the music before it, so the notes "
                             "after that point are placed from its barline and their position is "
                             "this program's choice";
    // C ends at 4, and going back 8 stops at 0, where D starts. D ends at 1, the forward of 2
    // leads to 3 for E, and E ends at 4. A backup of "x" cannot be read and moves nothing, so F
    // starts at 4. In the second bar G ends at 1, and going back 9 again stops at 0.
    const Score score = read_ok(one_part(
        bar(note('C', 4, 4) + "<backup><duration>8</duration></backup>" + note('D', 4, 1) +
            "<forward><duration>2</duration></forward>" + note('E', 4, 1) +
            "<backup><duration>x</duration></backup>" + note('F', 4, 1)) +
        bar(note('G', 4, 1) + "<backup><duration>9</duration></backup>" + note('A', 4, 1), "2")));
    const auto& events = first_bar(score).events;
    EXPECT_EQ(events[1].start, 0u);
    EXPECT_EQ(events[2].start, 3u);
    EXPECT_EQ(events[3].start, 4u);
    EXPECT_EQ(score.parts[0].bars[1].events[1].start, 0u);
    EXPECT_EQ(notice_texts(score), std::vector<std::string>{past});
}

TEST(MusicXmlReader, PlacesTempoMarksFromSoundAndMetronome) {
    // The same direction is used at the start of one bar and after a note in the next, so only its
    // position differs between the two.
    const std::string direction_90 =
        "<direction><direction-type><words>Allegro</words></direction-type>"
        "<sound tempo=\"90\"/></direction>";
    const Score score = read_ok(one_part(
        bar(direction_90 + note('C', 4, 1)) + bar(note('C', 4, 1) + direction_90, "2") +
        bar("<sound tempo=\"500\"/>" + note('C', 4, 1), "3") +
        bar("<direction placement=\"below\"><direction-type><metronome parentheses=\"yes\">"
            "<beat-unit>Quarter</beat-unit><beat-unit-dot/><per-minute>60</per-minute>"
            "</metronome></direction-type></direction>",
            "4") +
        bar("<direction><direction-type><metronome><beat-unit>quarter</beat-unit>"
            "</metronome></direction-type></direction>" +
                note('C', 4, 2) +
                "<direction><direction-type><words/></direction-type><offset sound=\"yes\">-2"
                "</offset><sound tempo=\"72\"/></direction>",
            "5")));
    const auto& bars = score.parts[0].bars;
    // tempo_mark holds for the very start of a bar. The direction stands before the first note, at
    // position 0, and so sets it.
    EXPECT_EQ(bars[0].tempo_mark, 90.0f);
    ASSERT_EQ(bars[0].tempo_directions.size(), 1u);
    // Here the direction follows a note of 1 unit. It is kept at position 1 with its tempo, but
    // the start of the bar gets no mark from it.
    EXPECT_EQ(bars[1].tempo_mark, std::nullopt);
    ASSERT_EQ(bars[1].tempo_directions.size(), 1u);
    EXPECT_EQ(bars[1].tempo_directions[0].position, 1u);
    EXPECT_EQ(bars[1].tempo_directions[0].sound_tempo, 90.0f);
    // A tempo of 500 in a bare sound element leaves neither a tempo mark nor a direction.
    EXPECT_EQ(bars[2].tempo_mark, std::nullopt);
    EXPECT_TRUE(bars[2].tempo_directions.empty());
    // A dotted quarter at 60 is 90 quarters a minute.
    ASSERT_EQ(bars[3].tempo_directions.size(), 1u);
    const TempoDirection& metronome = bars[3].tempo_directions[0];
    EXPECT_TRUE(metronome.placement_below);
    ASSERT_TRUE(metronome.metronome);
    // The file writes "Quarter"; the unit is stored in lower case.
    EXPECT_EQ(metronome.metronome->beat_unit_text, "quarter");
    EXPECT_EQ(metronome.metronome->beat_unit_dots, 1);
    EXPECT_TRUE(metronome.metronome->parentheses);
    EXPECT_EQ(bars[3].tempo_mark, 90.0f);
    // A metronome without its per-minute text is dropped; an offset that brings a later
    // direction back to the bar start sets the tempo mark.
    ASSERT_EQ(bars[4].tempo_directions.size(), 1u);
    // The direction is written after a note of 2 units, so 2 plus the offset of -2 puts it at
    // position 0, where it counts for the tempo mark.
    EXPECT_EQ(bars[4].tempo_directions[0].offset, -2);
    EXPECT_TRUE(bars[4].tempo_directions[0].offset_sound);
    EXPECT_EQ(bars[4].tempo_mark, 72.0f);
}

TEST(MusicXmlReader, ReadsRepeatsEndingsAndBarlines) {
    const std::string repeat_note = "bar 2 asks for a section to be played 0 times, which this "
                                    "version cannot do, so it is played 2 times";
    // Each bar tries another form of repeat count: 0 and "many" are both read as 2, 17 is held at
    // 16, and 1 stays 1. The barlines of bars 3 to 5 name no location and are taken as right
    // barlines.
    const Score score = read_ok(one_part(
        bar("<barline location=\"left\"><bar-style>heavy-light</bar-style><repeat "
            "direction=\"forward\"/><ending number=\"1, 2\" type=\"start\"/></barline>"
            "<barline location=\"right\"><repeat direction=\"forward\"/></barline>") +
        bar("<barline location=\"right\"><bar-style>wavy</bar-style><repeat "
            "direction=\"backward\" times=\"0\"/><ending number=\"1a\" type=\"discontinue\"/>"
            "</barline>",
            "2") +
        bar("<barline><repeat direction=\"backward\" times=\"17\"/><ending number=\"3\" "
            "type=\"stop\"/></barline>",
            "3") +
        bar("<barline><repeat direction=\"backward\" times=\"many\"/><bar-style>light-heavy"
            "</bar-style></barline>",
            "4") +
        bar("<barline><repeat direction=\"backward\" times=\"1\"/></barline>", "5")));
    const auto& bars = score.parts[0].bars;
    EXPECT_TRUE(bars[0].forward_repeat);
    // A forward repeat on the right barline opens the section after this bar. It has its own flag,
    // so it cannot be mistaken for one that starts at this bar.
    EXPECT_TRUE(bars[0].forward_repeat_after);
    EXPECT_EQ(bars[0].right_bar_style, BarStyle::Regular); // a left barline's style is the start's
    ASSERT_EQ(bars[0].endings.size(), 1u);
    // The text "1, 2" becomes two numbers, so one bracket serves both passes.
    EXPECT_EQ(bars[0].endings[0], (Ending{{1, 2}, EndingLocation::Left, EndingType::Start}));
    EXPECT_EQ(bars[1].backward_repeat, 2);
    // An unknown style becomes a regular line, and the notice below quotes the word the file used.
    EXPECT_EQ(bars[1].right_bar_style, BarStyle::Regular);
    // "1a" is no number, so the list is empty, but the mark itself stays with its location and
    // type.
    EXPECT_EQ(bars[1].endings.at(0), (Ending{{}, EndingLocation::Right, EndingType::Discontinue}));
    EXPECT_EQ(bars[2].backward_repeat, 16);
    EXPECT_EQ(bars[2].endings.at(0), (Ending{{3}, EndingLocation::Right, EndingType::Stop}));
    EXPECT_EQ(bars[3].backward_repeat, 2);
    EXPECT_EQ(bars[3].right_bar_style, BarStyle::LightHeavy);
    EXPECT_EQ(bars[4].backward_repeat, 1);
    // The repeat note is raised once, for the first count out of range.
    EXPECT_EQ(notice_texts(score),
              (std::vector<std::string>{
                  "a barline is printed as \"wavy\", which this window draws as a plain line",
                  repeat_note}));
}

TEST(MusicXmlReader, ReadsPrintMarksAndImplicitBars) {
    // The value YES is accepted in capitals, as yes is.
    const Score score = read_ok(one_part(
        "<measure number=\"0\" implicit=\"YES\"><print new-system=\"yes\" new-page=\"maybe\"/>"
        "</measure>" +
        bar("<print new-page=\"no\"/>", "1")));
    const auto& bars = score.parts[0].bars;
    EXPECT_TRUE(bars[0].implicit);
    EXPECT_EQ(bars[0].new_system, true);
    // Three states are kept apart: "maybe" cannot be read and counts as not stated, while "no" in
    // the next bar is stored as false.
    EXPECT_EQ(bars[0].new_page, std::nullopt);
    EXPECT_FALSE(bars[1].implicit);
    EXPECT_EQ(bars[1].new_page, false);
}

TEST(MusicXmlReader, SpellsPitchesWithKeyAlterAndCarriedAccidentals) {
    // Two sharps make each C sharp unless something overrides it. The first C is flat by its
    // alter, and the third note, on the same staff and in the same octave, takes that flat over.
    // The C in octave 5 does not, since an accidental holds for one octave only, and so follows
    // the key. After the change to one flat both Bs are flat. An alter of 7 is held at 3, and
    // FLAT-FLAT is understood in capitals as -2.
    const Score score = read_ok(
        one_part(bar("<attributes><staves>2</staves><key><fifths>2</fifths></key></attributes>" +
                     note('C', 4, 1, "<accidental>sharp</accidental><alter>-1</alter>") +
                     note('C', 4, 1, "<staff>2</staff>") + note('C', 4, 1) + note('C', 5, 1) +
                     "<attributes><key><fifths>-1</fifths></key></attributes>" + note('B', 4, 1) +
                     note('B', 4, 1, "<accidental>quarter-sharp</accidental>") +
                     note('E', 4, 1, "<alter>7</alter>") +
                     note('D', 4, 1, "<accidental>FLAT-FLAT</accidental>"))));
    std::vector<int> alters;
    for (const Event& event : first_bar(score).events) {
        alters.push_back(event.note->pitch.alter);
    }
    // alter wins over accidental; staff 2 has no carried flat; the key change applies from
    // where it is written; an unknown accidental word falls back to the key.
    EXPECT_EQ(alters, (std::vector<int>{-1, 1, -1, 1, -1, -1, 3, -2}));
    // Only the third note took its alteration from an earlier accidental, which is what the notice
    // speaks of.
    EXPECT_EQ(count_notices(score, CARRIED), 1u);
}

TEST(MusicXmlReader, ReadsTheStepFromItsFirstLetterInEitherCase) {
    // The small g is read as G and "+3" as octave 3. In "Bb" only the B counts: the second letter
    // is not taken as a flat, so the alteration stays 0. Neither note states a duration, yet both
    // become events.
    const Score score =
        read_ok(one_part(bar("<note><pitch><step>g</step><octave>+3</octave></pitch>"
                             "</note><note><pitch><step>Bb</step><octave>3"
                             "</octave></pitch></note>")));
    const auto& events = first_bar(score).events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].note->pitch, (Pitch{6, 0, 3}));
    EXPECT_EQ(events[1].note->pitch, (Pitch{1, 0, 3}));
}

TEST(MusicXmlReader, TurnsPitchlessNotesIntoRestsAndCountsStrayRests) {
    const std::string no_pitch =
        "a printed note carries no readable pitch; its time is kept as a rest";
    // The unpitched note becomes a rest of 2 units and H, which is no step, a rest of 1, so C
    // starts at 3. The rest elements outside a note make no event and take no time, which is why
    // three events remain.
    const Score score = read_ok(one_part(
        bar("<note><unpitched><display-step>E</display-step><display-octave>4</display-octave>"
            "</unpitched><duration>2</duration></note>" +
            note('H', 4, 1) + note('C', 4, 1) + "<rest/><rest/>") +
        bar("<rest/>", "2") + bar("<rest/>", "3")));
    const auto& events = first_bar(score).events;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[0].is_rest());
    EXPECT_EQ(events[0].duration, 2u);
    EXPECT_TRUE(events[1].is_rest());
    EXPECT_EQ(events[2].start, 3u);
    EXPECT_EQ(count_notices(score, no_pitch), 2u);
    // The two stray rests in bar 1 name that bar once, and the bars of the whole score are
    // gathered in one sentence.
    EXPECT_EQ(count_notices(score,
                            "a rest was written outside a note in bar 1, 2, 3, which is not how a "
                            "score writes a silence, so those bars are missing the silence they "
                            "print"),
              1u);
}

TEST(MusicXmlReader, TakesLoudnessFromDynamicsAcrossParts) {
    // FF sets the loudness to 112 for what follows. A note's own number holds for that note alone:
    // 200 percent of 90 is 180, held at 127, and the next notes are back at 112. Values of 0 and
    // -5 are ignored, and sfz has no level of its own, so it changes nothing.
    const std::string text =
        "<score-partwise><part id=\"P1\">" +
        bar("<direction><direction-type><dynamics><FF/></dynamics></direction-type></direction>" +
            note('C', 4, 1) + "<note dynamics=\"200\"><rest/><duration>1</duration></note>" +
            "<note dynamics=\"200\"><pitch><step>C</step><octave>4</octave></pitch></note>" +
            "<note dynamics=\"0\"><pitch><step>C</step><octave>4</octave></pitch></note>" +
            "<note dynamics=\"-5\"><pitch><step>C</step><octave>4</octave></pitch></note>" +
            "<direction><direction-type><dynamics><sfz/></dynamics></direction-type>"
            "</direction>" +
            note('C', 4, 1)) +
        "</part><part id=\"P2\">" +
        bar(note('C', 4, 1) + "<sound dynamics=\"54.4\"/>" + note('C', 4, 1) +
            "<note><pitch><step>C</step><octave>4</octave></pitch><notations><dynamics><pp/>"
            "</dynamics></notations></note>") +
        "</part></score-partwise>";
    const Score score = read_ok(text);
    std::vector<int> velocities;
    for (const Part& part : score.parts) {
        for (const Event& event : part.bars[0].events) {
            // The rest carries dynamics="200" too. It is skipped here, and the list shows that it
            // did not alter the loudness of the notes after it.
            if (event.is_note()) {
                velocities.push_back(event.note->velocity);
            }
        }
    }
    // The sixth value is the first note of P2, which still has the 112 set in P1: the loudness
    // runs on from part to part. Then 54.4 percent of 90 is 48.96, rounded to 49, and the pp
    // written inside the last note gives that note 40.
    EXPECT_EQ(velocities, (std::vector<int>{112, 127, 112, 112, 112, 112, 49, 40}));
}

TEST(MusicXmlReader, KeepsWrittenValuesTupletsAndSlurs) {
    // With 3 divisions to the quarter, the triplet eighth lasts 1 unit and each quarter 3. The
    // lookups below therefore ask for note 1 with duration 1, then notes 2 and 3 with duration 3.
    const Score score = read_ok(one_part(
        bar("<attributes><divisions>3</divisions></attributes>"
            "<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration>"
            "<type>eighth</type><time-modification><actual-notes>3</actual-notes><normal-notes>2"
            "</normal-notes></time-modification><notations><tuplet type=\"start\" bracket=\"no\" "
            "show-number=\"both\" placement=\"below\"><tuplet-actual><tuplet-number>3"
            "</tuplet-number></tuplet-actual><tuplet-normal><tuplet-number>0</tuplet-number>"
            "</tuplet-normal></tuplet><tuplet type=\"continue\"/><slur number=\"0\" "
            "type=\"continue\"/><slur type=\"stop\"/><tied type=\"start\"/></notations></note>"
            "<note><pitch><step>C</step><octave>4</octave></pitch><duration>3</duration>"
            "<type>quarter</type><dot/><notations><tuplet number=\" 2 \" type=\"stop\"/>"
            "<ornaments><tremolo>3</tremolo></ornaments></notations></note>"
            "<note><pitch><step>C</step><octave>4</octave></pitch><duration>3</duration>"
            "<type>quarter</type><tie type=\"stop\"/></note>")));
    const Measure& measure = first_bar(score);
    const Notations* first = measure.notations_of(1, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->written_type, "eighth");
    EXPECT_EQ(first->actual_notes, 3);
    EXPECT_EQ(first->normal_notes, 2);
    // The note has two tuplet elements, but the one of type "continue" is neither a start nor a
    // stop and is left out.
    ASSERT_EQ(first->tuplet_marks.size(), 1u);
    const TupletMark& mark = first->tuplet_marks[0];
    EXPECT_EQ(mark.type, TupletType::Start);
    // The mark carries no number attribute and gets 1. The stop on the second note writes " 2 "
    // with spaces and is read as 2.
    EXPECT_EQ(mark.number, 1);
    EXPECT_FALSE(mark.bracket);
    EXPECT_EQ(mark.show_number, ShowNumber::Both);
    EXPECT_EQ(mark.placement, Placement::Below);
    EXPECT_EQ(mark.tuplet_actual, 3);
    // A tuplet number of 0 counts as not written.
    EXPECT_EQ(mark.tuplet_normal, std::nullopt);
    const NoteData& data = *measure.events[0].note;
    // The flag is true for the slur of type "continue" and false for the stop. A written number of
    // 0 is kept, while a missing one becomes 1.
    EXPECT_EQ(data.slurs, (std::vector<SlurMark>{{true, 0}, {false, 1}}));
    // A tie is read from the tied element among the notations here, and from the tie element
    // directly under the note in the third event.
    EXPECT_TRUE(data.tie_start);
    EXPECT_TRUE(measure.events[2].note->tie_stop);

    const Notations* second = measure.notations_of(2, 3);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->tuplet_marks.at(0).number, 2);
    // The dot is kept as printed, while the event still lasts the 3 units its duration states.
    EXPECT_EQ(second->dots, 1);
    EXPECT_TRUE(second->tremolo);
    // A plain quarter that its duration already tells is not kept.
    EXPECT_EQ(measure.notations_of(3, 3), nullptr);
}

TEST(MusicXmlReader, AppendsEndOfDocumentNotesInTheirOrder) {
    // One bar raises nearly every notice at once, and the parts have 2, 1 and 3 measures. The last
    // sound says dacapo="no", which asks for no jump; D.C. and Fine come from the earlier sound
    // and D.S. from the dalsegno element.
    const std::string text =
        "<score-partwise><part id=\"P1\">" +
        bar("<rest/><direction><direction-type><wedge type=\"crescendo\"/><octave-shift/>"
            "</direction-type><sound fine=\"yes\" dacapo=\"yes\"/></direction>"
            "<note><grace/><pitch><step>C</step><octave>4</octave></pitch></note>"
            "<note><cue/><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration>"
            "</note><attributes><senza-misura/><clef><sign>X</sign><line>0</line></clef>"
            "</attributes><note><pitch><step>C</step><octave>4</octave></pitch><duration>1"
            "</duration><notations><fermata/><articulations><staccato/></articulations>"
            "<ornaments><trill-mark/></ornaments><arpeggiate/><slide/></notations></note>"
            "<direction><direction-type><pedal type=\"start\"/></direction-type></direction>"
            "<direction><direction-type><words>x</words><dalsegno/></direction-type>"
            "</direction><sound dacapo=\"no\"/>") +
        bar("", "2") + "</part><part id=\"P2\">" + bar("") + "</part><part id=\"P3\">" + bar("") +
        bar("", "2") + bar("", "3") + "</part></score-partwise>";
    const Score score = read_ok(text);
    // The notices have a fixed order of their own: the stray rest opens the first bar but stands
    // third here. The measure counts are listed in rising order, and the shortest part, with 1
    // bar, sets where playing stops. Staccato, trill, arpeggio, slide and pedal share one
    // sentence.
    EXPECT_EQ(
        notice_texts(score),
        (std::vector<std::string>{
            "a bar marked without a meter was read at the previous bar's meter, so the bar "
            "lines in it are this program's",
            "the parts print different numbers of measures (1, 2, 3), so the notes after bar 1 "
            "are not played",
            "a rest was written outside a note in bar 1, which is not how a score writes a "
            "silence, so those bars are missing the silence they print",
            GRACE,
            CUE,
            "a clef was printed on a line no staff has; it was read on the line its sign "
            "belongs to",
            "an unknown clef sign was printed; a treble clef was assumed",
            "the score prints a swell or a fade; each printed loudness is played, but the "
            "change between them happens in one step",
            "the score prints a touch mark, a trill or turn, a slide, a rolled chord and a "
            "pedal mark; every note here is held for its written length, so what those marks "
            "ask for is not heard",
            "the score prints an octave shift, which asks for the notes it covers to sound away "
            "from where they are written; every note here is played where it is written, so "
            "music printed under one is heard in the wrong octave",
            "a fermata is printed; the note keeps its written length, so the hold is not "
            "stretched",
            "This score prints D.C., D.S., Fine, jumps the player does not follow: it is played "
            "once, straight through.",
        }));
    // Index 1 is the sentence on unequal measure counts in the list above, so a change of order
    // there has to be followed here.
    const ScoreNotice& unequal = score.notices[1];
    EXPECT_EQ(unequal.severity, 1);
    EXPECT_EQ(unequal.category, NoticeCategory::PartMismatch);
}

TEST(MusicXmlReader, KeepsTheSourceRangeOfEveryNoteThatMadeAnEvent) {
    // The notes are kept as separate strings, so the ranges can be checked against the exact text
    // that went into the document.
    const std::string first = "<note><pitch><step>C</step><octave>4</octave></pitch>"
                              "<duration>1</duration></note>";
    const std::string grace = "<note><grace/><pitch><step>D</step><octave>4</octave></pitch>"
                              "</note>";
    // The spaces inside both tags are deliberate: the range must run from the opening < to the
    // closing > however the tags are written.
    const std::string chord = "<note ><chord/><pitch><step>F</step><alter>1</alter>"
                              "<octave>4</octave></pitch><duration>1</duration></note >";
    // A note without any content still makes an event and so has a source range, while the grace
    // note makes none and has no range.
    const std::string empty = "<note/>";
    const std::string text =
        "\xEF\xBB\xBF<score-partwise><part id=\"P1\"><measure number=\"1\"><attributes><key>"
        "<fifths>-3</fifths></key></attributes>" +
        first + grace + chord + empty + "</measure></part></score-partwise>";
    const auto read = read_partwise_with_sources(text);
    ASSERT_TRUE(read) << read.error().message();
    // Sources line up with the events: four notes are written, the grace note drops out, and three
    // remain.
    ASSERT_EQ(read->sources.size(), 3u);
    const std::string expected[] = {first, chord, empty};
    for (size_t i = 0; i < 3; ++i) {
        const auto& source = read->sources[i];
        // The ranges count bytes of the text as passed in, with the byte-order mark included.
        // Error positions, by contrast, count from after the mark.
        EXPECT_EQ(text.substr(source.start, source.end - source.start), expected[i]) << i;
        // Each source stores the key in force at its note, here three flats from the start of the
        // bar.
        EXPECT_EQ(source.key_fifths, -3);
    }
    EXPECT_FALSE(read->sources[0].chord_continuation);
    EXPECT_TRUE(read->sources[1].chord_continuation);
    // True only for the chord note, which writes an alter. A step altered by the key alone, as the
    // key of three flats could do, would not be explicit.
    EXPECT_TRUE(read->sources[1].explicit_alteration);
    EXPECT_FALSE(read->sources[0].explicit_alteration);
    // The same score as a reading without sources.
    EXPECT_EQ(read->score, read_ok(text));

    // This entry point fails with an error that offers user_message directly; the tests of
    // read_partwise have to go through to_score_error first.
    const auto failed = read_partwise_with_sources("<score-timewise/>");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().user_message(),
              "score-timewise MusicXML is not supported; save the score as score-partwise");
}

TEST(MusicXmlReader, ParsesBeatsAndDynamicsMarks) {
    using musicxml::parse_beats;
    // The terms are added, and a sum above 32 is held at 32.
    EXPECT_EQ(parse_beats("3+2"), 5);
    EXPECT_EQ(parse_beats("3+2+2"), 7);
    EXPECT_EQ(parse_beats("40"), 32);
    // The first term is the largest 32-bit unsigned number, so adding 1 would wrap round to 0. The
    // sum is refused instead of being held at 32 like a plain 40.
    EXPECT_EQ(parse_beats("4294967295+1"), std::nullopt);
    // Two plus signs leave an empty term between them, which makes the whole text unreadable, just
    // as an empty text or a decimal point does.
    EXPECT_EQ(parse_beats("3++2"), std::nullopt);
    EXPECT_EQ(parse_beats(""), std::nullopt);
    EXPECT_EQ(parse_beats("2.5"), std::nullopt);
    EXPECT_EQ(musicxml::velocity_for_dynamics("mp"), 68);
    EXPECT_EQ(musicxml::velocity_for_dynamics("pppp"), 16);
    // A mark without a level of its own gives no value, so the caller keeps the loudness it had.
    EXPECT_EQ(musicxml::velocity_for_dynamics("fp"), std::nullopt);
}

TEST(ScoreReadError, ConvertsIntoAScoreError) {
    // An archive failure already holds a ScoreError, which comes back unchanged and is not wrapped
    // a second time. message() puts "the score could not be read: " in front of the text, whereas
    // user_message() gives the text alone.
    const ScoreError carried{ScoreError::ReadFailed{"This .mxl archive is damaged."}};
    EXPECT_EQ((ScoreReadError{ScoreReadError::Archive{carried}}).to_score_error(), carried);
    EXPECT_EQ((ScoreReadError{ScoreReadError::Archive{carried}}).message(),
              "the score could not be read: This .mxl archive is damaged.");
    // The two numbers are the index of the first bad byte and the length of the bad sequence, and
    // both appear in the text: 1 byte from index 7.
    const ScoreError from_utf8 =
        ScoreReadError{ScoreReadError::NotUtf8{musicxml::Utf8Error{7, 1}}}.to_score_error();
    EXPECT_EQ(from_utf8.user_message(), "the document is not UTF-8 MusicXML: invalid utf-8 "
                                        "sequence of 1 bytes from index 7");
    EXPECT_EQ(ScoreReadError{ScoreReadError::NotMusicXml{}}.to_score_error().message(),
              "the score could not be read: this file does not contain a MusicXML score");
}

} // namespace musicxml_reader_test

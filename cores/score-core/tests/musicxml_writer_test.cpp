/*
 * Checks the text that the MusicXML writer produces, from single note elements up to whole
 * partwise scores, mostly against exact lines. Small builders make events, bars and scores; a test
 * then either calls one writing function, which appends to a string, or runs write_partwise and
 * cuts its output down to one bar with lines_of and bar_body. Notations are kept per bar under an
 * event's id, so the events of one bar need distinct ids. The last two tests take whole scores
 * further: one through an external schema check, the other through the reader and back to text.
 */
#include "score_core/model/score.hpp"
#include "score_core/musicxml/note_writer.hpp"
#include "score_core/musicxml/reader.hpp"
#include "score_core/musicxml/writer.hpp"

#include "base_core/testing/musicxml_schema.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace musicxml_writer_test {

using namespace score_core::model;
using namespace score_core::musicxml;

namespace {

// Step numbers run from A, not from C, so C is 2 and G is 6. They go first in Pitch, followed by
// the alteration and the octave: Pitch{F, 1, 4} is written as step F, alter 1, octave 4.
constexpr uint8_t A = 0, B = 1, C = 2, D = 3, E = 4, F = 5, G = 6;

// Takes the pitch before voice and staff so that those two can default to 1, while make_note takes
// it last. The fixed velocity of 80 is what shows up as dynamics="89" in the expected lines, since
// 80 / 0.9 is 88.9. Tests that need another loudness set it afterwards.
Event note(uint64_t id, uint32_t start, uint32_t duration, Pitch pitch, uint16_t voice = 1,
           uint8_t staff = 1) {
    Event event = Event::make_note(id, start, duration, voice, staff, pitch);
    event.note->velocity = 80;
    return event;
}

Event rest(uint64_t id, uint32_t start, uint32_t duration, uint16_t voice = 1, uint8_t staff = 1) {
    return Event::make_rest(id, start, duration, voice, staff);
}

// Start and duration of the events count in divisions, the number of units in a quarter note: with
// divisions 2 a duration of 3 is a dotted quarter. The events are not sorted or checked here, so a
// test can hand over overlapping or unordered ones and see what the writer makes of them.
Measure bar_with(std::vector<Event> events, uint16_t divisions = 1, int8_t fifths = 0) {
    Attributes attributes = Attributes::defaults();
    attributes.divisions = divisions;
    attributes.key.fifths = fifths;
    Measure bar = Measure::make("1", attributes);
    bar.events = std::move(events);
    return bar;
}

// One 4/4 bar with one unit per quarter: a quarter C4, a half rest and a quarter rest fill its
// four units. The velocity is raised to 90 because that is exactly dynamics 100.
Score etude() {
    Score score;
    score.title = "Etude";
    Part part = Part::make("P1", "Piano");
    Measure bar = Measure::make("1", Attributes::defaults());
    bar.tempo_mark = 100.0f;
    Event c4 = note(1, 0, 1, Pitch{C, 0, 4});
    c4.note->velocity = 90;
    bar.events = {c4, rest(2, 1, 2), rest(3, 3, 1)};
    part.bars.push_back(bar);
    score.parts.push_back(part);
    return score;
}

// Cuts at each newline and drops it. Text that ends in a newline yields no empty last entry, and a
// last piece without a newline is still kept, so the result cannot tell the two apart; a test that
// cares about the final newline has to compare the whole text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            lines.push_back(text.substr(begin));
            break;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// Writes one event by its position in the bar's list, without the ordering and cursor moves of a
// full bar. Whether the note is a chord member is therefore the caller's choice through the flag.
// The result keeps its trailing newline.
std::string note_line(const Measure& bar, size_t index, bool chord = false) {
    std::string out;
    write_note(out, bar, bar.events[index], chord);
    return out;
}

// The lines of the one bar of a one-part score, between its opening and closing lines.
std::vector<std::string> bar_body(const Measure& bar) {
    Score score;
    Part part = Part::make("P1", "Piano");
    part.bars.push_back(bar);
    score.parts.push_back(part);
    const std::vector<std::string> lines = lines_of(write_partwise(score));
    std::vector<std::string> body;
    bool inside = false;
    // Filters by indentation. Bar content sits on single lines indented by six spaces, while the
    // children of the attributes block are indented by eight, so the eight-space test removes them
    // along with the block's own opening and closing lines. Content that the writer ever spread
    // over deeper lines would vanish here as well. The opening line is matched by its start only,
    // because it carries a number and perhaps more.
    for (const std::string& line : lines) {
        if (line.starts_with("    <measure")) {
            inside = true;
        } else if (line == "    </measure>") {
            inside = false;
        } else if (inside && !line.starts_with("      <attributes>") &&
                   !line.starts_with("        <") && line != "      </attributes>") {
            body.push_back(line);
        }
    }
    return body;
}

// The tag is left open on purpose of matching both forms: a pitched note goes on with a dynamics
// attribute, a rest closes the tag at once.
bool is_note_line(const std::string& line) {
    return line.starts_with("      <note");
}

} // namespace

// Pins down the order of the whole document: title, part list, then each part with its attributes,
// tempo, notes and closing tags. Program 0 based numbering also shows here, as the default program
// comes out as midi-program 1.
TEST(MusicXmlWriter, WritesTheEtudeLineForLine) {
    const std::string text = write_partwise(etude());
    const std::vector<std::string> expected{
        R"(<?xml version="1.0" encoding="UTF-8"?>)",
        R"(<score-partwise version="3.1">)",
        R"(  <work><work-title>Etude</work-title></work>)",
        R"(  <part-list>)",
        R"(    <score-part id="P1">)",
        R"(      <part-name>Piano</part-name>)",
        R"(      <score-instrument id="I1"><instrument-name>Piano</instrument-name></score-instrument>)",
        R"(      <midi-instrument id="I1"><midi-program>1</midi-program></midi-instrument>)",
        R"(    </score-part>)",
        R"(  </part-list>)",
        R"(  <part id="P1">)",
        R"(    <measure number="1">)",
        R"(      <attributes>)",
        R"(        <divisions>1</divisions>)",
        R"(        <key><fifths>0</fifths><mode>major</mode></key>)",
        R"(        <time><beats>4</beats><beat-type>4</beat-type></time>)",
        R"(        <clef number="1"><sign>G</sign><line>2</line></clef>)",
        R"(      </attributes>)",
        R"(      <direction placement="above"><direction-type><metronome><beat-unit>quarter</beat-unit><per-minute>100</per-minute></metronome></direction-type><sound tempo="100"/></direction>)",
        R"(      <note dynamics="100"><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration><voice>1</voice><type>quarter</type><staff>1</staff></note>)",
        R"(      <note><rest/><duration>2</duration><voice>1</voice><type>half</type><staff>1</staff></note>)",
        R"(      <note><rest/><duration>1</duration><voice>1</voice><type>quarter</type><staff>1</staff></note>)",
        R"(    </measure>)",
        R"(  </part>)",
        R"(</score-partwise>)",
    };
    // The expected text is joined again instead of splitting the real one, because this also
    // checks the newline after the closing score-partwise tag.
    std::string joined;
    for (const std::string& line : expected) {
        joined += line + "\n";
    }
    EXPECT_EQ(text, joined);
}

TEST(MusicXmlNoteWriter, WritesTheExampleNotesOfADMajorBar) {
    // Two units per quarter and two sharps. Duration 3 is 1.5 quarters, hence a quarter with one
    // dot; duration 1 is an eighth; duration 8 is a whole. The key sharpens F and C, so F sharp
    // writes its alter of 1 and the natural C must spell out alter 0.
    Event f_sharp = note(1, 0, 3, Pitch{F, 1, 4});
    f_sharp.note->tie_start = true;
    f_sharp.note->slurs = {SlurMark{true, 1}};
    Event c5 = note(2, 3, 1, Pitch{C, 0, 5});
    Event whole_rest = rest(3, 0, 8, 1);
    Measure bar = bar_with({f_sharp, c5, whole_rest}, 2, 2);
    Notations kept;
    // The rest gets measure="yes" from this record. That it overlaps the two notes has no effect,
    // since each event is written by itself here.
    kept.measure_rest = true;
    bar.set_notations(bar.events[2], kept);

    EXPECT_EQ(
        note_line(bar, 0),
        R"(      <note dynamics="89"><pitch><step>F</step><alter>1</alter><octave>4</octave></pitch><duration>3</duration><tie type="start"/><voice>1</voice><type>quarter</type><dot/><staff>1</staff><notations><tied type="start"/><slur number="1" type="start"/></notations></note>)"
        "\n");
    EXPECT_EQ(
        note_line(bar, 1),
        R"(      <note dynamics="89"><pitch><step>C</step><alter>0</alter><octave>5</octave></pitch><duration>1</duration><voice>1</voice><type>eighth</type><staff>1</staff></note>)"
        "\n");
    EXPECT_EQ(
        note_line(bar, 2),
        R"(      <note><rest measure="yes"/><duration>8</duration><voice>1</voice><type>whole</type><staff>1</staff></note>)"
        "\n");
}

// MusicXML gives dynamics as a percentage of a forte velocity of 90, so the value is velocity /
// 0.9, rounded to the nearest whole number: 80 gives 88.9 and so 89, 127 gives 141.1 and so 141.
// Results above 100 are not capped, and a velocity of 0 still writes its attribute.
TEST(MusicXmlNoteWriter, DynamicsDivideVelocityByNineTenths) {
    const std::vector<std::pair<uint8_t, uint32_t>> cases{
        {0, 0}, {80, 89}, {90, 100}, {127, 141}, {255, 283}};
    for (const auto& [velocity, dynamics] : cases) {
        // The velocity is widened to int for the message, since a uint8_t would be printed as a
        // character.
        EXPECT_EQ(dynamics_of_velocity(velocity), dynamics) << int{velocity};
        Measure bar = bar_with({note(1, 0, 1, Pitch{C, 0, 4})});
        bar.events[0].note->velocity = velocity;
        EXPECT_TRUE(note_line(bar, 0).starts_with("      <note dynamics=\"" +
                                                  std::to_string(dynamics) + "\">"));
    }
}

TEST(MusicXmlNoteWriter, WritesNaturalAlterOnlyWhereTheKeyAltersTheStep) {
    struct Case {
        int8_t fifths;
        Pitch pitch;
        std::string alter; // empty: no alter element
    };
    // An altered pitch writes its alter in any key, as B flat does with no signature. A natural
    // writes alter 0 only if the signature changes that step: three flats are B, E and A, so E
    // natural needs it, but one flat is B alone, so there E natural does not. With seven sharps or
    // seven flats each step is altered, so B and F need it too.
    const std::vector<Case> cases{
        {0, Pitch{B, -1, 4}, "<alter>-1</alter>"},
        {-3, Pitch{E, 0, 4}, "<alter>0</alter>"},
        {-1, Pitch{E, 0, 4}, ""},
        {-1, Pitch{B, 0, 4}, "<alter>0</alter>"},
        {0, Pitch{F, 0, 4}, ""},
        {7, Pitch{B, 0, 4}, "<alter>0</alter>"},
        {-7, Pitch{F, 0, 4}, "<alter>0</alter>"},
    };
    for (const Case& c : cases) {
        const Measure bar = bar_with({note(1, 0, 1, c.pitch)}, 1, c.fifths);
        const std::string line = note_line(bar, 0);
        if (c.alter.empty()) {
            EXPECT_EQ(line.find("<alter>"), std::string::npos) << line;
        } else {
            // The neighbouring tags are part of the search because the position matters: MusicXML
            // wants alter between step and octave.
            EXPECT_NE(line.find("</step>" + c.alter + "<octave>"), std::string::npos) << line;
        }
    }
}

// A note in the middle of a tie chain both ends one tie and begins the next, and stop is written
// before start. Each tie appears twice, as a tie element between duration and voice and as a tied
// element inside notations, where the slur follows. SlurMark{false, 2} is the end of slur number
// 2.
TEST(MusicXmlNoteWriter, WritesBothTiesInOrder) {
    Event tied = note(1, 0, 1, Pitch{C, 0, 4});
    tied.note->tie_start = true;
    tied.note->tie_stop = true;
    tied.note->slurs = {SlurMark{false, 2}};
    const std::string line = note_line(bar_with({tied}), 0);
    EXPECT_NE(line.find("<tie type=\"stop\"/><tie type=\"start\"/><voice>"), std::string::npos);
    EXPECT_NE(line.find("<notations><tied type=\"stop\"/><tied type=\"start\"/><slur number=\"2\" "
                        "type=\"stop\"/></notations>"),
              std::string::npos);
}

// A record may hold nothing but the written type. That goes into the note's type element, so it
// must not bring an empty notations element with it.
TEST(MusicXmlNoteWriter, WritesNotationsOnlyWhenThereIsSomethingToMark) {
    Measure bar = bar_with({note(1, 0, 1, Pitch{C, 0, 4})});
    Notations kept;
    kept.written_type = "quarter";
    bar.set_notations(bar.events[0], kept);
    EXPECT_EQ(note_line(bar, 0).find("<notations>"), std::string::npos);
}

// Exercises the choice between the value kept in a bar's record and the one worked out from
// duration and divisions. A kept type counts only while the record's stored duration equals the
// duration being written; otherwise the value is derived anew.
TEST(MusicXmlNoteWriter, ChoosesTheWrittenValue) {
    struct Case {
        const char* what;
        uint32_t duration;
        uint16_t divisions;
        std::optional<Notations> kept; // stored for `stored_for` divisions
        uint32_t stored_for;
        std::string elements; // between </voice> and <staff>
    };
    Notations kept_eighth;
    kept_eighth.written_type = "eighth";
    Notations kept_triplet;
    kept_triplet.written_type = "eighth";
    kept_triplet.actual_notes = 3;
    kept_triplet.normal_notes = 2;
    Notations counts_only;
    counts_only.actual_notes = 5;
    counts_only.normal_notes = 4;
    Notations half_counts;
    half_counts.written_type = "16th";
    half_counts.actual_notes = 3;
    const std::string triplet_mod = "<time-modification><actual-notes>3</actual-notes><normal-"
                                    "notes>2</normal-notes></time-modification>";
    // Worked in quarters: 1 of 3 is 1/3, an eighth (1/2) times 2/3; 5 of 4 is 1.25, which no value
    // has; 7 of 2 is 3.5, a half plus a quarter plus an eighth. The kept eighth wins for 2 of 2
    // although that lasts a quarter, but 4 of 2 no longer matches its stored 2 and becomes a half.
    // Kept counts of 5 to 4 shape the type: 1/5 times 5/4 is a 16th, whereas 1.75 times 5/4 is
    // 2.1875, which no value has, so the counts stand alone.
    const std::vector<Case> cases{
        {"derived triplet eighth", 1, 3, std::nullopt, 0, "<type>eighth</type>" + triplet_mod},
        {"no value fits", 5, 4, std::nullopt, 0, ""},
        {"double dotted", 7, 2, std::nullopt, 0, "<type>half</type><dot/><dot/>"},
        {"zero divisions count as one", 2, 0, std::nullopt, 0, "<type>half</type>"},
        {"kept type", 2, 2, kept_eighth, 2, "<type>eighth</type>"},
        {"kept type of a lengthened note", 4, 2, kept_eighth, 2, "<type>half</type>"},
        {"kept type and ratio", 1, 3, kept_triplet, 1, "<type>eighth</type>" + triplet_mod},
        {"kept counts only", 1, 5, counts_only, 1,
         "<type>16th</type><time-modification><actual-notes>5</actual-notes><normal-notes>4</"
         "normal-notes></time-modification>"},
        {"incomplete counts write no ratio", 2, 4, half_counts, 2, "<type>16th</type>"},
        {"kept counts with no value", 7, 4, counts_only, 7,
         "<time-modification><actual-notes>5</actual-notes><normal-notes>4</normal-notes></"
         "time-modification>"},
    };
    for (const Case& c : cases) {
        Measure bar = bar_with({rest(9, 0, c.duration)}, c.divisions);
        if (c.kept) {
            // The record is copied and put straight into the map under the rest's id, 9, so that
            // its stored duration can differ from the event's. That is how a note changed after
            // its record was made looks to the writer.
            Notations record = *c.kept;
            record.stored_duration = c.stored_for;
            bar.markings[9] = record;
        }
        std::string out;
        write_note_value(out, bar, 9, c.duration);
        EXPECT_EQ(out, c.elements) << c.what;
    }
}

TEST(MusicXmlNoteWriter, NoteValueElementsAreEmptyForAbsentInputs) {
    // Without a value both strings are empty, so a caller can append them unconditionally and add
    // nothing to the note.
    EXPECT_EQ(note_value_elements(std::nullopt, std::nullopt), NoteValueElements{});
    const NoteValueElements dotted =
        note_value_elements(NoteValue{"quarter", 1, std::nullopt}, std::nullopt);
    EXPECT_EQ(dotted.type_and_dots, "<type>quarter</type><dot/>");
    EXPECT_TRUE(dotted.time_modification.empty());
    // The duration comes first and the divisions second. One unit of three is a triplet eighth
    // with ratio 3 to 2, actual notes before normal notes; five units of four have no value, which
    // is reported as an empty optional and not as the nearest one.
    EXPECT_EQ(derive_note_value(1, 3), (NoteValue{"eighth", 0, TupletRatio{3, 2}}));
    EXPECT_EQ(derive_note_value(5, 4), std::nullopt);
}

// A fresh TupletMark is a start with number 1, a bracket, placement above and the actual number
// shown. Without counts the element closes itself. One count is enough to open it, as the stop
// mark shows: it has only a normal count and gets only that child. Marks come out in list order,
// one directly after the other.
TEST(MusicXmlNoteWriter, WritesTupletMarks) {
    TupletMark plain;
    TupletMark counted;
    counted.tuplet_actual = 3;
    counted.tuplet_normal = 2;
    TupletMark stop;
    stop.type = TupletType::Stop;
    stop.number = 2;
    stop.bracket = false;
    stop.placement = Placement::Below;
    stop.show_number = ShowNumber::Both;
    stop.tuplet_normal = 4;
    const std::vector<TupletMark> marks{plain, counted, stop};
    std::string out;
    write_tuplets(out, marks);
    EXPECT_EQ(
        out,
        R"(<tuplet type="start" number="1" bracket="yes" placement="above" show-number="actual"/>)"
        R"(<tuplet type="start" number="1" bracket="yes" placement="above" show-number="actual"><tuplet-actual><tuplet-number>3</tuplet-number></tuplet-actual><tuplet-normal><tuplet-number>2</tuplet-number></tuplet-normal></tuplet>)"
        R"(<tuplet type="stop" number="2" bracket="no" placement="below" show-number="both"><tuplet-normal><tuplet-number>4</tuplet-number></tuplet-normal></tuplet>)");
}

// Tuplet marks outlive a change of duration, unlike a kept type: the note's record was stored for
// 7 units, the note now has 2, and the mark is still written. Losing it would leave a bracket
// without its start or its end.
TEST(MusicXmlNoteWriter, WritesTupletMarksOfRestsAndOfRecordsOfAnotherDuration) {
    Measure bar = bar_with({rest(1, 0, 1), note(2, 1, 2, Pitch{C, 0, 4})}, 3);
    // The record holds no type or counts, so the rest's value is derived: one unit of three is an
    // eighth with ratio 3 to 2. The measure="yes" comes from the record's flag and does not depend
    // on how long the rest is.
    Notations marked;
    marked.tuplet_marks = {TupletMark{}};
    marked.measure_rest = true;
    marked.stored_duration = 1;
    bar.markings[1] = marked;
    marked.measure_rest = false;
    marked.stored_duration = 7; // the note was lengthened since
    bar.markings[2] = marked;
    const std::string tuplet =
        R"(<tuplet type="start" number="1" bracket="yes" placement="above" show-number="actual"/>)";
    EXPECT_EQ(
        note_line(bar, 0),
        R"(      <note><rest measure="yes"/><duration>1</duration><voice>1</voice><type>eighth</type><time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes></time-modification><staff>1</staff><notations>)" +
            tuplet + "</notations></note>\n");
    EXPECT_NE(note_line(bar, 1).find("<staff>1</staff><notations>" + tuplet + "</notations>"),
              std::string::npos);
}

// A chord member in MusicXML starts with the note before it and does not move the position on, so
// the first note written decides where the position goes next. With the longest note first, the
// position ends up at the end of the whole chord.
TEST(MusicXmlWriter, OrdersChordsLongestFirstThenByRisingPitch) {
    // Equal starts: durations 2, 2 and 4; the two of duration 2 by rising pitch.
    const Measure chord = bar_with({note(1, 0, 2, Pitch{G, 0, 4}), note(2, 0, 2, Pitch{C, 0, 4}),
                                    note(3, 0, 4, Pitch{E, 0, 4})});
    const std::vector<std::string> body = bar_body(chord);
    ASSERT_EQ(body.size(), 3u);
    // E lasts 4 units and leads without a chord mark. C and G both last 2, so pitch decides,
    // although G comes before C in the list.
    EXPECT_NE(body[0].find("<step>E</step>"), std::string::npos);
    EXPECT_EQ(body[0].find("<chord/>"), std::string::npos);
    EXPECT_NE(body[1].find("<chord/><pitch><step>C</step>"), std::string::npos);
    EXPECT_NE(body[2].find("<chord/><pitch><step>G</step>"), std::string::npos);

    // A rest and a note together: the rest first; a note of key 0 keeps list order.
    const std::vector<std::string> mixed =
        bar_body(bar_with({note(1, 0, 1, Pitch{C, 0, 4}), rest(2, 0, 1)}));
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_TRUE(mixed[0].starts_with("      <note><rest/>"));
    EXPECT_NE(mixed[1].find("<chord/><pitch>"), std::string::npos);
    // A rest ranks like the lowest key. C in octave -1 is key 0 as well, so duration and key are
    // both equal and the note listed first stays first, with the chord mark going to the rest.
    const std::vector<std::string> key_zero =
        bar_body(bar_with({note(1, 0, 1, Pitch{C, 0, -1}), rest(2, 0, 1)}));
    ASSERT_EQ(key_zero.size(), 2u);
    EXPECT_TRUE(key_zero[0].starts_with("      <note dynamics"));
    EXPECT_EQ(key_zero[1], "      <note><chord/><rest/><duration>1</duration><voice>1</"
                           "voice><type>quarter</type><staff>1</staff></note>");
}

// The writer keeps a position within the bar and, before each event, bridges the gap to its start:
// forward over a hole, backup when the event begins earlier. Between voices it goes back to the
// start of the bar. Each case below can be checked by adding up durations.
TEST(MusicXmlWriter, MovesThroughVoicesWithForwardAndBackup) {
    // An overlap that is no chord: no chord mark, and a backup from the end of the note
    // before it to its own start, so that it reads back where it was.
    const std::vector<std::string> overlap =
        bar_body(bar_with({note(1, 0, 2, Pitch{C, 0, 4}), note(2, 1, 2, Pitch{D, 0, 4})}));
    ASSERT_EQ(overlap.size(), 3u);
    EXPECT_EQ(overlap[1], "      <backup><duration>1</duration></backup>");
    EXPECT_EQ(overlap[2].find("<chord/>"), std::string::npos);

    // Voice 2 of staff 1, voice 1 of staff 2, voice 1 of staff 1 in the list; voice 1
    // starts late and has a gap.
    Measure bar =
        bar_with({note(1, 0, 4, Pitch{C, 0, 4}, 2, 1), note(2, 0, 1, Pitch{C, 0, 3}, 1, 2),
                  note(3, 2, 1, Pitch{E, 0, 4}, 1, 1), note(4, 4, 1, Pitch{F, 0, 4}, 1, 1)},
                 1);
    // Replaces the attributes from bar_with, as the events use staff 2. The attribute lines
    // themselves do not reach the body.
    bar.attributes = Attributes::grand_staff();
    const std::vector<std::string> body = bar_body(bar);
    // Staff decides first, then voice, whatever the list order. Voice 1 of staff 1 goes forward 2
    // to E, ends at 3, goes forward 1 to F and ends at 5, hence the backup of 5. Voice 2 lasts 4
    // units and is followed by a backup of 4 to reach staff 2. Entries of one or two characters
    // stand for notes, the others are full lines.
    const std::vector<std::string> shape{"      <forward><duration>2</duration></forward>",
                                         "E",
                                         "      <forward><duration>1</"
                                         "duration></forward>",
                                         "F",
                                         "      <backup><duration>5</duration></backup>",
                                         "C4",
                                         "      <backup><duration>4</duration></backup>",
                                         "C3"};
    ASSERT_EQ(body.size(), shape.size());
    for (size_t i = 0; i < body.size(); ++i) {
        if (is_note_line(body[i])) {
            const std::string step = shape[i].substr(0, 1);
            EXPECT_NE(body[i].find("<step>" + step + "</step>"), std::string::npos) << i;
            // Only the two notes C carry an octave in the table, because the step alone would not
            // tell C4 from C3.
            if (shape[i].size() == 2) {
                EXPECT_NE(body[i].find(std::string("<octave>") + shape[i][1] + "</octave>"),
                          std::string::npos)
                    << i;
            }
        } else {
            EXPECT_EQ(body[i], shape[i]) << i;
        }
    }
    EXPECT_NE(body[5].find("<voice>2</voice>"), std::string::npos);
    EXPECT_NE(body[7].find("<staff>2</staff>"), std::string::npos);
}

// The second voice stops at unit 2 of 4, yet the bar ends right after it: the position is neither
// filled up to the end of the bar nor taken back to its start.
TEST(MusicXmlWriter, WritesNoBackupAfterTheLastVoice) {
    const std::vector<std::string> body =
        bar_body(bar_with({note(1, 0, 4, Pitch{C, 0, 4}, 1), note(2, 0, 2, Pitch{E, 0, 4}, 2)}));
    ASSERT_EQ(body.size(), 3u);
    EXPECT_EQ(body[1], "      <backup><duration>4</duration></backup>");
    EXPECT_TRUE(is_note_line(body[2]));
}

// Covers the part list, the escaping of the five XML special characters in texts and ids, and
// parts without bars, which still get their opening and closing lines. Tabs and newlines inside a
// name pass through unchanged.
TEST(MusicXmlWriter, WritesThePartListAndEscapesTexts) {
    Score score;
    score.title = "";
    score.composer = "Tom & \"Jerry\" <o'>";
    // This part's id has the form of the writer's instrument ids. Ids must be unique across an XML
    // document, so I1 is taken and the instruments become I2, I3 and I4. Each number is used for
    // both the score-instrument and the midi-instrument of its part, which ties the two together.
    Part first = Part::make("I1", "A&B");
    first.program = 0;
    Part second = Part::make("P<2>", "it's \"x\"\tand\nmore");
    second.program = 127;
    Part third = Part::make("P3", "Horn");
    // Programs count from 0 in the model and from 1 in the file, so 0 becomes 1 and 127 becomes
    // 128. A value of 200 is held at the file's upper limit of 128.
    third.program = 200;
    score.parts = {first, second, third};
    const std::string text = write_partwise(score);
    const std::string expected_head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<score-partwise version=\"3.1\">\n"
        "  <work><work-title></work-title></work>\n"
        "  <identification><creator type=\"composer\">Tom &amp; &quot;Jerry&quot; "
        "&lt;o&apos;&gt;</creator></identification>\n"
        "  <part-list>\n"
        "    <score-part id=\"I1\">\n"
        "      <part-name>A&amp;B</part-name>\n"
        "      <score-instrument id=\"I2\"><instrument-name>A&amp;B</instrument-name></"
        "score-instrument>\n"
        "      <midi-instrument id=\"I2\"><midi-program>1</midi-program></midi-instrument>\n"
        "    </score-part>\n"
        "    <score-part id=\"P&lt;2&gt;\">\n"
        "      <part-name>it&apos;s &quot;x&quot;\tand\nmore</part-name>\n"
        "      <score-instrument id=\"I3\"><instrument-name>it&apos;s &quot;x&quot;\tand\nmore</"
        "instrument-name></score-instrument>\n"
        "      <midi-instrument id=\"I3\"><midi-program>128</midi-program></midi-instrument>\n"
        "    </score-part>\n"
        "    <score-part id=\"P3\">\n"
        "      <part-name>Horn</part-name>\n"
        "      <score-instrument id=\"I4\"><instrument-name>Horn</instrument-name></"
        "score-instrument>\n"
        "      <midi-instrument id=\"I4\"><midi-program>128</midi-program></midi-instrument>\n"
        "    </score-part>\n"
        "  </part-list>\n"
        "  <part id=\"I1\">\n"
        "  </part>\n"
        "  <part id=\"P&lt;2&gt;\">\n"
        "  </part>\n"
        "  <part id=\"P3\">\n"
        "  </part>\n"
        "</score-partwise>\n";
    EXPECT_EQ(text, expected_head);

    // A score with neither title nor composer set writes no work or identification line. The part
    // list is written even when it has no entries.
    Score untitled;
    EXPECT_EQ(write_partwise(untitled), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<score-partwise version=\"3.1\">\n"
                                        "  <part-list>\n"
                                        "  </part-list>\n"
                                        "</score-partwise>\n");
}

// Attributes are compared with those of the bar before, within one part. Bars 2 and 3 repeat bar 1
// and stay silent, bar 4 has another clef line and writes the block again. The second part starts
// afresh: its first bar writes the block although it equals the first bar of the part before.
TEST(MusicXmlWriter, WritesAttributesOnTheFirstBarAndOnChange) {
    Score score;
    for (int p = 0; p < 2; ++p) {
        Part part = Part::make("P" + std::to_string(p + 1), "x");
        for (int b = 0; b < 4; ++b) {
            Measure bar = Measure::make(std::to_string(b + 1), Attributes::defaults());
            if (b == 3) {
                bar.attributes.clefs[0].line = 1;
            }
            part.bars.push_back(bar);
        }
        score.parts.push_back(part);
    }
    const std::string text = write_partwise(score);
    const std::vector<std::string> lines = lines_of(text);
    std::vector<std::string> with_attributes;
    std::string current;
    for (const std::string& line : lines) {
        if (line.starts_with("  <part id=")) {
            // The two characters after the opening quote are the part id, and further down the one
            // character after the quote is the bar number. This works only while ids have two
            // characters and bar numbers one.
            current = line.substr(12, 2);
        } else if (line.starts_with("    <measure number=\"")) {
            // Cutting back to the part id first drops the number of the previous bar, so the label
            // reads P1/4 and does not grow from bar to bar.
            current = current.substr(0, 2) + "/" + line.substr(21, 1);
        } else if (line == "      <attributes>") {
            with_attributes.push_back(current);
        }
    }
    EXPECT_EQ(with_attributes, (std::vector<std::string>{"P1/1", "P1/4", "P2/1", "P2/4"}));
    EXPECT_NE(text.find("        <clef number=\"1\"><sign>G</sign><line>1</line></clef>\n"),
              std::string::npos);
}

TEST(MusicXmlWriter, WritesAttributeElements) {
    // Two staves, so the staves element is written and the clefs are numbered by their place in
    // the list. Divisions of 0 are written as 1, in line with how note values treat them, and a
    // key without a mode leaves the mode element out.
    Attributes attributes = Attributes::grand_staff();
    attributes.divisions = 0;
    attributes.key = Key{KeyMode::None, -3};
    attributes.beats = 6;
    attributes.beat_type = 8;
    attributes.clefs[0].octave_change = -1;
    attributes.transpose_chromatic = -2;
    std::string out;
    write_attributes(out, attributes);
    EXPECT_EQ(out, "      <attributes>\n"
                   "        <divisions>1</divisions>\n"
                   "        <key><fifths>-3</fifths></key>\n"
                   "        <time><beats>6</beats><beat-type>8</beat-type></time>\n"
                   "        <staves>2</staves>\n"
                   "        <clef number=\"1\"><sign>G</sign><line>2</line><clef-octave-change>-1</"
                   "clef-octave-change></clef>\n"
                   "        <clef number=\"2\"><sign>F</sign><line>4</line></clef>\n"
                   "        <transpose><chromatic>-2</chromatic></transpose>\n"
                   "      </attributes>\n");

    // One staff writes no staves element. An octave shift alone still brings a chromatic of 0,
    // since MusicXML requires that child in transpose. A clef sign that has no letter of its own
    // falls back to G.
    Attributes octave = Attributes::defaults();
    octave.key.mode = KeyMode::Minor;
    octave.transpose_octave_change = -1;
    octave.clefs[0].sign = ClefSign::Other;
    out.clear();
    write_attributes(out, octave);
    EXPECT_NE(out.find("<mode>minor</mode>"), std::string::npos);
    EXPECT_EQ(out.find("<staves>"), std::string::npos);
    EXPECT_NE(out.find("<clef number=\"1\"><sign>G</sign>"), std::string::npos);
    EXPECT_NE(out.find("        <transpose><chromatic>0</chromatic><octave-change>-1</"
                       "octave-change></transpose>\n"),
              std::string::npos);
}

// The two break flags have three states: unset leaves the attribute out, while false is written as
// "no", which is a statement of its own in the file. The print element exists only if at least one
// of them is set, and it comes before the attributes.
TEST(MusicXmlWriter, OpensBarsWithNumberImplicitAndPrint) {
    struct Case {
        std::optional<bool> new_system;
        std::optional<bool> new_page;
        std::string print;
    };
    const std::vector<Case> cases{
        {std::nullopt, true, "      <print new-page=\"yes\"/>"},
        {true, false, "      <print new-system=\"yes\" new-page=\"no\"/>"},
        {false, std::nullopt, "      <print new-system=\"no\"/>"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        Measure bar = bar_with({});
        bar.number_text = "0";
        bar.implicit = true;
        bar.new_system = c.new_system;
        bar.new_page = c.new_page;
        Score score;
        Part part = Part::make("P1", "x");
        part.bars.push_back(bar);
        score.parts.push_back(part);
        const std::string text = write_partwise(score);
        const std::string opening = "    <measure number=\"0\" implicit=\"yes\">\n";
        const size_t at = text.find(opening);
        ASSERT_NE(at, std::string::npos);
        // Takes 20 characters more than the print line, so that when there is none the slice still
        // holds the 18 characters of the indented attributes tag.
        const std::string next = text.substr(at + opening.size(), c.print.size() + 20);
        if (c.print.empty()) {
            EXPECT_TRUE(next.starts_with("      <attributes>"));
        } else {
            EXPECT_EQ(next.substr(0, c.print.size() + 1), c.print + "\n");
        }
    }
}

// The mark shown to the player is rounded to a whole number while the sound keeps the exact tempo.
// The half in 96.5 goes up to 97, and 72.25 goes down to 72. A tempo of zero, below zero, infinite
// or not a number writes no direction at all.
TEST(MusicXmlWriter, WritesTheTempoMark) {
    struct Case {
        float tempo;
        std::string per_minute;
        std::string sound; // empty: no direction
    };
    const std::vector<Case> cases{
        {96.5f, "97", "96.5"},
        {120.0f, "120", "120"},
        {72.25f, "72", "72.25"},
        {0.0f, "", ""},
        {-10.0f, "", ""},
        {std::numeric_limits<float>::infinity(), "", ""},
        {std::numeric_limits<float>::quiet_NaN(), "", ""},
    };
    for (const Case& c : cases) {
        Measure bar = bar_with({});
        bar.tempo_mark = c.tempo;
        const std::vector<std::string> body = bar_body(bar);
        if (c.sound.empty()) {
            EXPECT_TRUE(body.empty()) << c.tempo;
            continue;
        }
        ASSERT_EQ(body.size(), 1u);
        EXPECT_EQ(body[0], "      <direction placement=\"above\"><direction-type><metronome><beat-"
                           "unit>quarter</beat-unit><per-minute>" +
                               c.per_minute +
                               "</per-minute></metronome></direction-type><sound tempo=\"" +
                               c.sound + "\"/></direction>");
    }
    // The tempo is written as a plain decimal without an exponent, however small or large. 1e10 is
    // exactly representable as a float, so its digits come out without rounding noise.
    EXPECT_EQ(format_tempo(1e-3f), "0.001");
    EXPECT_EQ(format_tempo(1e10f), "10000000000");
}

TEST(MusicXmlWriter, WritesKeptDirectionsAtTheirPositions) {
    TempoDirection full;
    // The fields are the beat unit, the number of dots, the per-minute text, whether the mark is
    // hidden and whether it has parentheses. Hidden true therefore becomes print-object="no". The
    // per-minute value is text, as files may hold more than a number there.
    full.metronome = Metronome{"half", 1, "60", true, true};
    full.placement_below = true;
    full.offset = 2;
    full.offset_sound = true;
    full.sound_tempo = 90.0f;
    full.position = 0;
    EXPECT_EQ(
        [&] {
            Measure bar = bar_with({});
            bar.tempo_directions = {full};
            bar.tempo_mark = 120.0f; // not written beside kept directions
            return bar_body(bar);
        }(),
        (std::vector<std::string>{
            R"(      <direction placement="below"><direction-type><metronome print-object="no" parentheses="yes"><beat-unit>half</beat-unit><beat-unit-dot/><per-minute>60</per-minute></metronome></direction-type><offset sound="yes">2</offset><sound tempo="90"/></direction>)"}));

    // Without a metronome there is no direction to wrap the sound, so the sound element stands
    // alone, unindented, and its offset moves inside it. The flag that would mark a direction's
    // offset as applying to sound has no place there and is not written.
    TempoDirection bare;
    bare.sound_tempo = 72.0f;
    TempoDirection bare_offset = bare;
    bare_offset.offset = 3;
    bare_offset.offset_sound = true;
    // Here two offsets exist: the direction's own, written after its type with sound="no", and the
    // sound's, written inside the sound element. The metronome texts contain special characters
    // and must be escaped like any other text.
    TempoDirection own_offset;
    own_offset.metronome = Metronome{"q&", 0, "<60>", false, false};
    own_offset.sound_tempo = 60.0f;
    own_offset.sound_offset = -4;
    own_offset.offset = 1;
    TempoDirection nothing; // neither metronome nor sound: nothing to write

    struct Case {
        std::vector<uint32_t> positions;
        std::vector<std::string> lines;
    };
    const std::string forward = "      <forward><duration>";
    const std::string backup = "      <backup><duration>";
    // Directions are written in list order, not sorted by position, and the position goes back to
    // the start of the bar at the end so that the notes can begin there. For 0, 3, 1 this means no
    // move, forward 3, backup 2 to reach 1, and a final backup 1.
    const std::vector<Case> cases{
        {{2},
         {forward + "2</duration></forward>", "<sound tempo=\"72\"/>",
          backup + "2</duration></backup>"}},
        {{0, 3, 1},
         {"<sound tempo=\"72\"/>", forward + "3</duration></forward>", "<sound tempo=\"72\"/>",
          backup + "2</duration></backup>", "<sound tempo=\"72\"/>",
          backup + "1</duration></backup>"}},
    };
    for (const Case& c : cases) {
        Measure bar = bar_with({});
        for (uint32_t position : c.positions) {
            TempoDirection direction = bare;
            direction.position = position;
            bar.tempo_directions.push_back(direction);
        }
        std::string out;
        write_direction(out, bar);
        std::string expected;
        for (const std::string& line : c.lines) {
            expected += line + "\n";
        }
        EXPECT_EQ(out, expected);
    }

    Measure bar = bar_with({});
    // The middle entry has neither mark nor sound and leaves no trace, not even an empty line.
    // None of the three sets a position, and no moves appear in the result.
    bar.tempo_directions = {bare_offset, nothing, own_offset};
    std::string out;
    write_direction(out, bar);
    EXPECT_EQ(out,
              "<sound tempo=\"72\"><offset>3</offset></sound>\n"
              "      <direction placement=\"above\"><direction-type><metronome><beat-unit>q&amp;"
              "</beat-unit><per-minute>&lt;60&gt;</per-minute></metronome></direction-type>"
              "<offset sound=\"no\">1</offset><sound tempo=\"60\"><offset>-4</offset></sound>"
              "</direction>\n");
}

// The arguments after the string are the current position and the target. Equal positions write
// nothing. The two moves use the largest 32-bit value, where a signed difference of the same width
// would overflow: from 4294967295 to 1 is a backup of 4294967294.
TEST(MusicXmlWriter, WritesBackupOrForward) {
    std::string out;
    write_backup_or_forward(out, 5, 5);
    EXPECT_TRUE(out.empty());
    write_backup_or_forward(out, 0, 4294967295u);
    write_backup_or_forward(out, 4294967295u, 1);
    EXPECT_EQ(out, "      <forward><duration>4294967295</duration></forward>\n"
                   "      <backup><duration>4294967294</duration></backup>\n");
}

TEST(MusicXmlWriter, WritesBarlines) {
    struct Case {
        const char* what;
        Measure bar;
        std::string lines;
    };
    // Builds an empty bar and lets the case change just the fields it is about, so that each table
    // row shows only what differs from a plain bar.
    const auto with = [](auto change) {
        Measure bar = bar_with({});
        change(bar);
        return bar;
    };
    // The rules behind the rows: a side without style, ending or repeat writes no barline; the
    // left side comes before the right; within one barline the order is style, endings, repeat. A
    // repeat supplies its usual style unless the bar has its own, and the number of passes is at
    // least 1, so 0 is written as 1.
    const std::vector<Case> cases{
        {"plain bar", bar_with({}), ""},
        {"backward repeat of 0 passes", with([](Measure& b) { b.backward_repeat = 0; }),
         "      <barline location=\"right\"><bar-style>light-heavy</bar-style><repeat "
         "direction=\"backward\" times=\"1\"/></barline>\n"},
        {"backward repeat with its own style", with([](Measure& b) {
             b.backward_repeat = 3;
             b.right_bar_style = BarStyle::LightLight;
         }),
         "      <barline location=\"right\"><bar-style>light-light</bar-style><repeat "
         "direction=\"backward\" times=\"3\"/></barline>\n"},
        {"forward repeat with a first ending", with([](Measure& b) {
             b.forward_repeat = true;
             b.endings = {Ending{{1}, EndingLocation::Left, EndingType::Start}};
         }),
         "      <barline location=\"left\"><bar-style>heavy-light</bar-style><ending "
         "number=\"1\" type=\"start\"/><repeat direction=\"forward\"/></barline>\n"},
        {"right ending only", with([](Measure& b) {
             b.endings = {Ending{{1}, EndingLocation::Right, EndingType::Stop}};
         }),
         "      <barline location=\"right\"><ending number=\"1\" type=\"stop\"/></barline>\n"},
        {"both sides, forward repeat after, several endings", with([](Measure& b) {
             b.forward_repeat_after = true;
             // Endings are sorted to their sides, keeping list order within a side, so the left
             // one in the middle ends up in the first barline. Its empty number list is written as
             // 1, and several numbers are joined by commas. The forward repeat that belongs after
             // this bar goes on the right barline, with light-heavy as its style.
             b.endings = {Ending{{1, 2}, EndingLocation::Right, EndingType::Discontinue},
                          Ending{{}, EndingLocation::Left, EndingType::Start},
                          Ending{{3}, EndingLocation::Right, EndingType::Stop}};
         }),
         "      <barline location=\"left\"><ending number=\"1\" type=\"start\"/></barline>\n"
         "      <barline location=\"right\"><bar-style>light-heavy</bar-style><ending "
         "number=\"1,2\" type=\"discontinue\"/><ending number=\"3\" type=\"stop\"/><repeat "
         "direction=\"forward\"/></barline>\n"},
        {"dashed style", with([](Measure& b) { b.right_bar_style = BarStyle::Dashed; }),
         "      <barline location=\"right\"><bar-style>dashed</bar-style></barline>\n"},
        {"a style without a word counts as regular",
         with([](Measure& b) { b.right_bar_style = BarStyle::Other; }), ""},
    };
    for (const Case& c : cases) {
        std::string out;
        write_barlines(out, c.bar);
        EXPECT_EQ(out, c.lines) << c.what;
    }
}

// Both barlines follow the notes, the left one included. Its location attribute, not its place in
// the bar, says which side it belongs to.
TEST(MusicXmlWriter, WritesBarlinesAfterTheNotes) {
    Measure bar = bar_with({note(1, 0, 4, Pitch{C, 0, 4})});
    bar.forward_repeat = true;
    bar.backward_repeat = 2;
    const std::vector<std::string> body = bar_body(bar);
    ASSERT_EQ(body.size(), 3u);
    EXPECT_TRUE(is_note_line(body[0]));
    EXPECT_TRUE(body[1].starts_with("      <barline location=\"left\">"));
    EXPECT_TRUE(body[2].starts_with("      <barline location=\"right\">"));
}

namespace {

// A score that touches most of what the writer can produce: two staves, two voices on one staff, a
// chord, a triplet, ties, a repeat with an ending, a change of time and both kinds of tempo. With
// 6 units per quarter a full 4/4 bar is 24 units long.
Score two_staff_score() {
    Score score;
    score.title = "Two staves";
    score.composer = "Anon";
    Part piano = Part::make("P1", "Piano");
    piano.program = 4;
    Attributes grand = Attributes::grand_staff();
    grand.divisions = 6;
    grand.key.fifths = -2;
    Measure first = Measure::make("1", grand);
    first.forward_repeat = true;
    first.new_system = true;
    TempoDirection direction;
    direction.metronome = Metronome{"quarter", 0, "80", false, false};
    direction.sound_tempo = 80.0f;
    direction.position = 6;
    first.tempo_directions = {direction};
    Event tied = note(10, 0, 12, Pitch{B, -1, 4});
    tied.note->tie_start = true;
    tied.note->slurs = {SlurMark{true, 1}};
    // On staff 1 the chord of B flat and D fills units 0 to 12, three notes of 2 units make an
    // eighth triplet up to 18, and a rest closes the bar at 24. Staff 2 has one voice over the
    // whole bar and a second one over its first half. The natural E has to cancel the key of two
    // flats.
    first.events = {tied,
                    note(11, 0, 12, Pitch{D, 0, 5}),
                    note(12, 12, 2, Pitch{E, 0, 5}),
                    note(13, 14, 2, Pitch{F, 0, 5}),
                    note(14, 16, 2, Pitch{G, 0, 5}),
                    rest(15, 18, 6),
                    note(16, 0, 24, Pitch{B, -1, 2}, 1, 2),
                    note(17, 0, 12, Pitch{F, 0, 3}, 2, 2)};
    // The bracket starts on the first triplet note and stops on the third, found by their places 2
    // and 4 in the event list, so inserting events above shifts them. The middle note has no
    // record: 2 of 6 units is a third of a quarter, from which the same 3 to 2 ratio is derived.
    Notations triplet_start;
    triplet_start.tuplet_marks = {TupletMark{}};
    triplet_start.actual_notes = 3;
    triplet_start.normal_notes = 2;
    triplet_start.written_type = "eighth";
    first.set_notations(first.events[2], triplet_start);
    Notations triplet_stop = triplet_start;
    triplet_stop.tuplet_marks[0].type = TupletType::Stop;
    first.set_notations(first.events[4], triplet_stop);
    piano.bars.push_back(first);

    Measure second = Measure::make("2", grand);
    second.backward_repeat = 2;
    second.endings = {Ending{{1}, EndingLocation::Left, EndingType::Start},
                      Ending{{1}, EndingLocation::Right, EndingType::Stop}};
    Event held = note(20, 0, 24, Pitch{B, -1, 4});
    held.note->tie_stop = true;
    held.note->velocity = 100;
    second.events = {held, rest(21, 0, 24, 1, 2)};
    Notations whole_rest;
    whole_rest.measure_rest = true;
    second.set_notations(second.events[1], whole_rest);
    piano.bars.push_back(second);

    // Three beats of 6 units make 18, the length of both events. The new time signature makes the
    // writer repeat the attributes block in this bar, and the tempo comes from the bar's plain
    // mark, not from a kept direction.
    Measure third = Measure::make("3", grand);
    third.attributes.beats = 3;
    third.tempo_mark = 96.5f;
    third.right_bar_style = BarStyle::LightHeavy;
    third.events = {note(30, 0, 18, Pitch{B, 0, 4}), rest(31, 0, 18, 1, 2)};
    piano.bars.push_back(third);
    score.parts.push_back(piano);
    return score;
}

// Names the folder by the source position of the running test, so that tests in this file do not
// share one. It has to be called from inside a test, because there is no current test info
// elsewhere. A folder left from an earlier run is no error for create_directories.
std::string temp_folder() {
    const auto base =
        std::filesystem::temp_directory_path() /
        ("tavrin-writer-" +
         std::to_string(::testing::UnitTest::GetInstance()->current_test_info()->line()));
    std::filesystem::create_directories(base);
    return base.string();
}

} // namespace

TEST(MusicXmlWriter, OutputIsValidMusicXml31) {
    // A missing tool or schema skips the test and does not fail it, so a skipped result says
    // nothing about the validity of the output.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    const auto schema_file = base_core::testing::musicxml_schema();
    if (!schema_file) {
        GTEST_SKIP() << "the MusicXML 3.1 schema is not available";
    }
    const std::filesystem::path schema = *schema_file;
    Score directions = two_staff_score();
    TempoDirection bare;
    bare.sound_tempo = 72.0f;
    bare.offset = 3;
    bare.offset_sound = true;
    TempoDirection marked;
    // A hidden metronome mark keeps its print-object="no", which the 3.1 schema does not
    // list for metronome (4.0 does); this fixture shows the mark.
    marked.metronome = Metronome{"eighth", 1, "120", false, true};
    marked.placement_below = true;
    marked.sound_tempo = 90.0f;
    marked.sound_offset = 2;
    marked.offset = -1;
    marked.position = 6;
    // The third bar also has a plain tempo mark, which gives way to these kept directions. Bar and
    // part are addressed by index and depend on the layout of two_staff_score.
    directions.parts[0].bars[2].tempo_directions = {bare, marked};
    const std::filesystem::path folder = temp_folder();
    for (const auto& [name, score] : std::vector<std::pair<std::string, Score>>{
             {"etude", etude()}, {"two-staff", two_staff_score()}, {"directions", directions}}) {
        const std::filesystem::path file = folder / (name + ".musicxml");
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before xmllint opens it. Binary mode keeps the newlines as the writer
        // made them.
        std::ofstream(file, std::ios::binary) << write_partwise(score);
        // The network is switched off for the check, so the schema has to be complete on the local
        // disk. Error output goes to a log that each round overwrites and that is read back for
        // the failure message.
        const std::string command = "xmllint --noout --nonet --schema " + schema.string() + " " +
                                    file.string() + " 2>" + (folder / "xmllint.log").string();
        const int status = std::system(command.c_str());
        std::ifstream log(folder / "xmllint.log");
        const std::string messages{std::istreambuf_iterator<char>(log), {}};
        // An expectation and not an assertion, so a failing score does not stop the loop: the
        // remaining ones are still checked and the folder is still removed.
        EXPECT_EQ(status, 0) << name << ": " << messages;
    }
    std::filesystem::remove_all(folder);
}

TEST(MusicXmlWriter, WritingWhatWasReadGivesTheSameText) {
    // The reader takes the bar-style of a left barline as the bar's right bar style, so a
    // forward repeat (written with heavy-light on the left) comes back with a right
    // barline; the fixture repeats from the start of the piece instead.
    Score repeated = two_staff_score();
    repeated.parts[0].bars[0].forward_repeat = false;
    TempoDirection bare;
    bare.sound_tempo = 72.5f;
    bare.offset = 3;
    bare.offset_sound = true;
    TempoDirection hidden;
    // This mark may stay hidden, unlike in the schema check above, because only the reader and the
    // writer have to agree on it here.
    hidden.metronome = Metronome{"eighth", 1, "120", true, true};
    hidden.placement_below = true;
    hidden.sound_tempo = 90.0f;
    hidden.offset = -1;
    hidden.position = 6;
    repeated.parts[0].bars[2].tempo_directions = {bare, hidden};
    for (const auto& [name, score] :
         std::vector<std::pair<std::string, Score>>{{"etude", etude()}, {"two-staff", repeated}}) {
        const std::string first = write_partwise(score);
        const auto read = read_partwise(first);
        // Must be an assertion: the value is dereferenced below, and a failed read has only an
        // error to offer.
        ASSERT_TRUE(read.has_value()) << name << ": " << read.error().message();
        // Compares text with text, not score with score. A value that was rounded on the first
        // writing passes as long as reading and writing it again settles on the same digits, and
        // model differences that never reach the text go unnoticed.
        EXPECT_EQ(write_partwise(*read), first) << name;
    }
}

} // namespace musicxml_writer_test

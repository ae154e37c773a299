/*
 * Tests saving a corrected score by patching the text it was opened from, so that whatever no
 * correction touches keeps its bytes. Most tests open a small document, correct a copy of its
 * Score and pass the opened text and the copy to save_corrected; the result is compared with a
 * hand-made text, read back, or must be refused with a certain message. A few tests call the
 * matching, id translation and notation helpers directly. The closing test makes random
 * corrections to corpus files and checks both the music read back and the bytes around the edited
 * notes.
 */
#include "score_core/musicxml/preserve.hpp"

#include "score_core/edit/correction.hpp"
#include "score_core/edit/measure_edits.hpp"
#include "score_core/edit/notation.hpp"
#include "score_core/edit/pitch_length.hpp"
#include "score_core/musicxml/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace musicxml_preserve_test {

namespace {

using score_core::ScoreError;
using score_core::edit::CorrectionError;
using score_core::model::Event;
using score_core::model::Measure;
using score_core::model::Part;
using score_core::model::Pitch;
using score_core::model::Score;
using score_core::musicxml::NoteSource;
using score_core::musicxml::read_partwise;
using score_core::musicxml::read_partwise_with_sources;
namespace correction = score_core::edit::correction;
namespace notation = score_core::edit::notation;
namespace measure = score_core::edit::measure;
namespace preserve = score_core::musicxml::preserve;

using Text = std::shared_ptr<const std::string>;

// This message and the next are compared as a whole, so a change of wording in the program has to
// be repeated here.
const std::string CHANGES_OTHERS =
    "the corrected copy would change other notes or markings. Undo the last change before saving";
const std::string UNMATCHED = "a corrected note could not be matched to the original engraving";

// Keeps the text with the score read from it, since a save needs both. The text is shared and
// constant, which lets tests compare pointers to see whether the very same object came back.
struct Opened {
    Text text;
    Score score;
};

Opened open_text(std::string text) {
    // Must come before the text is moved into the shared pointer below; afterwards the local
    // string no longer holds it.
    auto score = read_partwise(text);
    EXPECT_TRUE(score.has_value()) << (score ? "" : score.error().message());
    return Opened{std::make_shared<const std::string>(std::move(text)),
                  score ? std::move(*score) : Score{}};
}

// A one-part document around the given bar contents.
std::string document(const std::vector<std::string>& bars, int divisions = 2, int fifths = 0) {
    // With the default of 2 divisions a quarter lasts 2, a half 4 and a whole note 8. The bars are
    // pasted in unchanged, so a test can build its expected file by passing edited bars with the
    // same divisions and key.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<score-partwise version=\"4.0\">\n"
                       "  <part-list><score-part id=\"P1\"><part-name>Flute</part-name>"
                       "</score-part></part-list>\n"
                       "  <part id=\"P1\">\n";
    for (size_t index = 0; index < bars.size(); ++index) {
        text += "    <measure number=\"" + std::to_string(index + 1) + "\">\n";
        // Divisions, key and time are written in the first bar alone and stay in force for the
        // later ones.
        if (index == 0) {
            text += "      <attributes><divisions>" + std::to_string(divisions) +
                    "</divisions><key><fifths>" + std::to_string(fifths) +
                    "</fifths></key><time><beats>4</beats><beat-type>4</beat-type></time>"
                    "</attributes>\n";
        }
        text += bars[index];
        text += "    </measure>\n";
    }
    text += "  </part>\n</score-partwise>\n";
    return text;
}

// A note element on its own line; a chord note when `chord` is set.
std::string note(const std::string& step, int octave, int duration, const std::string& type,
                 const std::string& extra = "") {
    // Writes no alter element, so the key decides how the step sounds: with one sharp an F from
    // here is read as F sharp. The extra text goes last in the element, behind the type.
    return "      <note><pitch><step>" + step + "</step><octave>" + std::to_string(octave) +
           "</octave></pitch><duration>" + std::to_string(duration) +
           "</duration><voice>1</voice><type>" + type + "</type>" + extra + "</note>\n";
}

std::string chord_note(const std::string& step, int octave, int duration, const std::string& type) {
    std::string text = note(step, octave, duration, type);
    // Puts the chord marker directly before the pitch, so the note shares the start of the note
    // written before it.
    text.insert(text.find("<pitch>"), "<chord/>");
    return text;
}

// A refused save is recorded as a failure and gives an empty string, so the caller's comparison
// fails too instead of dereferencing a missing result.
std::string saved_text(const Opened& opened, const Score& corrected) {
    const auto saved = preserve::save_corrected(opened.text, corrected);
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().user_message());
    return saved ? **saved : std::string();
}

std::string refusal_text(const Opened& opened, const Score& corrected) {
    const auto saved = preserve::save_corrected(opened.text, corrected);
    // An accepted save is the failure here. The return is needed because ADD_FAILURE does not
    // leave the function, and an accepted save has no error to look at.
    if (saved) {
        ADD_FAILURE() << "the save was accepted";
        return {};
    }
    EXPECT_TRUE(std::holds_alternative<ScoreError::CorrectionFailed>(saved.error().value));
    return saved.error().user_message();
}

// Reads the saved text and compares its parts with the corrected score's.
void expect_reads_back(const std::string& saved, const Score& corrected) {
    // Compares the parts as they stand, including the order of events. It therefore does not suit
    // a save that swaps the notes of a chord; such tests compare the text or selected fields
    // instead.
    const auto reread = read_partwise(saved);
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(reread->parts, corrected.parts);
}

// The id of the event at `position` of bar `bar` of the first part.
uint64_t id_at(const Score& score, size_t bar, size_t position) {
    // Uses at() throughout, so a wrong position throws and fails the test instead of reading
    // outside a vector.
    return score.parts.at(0).bars.at(bar).events.at(position).stable_note_id;
}

TEST(PreservingSave, WithoutCorrectionsTheOpenedTextIsReturnedUnread) {
    // Text that no reader would accept: the save can succeed only if it returns before parsing.
    const Text text = std::make_shared<const std::string>("not MusicXML at all");
    const auto saved = preserve::save_corrected(text, Score{});
    ASSERT_TRUE(saved.has_value());
    // Compares addresses, not contents: the caller must get the same string object back, not an
    // equal copy.
    EXPECT_EQ(saved->get(), text.get());
}

TEST(PreservingSave, CorrectionsTakenBackLeaveTheOpenedTextAsItWas) {
    Opened opened = open_text(document({note("C", 4, 4, "half") + note("D", 4, 4, "half")}));
    Score corrected = opened.score;
    const auto raised = correction::shift_semitones(corrected, id_at(corrected, 0, 0), 1);
    ASSERT_TRUE(raised.has_value());
    const auto longer = correction::set_duration(corrected, id_at(corrected, 0, 1), 2);
    ASSERT_TRUE(longer.has_value());
    // The inverses are applied in reverse order, the later change first, so each meets the score
    // in the state its own correction left.
    ASSERT_TRUE(correction::apply(corrected, longer->inverse()).has_value());
    ASSERT_TRUE(correction::apply(corrected, raised->inverse()).has_value());
    // Taking corrections back still leaves entries in the list. An empty list is thus not the only
    // sign of an unchanged score, and the save has to notice that the music is the same.
    ASSERT_FALSE(corrected.applied_corrections.empty());

    const auto saved = preserve::save_corrected(opened.text, corrected);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->get(), opened.text.get());
}

TEST(PreservingSave, RaisingOneNoteChangesOnlyThatNoteElement) {
    // Byte-order mark, comments, CRLF line ends, a processing instruction, an unknown
    // element and odd spacing all stay as they were.
    const std::string head =
        "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\r\n"
        "<!-- exported -->\r\n"
        "<score-partwise version=\"3.1\">\r\n"
        "  <work><work-title>Air</work-title></work>\r\n"
        "  <part-list><score-part id=\"P1\"><part-name>Oboe</part-name></score-part>"
        "</part-list>\r\n"
        "  <part id=\"P1\">\r\n"
        "    <measure number=\"1\"  width='210'>\r\n"
        "      <attributes><divisions>1</divisions></attributes>\r\n"
        "      <?engraver keep?>\r\n";
    // The note element to be edited, kept apart from the text around it so that the expected file
    // can be put together as head, edited note and tail. Its attributes and its accidental with an
    // attribute show what the rewrite keeps.
    const std::string first_note = "      <note default-x=\"20\" default-y='-40'>\r\n"
                                   "        <pitch>\r\n"
                                   "          <step>C</step>\r\n"
                                   "          <octave>4</octave>\r\n"
                                   "        </pitch>\r\n"
                                   "        <duration>1</duration>\r\n"
                                   "        <voice>1</voice>\r\n"
                                   "        <type>quarter</type>\r\n"
                                   "        <accidental editorial=\"yes\">natural</accidental>\r\n"
                                   "      </note>\r\n";
    const std::string tail = "      <!-- the rest -->\r\n"
                             "      <custom-layout gap=\"3\"/>\r\n"
                             "      <note><pitch><step>E</step><octave>4</octave></pitch>"
                             "<duration>3</duration><voice>1</voice><type>half</type><dot/>"
                             "</note>\r\n"
                             "    </measure>\r\n"
                             "  </part>\r\n"
                             "</score-partwise>\r\n";
    Opened opened = open_text(head + first_note + tail);
    Score corrected = opened.score;
    ASSERT_TRUE(correction::shift_semitones(corrected, id_at(corrected, 0, 0), 1).has_value());

    const std::string saved = saved_text(opened, corrected);
    std::string expected_note = first_note;
    // The alter element goes directly before the octave without a line of its own, so the spaces
    // that led to the octave now stand in front of it.
    expected_note.replace(expected_note.find("<octave>"), 0, "<alter>1</alter>");
    // Just the word inside the accidental changes; its editorial attribute stays.
    expected_note.replace(expected_note.find("natural"), 7, "sharp");
    EXPECT_EQ(saved, head + expected_note + tail);
    expect_reads_back(saved, corrected);

    // A new step moves the note on the staff: its vertical position goes.
    Score moved = opened.score;
    ASSERT_TRUE(correction::move_by_steps(moved, id_at(moved, 0, 0), 1).has_value());
    const std::string saved_moved = saved_text(opened, moved);
    std::string moved_note = first_note;
    // The 7 covers the step tag with its letter. C moves up to D, and the alter element of 0 is
    // written out although D has no sign in this key.
    moved_note.replace(moved_note.find("<step>C"), 7, "<step>D");
    moved_note.replace(moved_note.find("<octave>"), 0, "<alter>0</alter>");
    // Replaces the start tag up to its first closing bracket: the horizontal position is kept and
    // default-y dropped.
    moved_note.replace(0, moved_note.find('>') + 1, "      <note default-x=\"20\">");
    EXPECT_EQ(saved_moved, head + moved_note + tail);
    expect_reads_back(saved_moved, moved);
}

TEST(PreservingSave, ALengthChangeMovesTheBarTimeBackOrForward) {
    const std::string first = note("C", 4, 4, "half", "<stem>up</stem>");
    const std::string second = note("D", 4, 4, "half");
    Opened opened = open_text(document({first + second}));

    Score shorter = opened.score;
    // The half of 4 becomes a quarter of 2. D must still start at 4, so a forward of 2 has to
    // follow the shortened note: 2 + 2 = 4.
    ASSERT_TRUE(correction::set_duration(shorter, id_at(shorter, 0, 0), 2).has_value());
    const std::string saved_shorter = saved_text(opened, shorter);
    std::string shortened = first;
    shortened.replace(shortened.find("<duration>4"), 11, "<duration>2");
    shortened.replace(shortened.find("<type>half"), 10, "<type>quarter");
    // The 7 is the length of the closing note tag. The inserted element follows it directly,
    // before the line end, so the old text between the notes stays whole behind it.
    shortened.insert(shortened.find("</note>") + 7, "<forward><duration>2</duration></forward>");
    EXPECT_EQ(saved_shorter, document({shortened + second}));
    expect_reads_back(saved_shorter, shorter);

    Score longer = opened.score;
    // A length of 6 is three quarters, a dotted half. The time would then stand at 6, and a backup
    // of 2 returns it to 4, where D starts.
    ASSERT_TRUE(correction::set_duration(longer, id_at(longer, 0, 0), 6).has_value());
    const std::string saved_longer = saved_text(opened, longer);
    std::string lengthened = first;
    lengthened.replace(lengthened.find("<duration>4"), 11, "<duration>6");
    // The dot goes right behind the type and therefore before the stem, which stays as it was.
    lengthened.replace(lengthened.find("<type>half</type>"), 17, "<type>half</type><dot/>");
    lengthened.insert(lengthened.find("</note>") + 7, "<backup><duration>2</duration></backup>");
    EXPECT_EQ(saved_longer, document({lengthened + second}));
    expect_reads_back(saved_longer, longer);
}

TEST(PreservingSave, AChordMemberLengthenedPastTheFirstTakesTheLeadingPlace) {
    const std::string lower = note("C", 4, 2, "quarter");
    const std::string upper = chord_note("E", 4, 2, "quarter");
    const std::string after = note("G", 4, 2, "quarter");
    Opened opened = open_text(document({lower + "      <!-- chord -->\n" + upper + after}));
    Score corrected = opened.score;
    const uint64_t upper_id = id_at(corrected, 0, 1);
    // E grows from 2 to 4 while C stays at 2. The first element of a chord moves the time, so the
    // longer E takes that place and C becomes the chord note. The time then stands at 4, and a
    // backup of 2 brings G back to its start at 2.
    ASSERT_TRUE(correction::set_duration(corrected, upper_id, 4).has_value());

    const std::string saved = saved_text(opened, corrected);
    const std::string new_first = "      <note><pitch><step>E</step><octave>4</octave></pitch>"
                                  "<duration>4</duration><voice>1</voice><type>half</type>"
                                  "</note>\n";
    const std::string new_second = "      <note><chord/><pitch><step>C</step><octave>4</octave>"
                                   "</pitch><duration>2</duration><voice>1</voice>"
                                   "<type>quarter</type></note>\n";
    const std::string moved_back = "<backup><duration>2</duration></backup>";
    // The two note elements trade places while the comment between them stays put. The line end is
    // cut from the second note so that the backup can stand directly behind its closing tag.
    EXPECT_EQ(saved,
              document({new_first + "      <!-- chord -->\n" +
                        new_second.substr(0, new_second.size() - 1) + moved_back + "\n" + after}));

    // Read plainly the longer note comes first; by position and pitch it is the same bar.
    const auto reread = read_partwise(saved);
    // The saved order differs from the order in the corrected score, so the fields are compared
    // one by one here and not with expect_reads_back.
    ASSERT_TRUE(reread.has_value());
    const std::vector<Event>& events = reread->parts[0].bars[0].events;
    ASSERT_EQ(events.size(), 3u);
    // Step 4 is E and step 2 is C: the longer note is now the first event of the bar.
    EXPECT_EQ(events[0].note->pitch, (Pitch{4, 0, 4}));
    EXPECT_EQ(std::tie(events[0].start, events[0].duration), std::tuple(0u, 4u));
    EXPECT_EQ(events[1].note->pitch, (Pitch{2, 0, 4}));
    EXPECT_EQ(std::tie(events[1].start, events[1].duration), std::tuple(0u, 2u));
    EXPECT_EQ(std::tie(events[2].start, events[2].duration), std::tuple(2u, 2u));
}

TEST(PreservingSave, AShortenedChordGivesTheLeadToItsLongestNoteOrMovesTheTimeForward) {
    const std::string lower = note("C", 4, 4, "half");
    const std::string upper = chord_note("E", 4, 4, "half");
    const std::string after = note("G", 4, 4, "half");
    Opened opened = open_text(document({lower + upper + after}));

    // The first note shortened: the other one, still a half, leads; the time is unchanged.
    Score first_shorter = opened.score;
    // C drops to 2 while E keeps 4. With E in front the time after the chord is still 4, where G
    // starts, so neither a backup nor a forward is needed.
    ASSERT_TRUE(correction::set_duration(first_shorter, id_at(first_shorter, 0, 0), 2).has_value());
    const std::string saved = saved_text(opened, first_shorter);
    EXPECT_EQ(saved, document({"      <note><pitch><step>E</step><octave>4</octave></pitch>"
                               "<duration>4</duration><voice>1</voice><type>half</type></note>\n"
                               "      <note><chord/><pitch><step>C</step><octave>4</octave>"
                               "</pitch><duration>2</duration><voice>1</voice><type>quarter</type>"
                               "</note>\n" +
                               after}));

    // Both shortened: the first keeps the lead, and the bar's time moves forward by 2.
    Score both_shorter = first_shorter;
    // Starts from the copy in which C is already 2, so now both notes last 2 and none is longer
    // than the first. The order of the opened file then stays, and a forward of 2 makes up the
    // distance to G at 4.
    ASSERT_TRUE(correction::set_duration(both_shorter, id_at(both_shorter, 0, 1), 2).has_value());
    const std::string saved_both = saved_text(opened, both_shorter);
    std::string shortened = lower + upper;
    // Edits both notes of the expected text. The loop ends because the replacement no longer
    // contains the text searched for.
    for (size_t at = 0; (at = shortened.find("<duration>4</duration>", at)) != std::string::npos;) {
        shortened.replace(at, 22, "<duration>2</duration>");
    }
    for (size_t at = 0; (at = shortened.find("<type>half</type>", at)) != std::string::npos;) {
        shortened.replace(at, 17, "<type>quarter</type>");
    }
    // One before the end is the place in front of the last line end, directly behind the closing
    // tag of the chord's second note.
    shortened.insert(shortened.size() - 1, "<forward><duration>2</duration></forward>");
    EXPECT_EQ(saved_both, document({shortened + after}));
    expect_reads_back(saved_both, both_shorter);
}

TEST(PreservingSave, AMarkingInsideAnEditedChordRefusesButACommentDoesNot) {
    const std::string lower = note("C", 4, 2, "quarter");
    const std::string upper = chord_note("E", 4, 2, "quarter");
    const std::string direction = "      <direction><direction-type><words>dolce</words>"
                                  "</direction-type></direction>\n";
    // The whole note fills the first bar, so the chord lies at bar index 1, which the message must
    // call bar 2.
    Opened opened = open_text(document({note("A", 4, 8, "whole"), lower + direction + upper}));
    Score corrected = opened.score;
    // Lengthening E past C asks for the two elements to change places. The direction between them
    // would then stand at another point of the chord, so the save is refused.
    ASSERT_TRUE(correction::set_duration(corrected, id_at(corrected, 1, 1), 4).has_value());
    EXPECT_EQ(refusal_text(opened, corrected),
              "bar 2 places another marking inside the edited chord. Undo this length change "
              "before saving the copy");

    // A pitch change keeps the chord's order and its neighbours are not looked at.
    Score raised = opened.score;
    ASSERT_TRUE(correction::shift_semitones(raised, id_at(raised, 1, 1), 1).has_value());
    expect_reads_back(saved_text(opened, raised), raised);

    // The same chord with a comment and a processing instruction in between. These do not mark the
    // music, so the notes may change places around them.
    Opened commented = open_text(
        document({note("A", 4, 8, "whole"), lower + "      <!-- a -->\n<?pi?>\n" + upper}));
    Score lengthened = commented.score;
    ASSERT_TRUE(correction::set_duration(lengthened, id_at(lengthened, 1, 1), 4).has_value());
    // A refusal would already be recorded inside saved_text; here it is enough that some text came
    // back.
    EXPECT_FALSE(saved_text(commented, lengthened).empty());
}

TEST(PreservingSave, AKeyImpliedAlterationContradictedByAnEarlierChangeIsWrittenOut) {
    // In G major both F notes read as F sharp. Naturalising the first one would carry
    // the natural to the second; it gets its sharp written out.
    const std::string first = note("F", 4, 2, "quarter");
    const std::string second = note("F", 4, 2, "quarter");
    Opened opened = open_text(document({first + second}, 2, 1));
    // Checks the starting point: without an alter element the key of one sharp makes this note F
    // sharp. If the reader gave a plain F, the test would say nothing about the carried natural.
    ASSERT_EQ(opened.score.parts[0].bars[0].events[1].note->pitch, (Pitch{5, 1, 4}));
    Score corrected = opened.score;
    ASSERT_TRUE(correction::set_alter(corrected, id_at(corrected, 0, 0), 0).has_value());

    const std::string saved = saved_text(opened, corrected);
    std::string natural = first;
    natural.replace(natural.find("<octave>"), 0, "<alter>0</alter>");
    // The second note was not corrected, yet its element changes: after the natural before it,
    // leaving the sharp unwritten would let it read back as F natural.
    std::string sharp = second;
    sharp.replace(sharp.find("<octave>"), 0, "<alter>1</alter>");
    EXPECT_EQ(saved, document({natural + sharp}, 2, 1));
    expect_reads_back(saved, corrected);
}

TEST(PreservingSave, CorrectionsThePatchCannotCarryAreRefused) {
    const std::string tied = note("C", 4, 4, "half", "<tie type=\"start\"/>");
    Opened opened = open_text(document({tied + note("C", 4, 4, "half"), note("D", 4, 8, "whole")}));
    using Edit = std::function<bool(Score&)>;
    // Each edit returns whether the model accepted it. That is asserted separately below, so the
    // refusal that follows comes from the save and not from an edit that failed.
    const std::vector<std::pair<const char*, Edit>> edits{
        {"voice", [](Score& s) { return notation::set_voice(s, id_at(s, 0, 0), 2).has_value(); }},
        {"tie", [](Score& s) { return notation::toggle_tie(s, id_at(s, 0, 0)).has_value(); }},
        {"inserted note",
         [](Score& s) {
             // Both steps must succeed; if the deletion fails, the insertion is not tried and the
             // case fails at the assertion on the edit.
             return notation::delete_event(s, id_at(s, 0, 1)).has_value() &&
                    notation::insert_note(s, 0, 0, 1, 1, Pitch{4, 0, 4}, "quarter").has_value();
         }},
        {"removed bar", [](Score& s) { return measure::remove_bar(s, 0, 1).has_value(); }},
        {"note to rest",
         [](Score& s) { return notation::toggle_rest(s, id_at(s, 1, 0)).has_value(); }},
    };
    for (const auto& [name, edit] : edits) {
        // A fresh copy for each edit, so that one refused change cannot cause the refusal of the
        // next.
        Score corrected = opened.score;
        ASSERT_TRUE(edit(corrected)) << name;
        EXPECT_EQ(refusal_text(opened, corrected), CHANGES_OTHERS) << name;
    }
}

TEST(PreservingSave, ANoteWithoutAPitchElementCannotBeMatched) {
    // The reader takes step and octave wherever they stand in the note; the rewrite needs
    // the pitch element.
    Opened opened = open_text(
        document({"      <note><step>C</step><octave>4</octave><duration>8</duration></note>\n"}));
    Score corrected = opened.score;
    // The reader does accept the note, so the refusal below is due to the rewrite alone.
    ASSERT_TRUE(corrected.parts[0].bars[0].events[0].is_note());
    ASSERT_TRUE(correction::shift_semitones(corrected, id_at(corrected, 0, 0), 2).has_value());
    EXPECT_EQ(refusal_text(opened, corrected), UNMATCHED);
}

TEST(PreservingSave, UnreadableOpenedTextGivesTheReadersError) {
    const Text text = std::make_shared<const std::string>("<score-partwise><part>");
    Score corrected;
    // One empty entry is enough to get past the early return for scores without corrections, so
    // the text is read and its error comes out.
    corrected.applied_corrections.push_back({});
    const auto saved = preserve::save_corrected(text, corrected);
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(std::holds_alternative<ScoreError::ReadFailed>(saved.error().value));
}

TEST(PreservingSave, MatchingNeedsTheSameIdsAndAKnownSource) {
    // A rest and a note with the ids 1 and 2, matched by position with the two source ranges
    // below.
    const std::vector<Event> opened{Event::make_rest(1, 0, 2, 1, 1),
                                    Event::make_note(2, 2, 2, 1, 1, Pitch{})};
    const std::vector<NoteSource> sources{{10, 20, 0, false, false}, {20, 30, 1, false, true}};
    const auto matched = preserve::match_opened_events(opened, opened, sources);
    ASSERT_TRUE(matched.has_value());
    ASSERT_EQ(matched->size(), 2u);
    // A match joins the source, the opened event and the corrected event found at the same index.
    EXPECT_EQ((*matched)[1], (preserve::NoteMatch{sources[1], opened[1], opened[1]}));

    std::vector<Event> renumbered = opened;
    // The count still fits, but the second id differs from the opened one, so the pair is refused.
    renumbered[1].stable_note_id = 3;
    EXPECT_FALSE(preserve::match_opened_events(opened, renumbered, sources).has_value());
    // Passes a view of the first source alone: two events with one source cannot be matched.
    EXPECT_FALSE(preserve::match_opened_events(opened, opened, {sources.data(), 1}).has_value());
    std::vector<Event> zero = opened;
    // Both sides agree on the id 0 here, and it is still refused.
    zero[0].stable_note_id = 0;
    EXPECT_FALSE(preserve::match_opened_events(zero, zero, sources).has_value());
}

TEST(PreservingSave, IdTranslationMovesMarkingsAndSortsEvents) {
    Part part = Part::make("P1", "");
    Measure bar = Measure::make("1", score_core::model::Attributes::defaults());
    bar.events = {Event::make_note(1, 0, 2, 1, 1, Pitch{}),
                  Event::make_note(2, 0, 1, 1, 1, Pitch{})};
    bar.markings[1].written_type = "half";
    bar.markings[7].written_type = "eighth"; // no event has this id
    part.bars.push_back(bar);
    std::vector<Part> parts{part};
    // The entry at index id - 1 is the new id: old 1 becomes 2 and old 2 becomes 1. The note of
    // length 1 therefore ends up with id 1 and comes first.
    const std::vector<uint64_t> translation{2, 1};
    ASSERT_TRUE(preserve::translate_ids(parts, translation).has_value());
    const Measure& moved = parts[0].bars[0];
    EXPECT_EQ(moved.events[0].stable_note_id, 1u);
    EXPECT_EQ(moved.events[0].duration, 1u);
    EXPECT_EQ(moved.events[1].stable_note_id, 2u);
    // The marking of id 1 has moved to id 2. The one of id 7 has no event and is dropped, without
    // making the translation fail.
    ASSERT_EQ(moved.markings.size(), 1u);
    EXPECT_EQ(moved.markings.at(2).written_type, "half");

    std::vector<Part> unknown{part};
    // The table has one entry, so id 2 has no translation and the call must fail.
    EXPECT_FALSE(preserve::translate_ids(unknown, std::vector<uint64_t>{1}).has_value());
}

TEST(PreservingSave, ExpectedNotationsFollowTheReadersPruning) {
    const Event quarter = Event::make_note(1, 0, 2, 1, 1, Pitch{});
    score_core::model::Notations plain;
    plain.written_type = "quarter";
    // The written type says no more than the length already tells, so no notation is expected to
    // be kept.
    EXPECT_EQ(preserve::expected_notations(plain, quarter, 2), std::nullopt);

    score_core::model::Notations dotted = plain;
    dotted.dots = 1; // not what the length tells: kept
    const auto kept = preserve::expected_notations(dotted, quarter, 2);
    ASSERT_TRUE(kept.has_value());
    // The kept notation records the length of the event it belongs to, here 2, although the input
    // did not set it.
    EXPECT_EQ(kept->stored_duration, 2u);

    score_core::model::Notations tremolo = plain;
    tremolo.tremolo = true;
    // The type alone would be dropped; the tremolo is something the length cannot tell, so the
    // entry stays.
    EXPECT_TRUE(preserve::expected_notations(tremolo, quarter, 2).has_value());
    EXPECT_EQ(preserve::expected_notations({}, quarter, 2), std::nullopt);
    // The same plain type that is dropped for a note is kept for a rest.
    EXPECT_TRUE(preserve::expected_notations(plain, Event::make_rest(1, 0, 2, 1, 1), 2));
}

// ---------------------------------------------------------------------------------------
// Round trip over the reader's corpus

std::vector<std::filesystem::path> corpus_files() {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path root = std::filesystem::path(TAVRIN_TEST_DATA_DIR) / "musicxml";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".musicxml") {
            files.push_back(entry.path());
        }
    }
    // Fixes the order of the files. One random generator runs through them all, so another order
    // would give each file other corrections and a failure could not be repeated.
    std::sort(files.begin(), files.end());
    return files;
}

std::string read_file(const std::filesystem::path& path) {
    // Binary mode matters because the test compares bytes: converted line ends would hide or cause
    // differences.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Applies one random pitch or length correction; false when the edit was refused.
bool apply_random_correction(Score& score, std::mt19937& random) {
    // Gathered anew on each call from the score as it now stands, so the id chosen below belongs
    // to a note that exists.
    std::vector<uint64_t> notes;
    for (const Part& part : score.parts) {
        for (const Measure& bar : part.bars) {
            for (const Event& event : bar.events) {
                if (event.is_note()) {
                    notes.push_back(event.stable_note_id);
                }
            }
        }
    }
    if (notes.empty()) {
        // Also keeps the remainder by notes.size() below from being taken by zero.
        return false;
    }
    const uint64_t id = notes[random() % notes.size()];
    // Gives a size from 1 to span with a random sign, so the result is not zero: a span of 3
    // yields -3 to -1 or 1 to 3.
    const auto amount = [&random](int span) {
        const int value = static_cast<int>(random() % static_cast<uint32_t>(span)) + 1;
        return static_cast<int8_t>(random() % 2 == 0 ? value : -value);
    };
    switch (random() % 6) {
    case 0:
        return correction::shift_semitones(score, id, amount(4)).has_value();
    case 1:
        return correction::move_by_steps(score, id, amount(3)).has_value();
    case 2:
        return correction::shift_octaves(score, id, amount(1)).has_value();
    case 3:
        // Sets an absolute alteration from -2 to 2, so it may pick the one the note already has.
        // The cast to int comes first because the random value is unsigned and would wrap below
        // zero.
        return correction::set_alter(score, id,
                                     static_cast<int8_t>(static_cast<int>(random() % 5) - 2))
            .has_value();
    case 4: {
        // Asks for another length in a random direction and uses it only if one was found;
        // otherwise the attempt counts as refused.
        const auto choice = correction::duration_choices(score, id, random() % 2 == 0);
        return choice && choice->found &&
               correction::set_duration(score, id, choice->length).has_value();
    }
    default: {
        const Event* event = score.find_note(id);
        // Makes the note 1 to 3 units longer than it is, without asking for the offered lengths
        // first. The pointer can be used directly because the id was just taken from a note of
        // this score.
        const uint32_t length = event->duration + static_cast<uint32_t>(random() % 3) + 1;
        return correction::set_duration(score, id, length).has_value();
    }
    }
}

// A bar with its events in a fixed order and without ids or markings, for comparing bars
// whose chords may have been written in another order.
Measure musical_content(Measure bar) {
    // Works on its own copy, so the caller's bar keeps its ids and markings. The ids go because
    // they follow the order of reading, which changes when chord notes swap places.
    for (Event& event : bar.events) {
        event.stable_note_id = 0;
    }
    std::sort(bar.events.begin(), bar.events.end(), [](const Event& a, const Event& b) {
        const auto key = [](const Event& e) {
            // A rest gets -1, so it sorts before a note at the same place. The duration comes last
            // in the key and orders equal pitches of different length.
            const int32_t pitch = e.note ? e.note->pitch.midi_key() : -1;
            return std::tuple(e.staff, e.voice, e.start, pitch, e.duration);
        };
        return key(a) < key(b);
    });
    bar.markings.clear();
    return bar;
}

// The end is exclusive, as in NoteSource: the range 10 to 20 holds ten bytes.
std::string_view range(std::string_view text, uint64_t start, uint64_t end) {
    return text.substr(start, end - start);
}

std::string without_alter(std::string text) {
    const size_t open = text.find("<alter>");
    if (open != std::string::npos) {
        // The 8 is the length of the closing tag, so the element goes completely with its value.
        // Text without an alter element is returned unchanged.
        text.erase(open, text.find("</alter>", open) + 8 - open);
    }
    return text;
}

// Every byte outside the note elements of corrected notes (and their chords) is as it
// was, apart from an inserted backup or forward right after a note element.
void expect_untouched_outside_corrected_notes(const std::string& opened_text, const Score& opened,
                                              const std::string& saved_text,
                                              const Score& corrected) {
    const auto before = read_partwise_with_sources(opened_text);
    const auto after = read_partwise_with_sources(saved_text);
    ASSERT_TRUE(before && after);
    // Note elements are compared index by index below, which works only if the save neither added
    // nor removed one. Swapped chord notes keep the number the same.
    ASSERT_EQ(before->sources.size(), after->sources.size());
    const size_t count = before->sources.size();

    // Changed notes by index, widened to their whole chord.
    std::vector<bool> changed(count, false);
    // Maps each note element to the first one of its chord. A single note, a second note and two
    // chord notes belonging to it give 0, 1, 1, 1.
    std::vector<size_t> chord_head(count, 0);
    std::vector<const Event*> opened_events;
    std::vector<const Event*> corrected_events;
    for (size_t part = 0; part < opened.parts.size(); ++part) {
        for (size_t bar = 0; bar < opened.parts[part].bars.size(); ++bar) {
            for (size_t event = 0; event < opened.parts[part].bars[bar].events.size(); ++event) {
                // Puts the events of all parts and bars in one row, so that index i stands for the
                // same note as source i. The corrected score must have as many events in each bar
                // as the opened one, which pitch and length corrections keep. The pointers refer
                // to the caller's scores.
                opened_events.push_back(&opened.parts[part].bars[bar].events[event]);
                corrected_events.push_back(&corrected.parts[part].bars[bar].events[event]);
            }
        }
    }
    ASSERT_EQ(opened_events.size(), count);
    for (size_t index = 0; index < count; ++index) {
        changed[index] = *opened_events[index] != *corrected_events[index];
        chord_head[index] =
            before->sources[index].chord_continuation && index > 0 ? chord_head[index - 1] : index;
    }
    // The mark is set at the chord's first element only; the others find it through chord_head.
    // One changed member thus frees its whole chord from the comparison, since the elements may
    // have changed places.
    std::vector<bool> chord_changed(count, false);
    for (size_t index = 0; index < count; ++index) {
        if (changed[index]) {
            chord_changed[chord_head[index]] = true;
        }
    }

    // Gives the text between two neighbouring note elements: index 0 is what precedes the first,
    // and the index equal to the count is what follows the last. This is why the loop below runs
    // one step further than the notes.
    const auto gap = [](std::string_view text, const std::vector<NoteSource>& sources,
                        size_t index) {
        const uint64_t start = index == 0 ? 0 : sources[index - 1].end;
        const uint64_t end = index == sources.size() ? text.size() : sources[index].start;
        return range(text, start, end);
    };
    for (size_t index = 0; index <= count; ++index) {
        const std::string_view old_gap = gap(opened_text, before->sources, index);
        const std::string_view new_gap = gap(saved_text, after->sources, index);
        if (old_gap == new_gap) {
            continue;
        }
        const bool moved =
            new_gap.starts_with("<backup><duration>") || new_gap.starts_with("<forward><duration>");
        // An inserted move may stand in front, but the old text must follow it completely. An old
        // gap of one line end may thus become a backup element and the same line end.
        ASSERT_TRUE(moved && new_gap.ends_with(old_gap))
            << "text before note element " << index << " changed";
    }
    for (size_t index = 0; index < count; ++index) {
        const NoteSource& old_source = before->sources[index];
        const NoteSource& new_source = after->sources[index];
        const std::string old_note(range(opened_text, old_source.start, old_source.end));
        const std::string new_note(range(saved_text, new_source.start, new_source.end));
        if (chord_changed[chord_head[index]] || old_note == new_note) {
            continue;
        }
        // An untouched note may only have had its alteration written out.
        EXPECT_EQ(without_alter(old_note), without_alter(new_note))
            << "note element " << index << " changed";
    }
}

TEST(PreservingSaveRoundTrip, RandomCorrectionsOfTheCorpusReadBackWithAllElseUntouched) {
    std::mt19937 random(20261213);
    const auto files = corpus_files();
    // Without a minimum, an empty or misplaced corpus would let the loop pass without a single
    // save.
    ASSERT_GE(files.size(), 5u);
    for (const auto& path : files) {
        const Opened opened = open_text(read_file(path));
        for (int round = 0; round < 40; ++round) {
            Score corrected = opened.score;
            const int wanted = static_cast<int>(random() % 5) + 1;
            // Runs until 1 to 5 corrections are recorded. Attempts can be refused, so the limit of
            // 50 ends the loop for a file in which too few succeed.
            for (int attempt = 0;
                 attempt < 50 && static_cast<int>(corrected.applied_corrections.size()) < wanted;
                 ++attempt) {
                apply_random_correction(corrected, random);
            }
            const auto saved = preserve::save_corrected(opened.text, corrected);
            // Random pitch and length corrections must all be accepted by the save, so a refusal
            // here is a failure and not a reason to skip the round.
            ASSERT_TRUE(saved.has_value())
                << path.filename() << " round " << round << ": " << saved.error().user_message();

            const auto reread = read_partwise(**saved);
            ASSERT_TRUE(reread.has_value());
            ASSERT_EQ(reread->parts.size(), corrected.parts.size());
            for (size_t part = 0; part < corrected.parts.size(); ++part) {
                const Part& read_part = reread->parts[part];
                const Part& want_part = corrected.parts[part];
                ASSERT_EQ(read_part.bars.size(), want_part.bars.size());
                for (size_t bar = 0; bar < want_part.bars.size(); ++bar) {
                    // Compared in a fixed order and without ids, because a length change may have
                    // given the lead of a chord to another note.
                    ASSERT_EQ(musical_content(read_part.bars[bar]),
                              musical_content(want_part.bars[bar]))
                        << path.filename() << " round " << round << " part " << part << " bar "
                        << bar;
                }
            }
            // A failed assertion inside the helper ends just the helper. The test is still marked
            // as failed, and the remaining rounds go on.
            expect_untouched_outside_corrected_notes(*opened.text, opened.score, **saved,
                                                     corrected);
        }
    }
}

} // namespace

} // namespace musicxml_preserve_test

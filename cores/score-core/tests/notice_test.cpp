/*
 * Pins the exact wording of the notices raised for a score, and the keys, severities and
 * categories that go with them. The first test runs a table of score-level kinds through fmt() and
 * then checks that no alternative of the variant was left out. Page notes are checked in two
 * wordings: fmt() gives the text used inside a score notice, while catalog_key() and
 * english_text() give a separately worded catalog entry. Import notes are checked for how names,
 * counts and lists are fitted into their sentences. The last test wraps such values in ScoreNotice
 * records and looks at what a record holds besides its message.
 */
#include "score_core/model/notice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace notice_test {

using namespace score_core::model;
using K = ScoreNoticeKind;

namespace {
// The fields are step, alter and octave. Steps count from A = 0, so 5 is F, and an alter of 1
// makes it sharp: the texts below print F#4.
const Pitch F_SHARP_4{5, 1, 4};
}

TEST(ScoreNoticeKind, RendersEveryText) {
    // The rows hold K::Value, the bare variant, so that the loop can read its index(). Some kinds
    // need several rows because a field picks the sentence: the flag of UncertainSymbol chooses
    // between the beam and the notehead text, and MeterMismatch has one text for each of the three
    // Mismatch values used. The pickup text says "bar" where the longer and shorter ones say
    // "measure", so the wordings cannot be merged into one template.
    const std::pair<K::Value, const char*> cases[] = {
        {K::ImportApproximation{ImportNote{ImportNote::Fermata{}}},
         "a fermata is printed; the note keeps its written length, so the hold is not stretched"},
        {K::MidiMeterUnsupported{"7", 5, 3},
         "MIDI cannot store the 5/3 meter in bar 7. Note timing is preserved."},
        {K::MidiLengthLimit{}, "The score exceeded the MIDI writer\u2019s length limit. Only the "
                               "portion before that limit was saved."},
        {K::MidiNoteWithoutDuration{64},
         "MIDI note 64 had no playable duration in the exported range and was omitted."},
        {K::NothingRecognised{}, "No music was recognised on any page."},
        {K::Page{2, PageNote::durations_to_check(3)},
         "Page 2: Check note and rest durations in 3 bars."},
        {K::LowConfidence{"4"}, "Bar 4: low recognition confidence; verify against the original "
                                "and correct it if needed."},
        {K::UncertainSymbol{"12", F_SHARP_4, true},
         "Bar 12, F#4: beam or flag is faint; check its beat length."},
        {K::UncertainSymbol{"12", F_SHARP_4, false},
         "Bar 12, F#4: notehead position is ambiguous; check if it is a step higher or lower."},
        {K::FaintRest{"3"}, "Bar 3: rest is faint; verify its length or check for a missed note."},
        {K::EmptyBar{"9"}, "Bar 9: this bar came out empty."},
        {K::LengthlessObject{"9"}, "Bar 9: an object had no length and was left out."},
        {K::MeasureWithoutContent{"5"}, "measure 5 prints no content"},
        {K::MeterMismatch{"5", 3, 4, K::Mismatch::Longer},
         "measure 5 is written longer than its 3/4 meter"},
        {K::MeterMismatch{"5", 3, 4, K::Mismatch::Shorter},
         "measure 5 is written shorter than its 3/4 meter"},
        {K::MeterMismatch{"0", 3, 4, K::Mismatch::Pickup},
         "bar 0 is shorter than its 3/4 meter, which is what a pickup looks like; it is played "
         "as printed"},
        {K::VoiceOverlap{"2"}, "measure 2 has two notes sounding at once in one voice, which "
                               "cannot be written back out"},
        {K::ZeroDuration{"2"}, "measure 2 holds an object with no duration"},
        {K::OutsideMidiRange{"2", Pitch{6, 1, 9}}, "G#9 in measure 2 is outside the MIDI range"},
        {K::NoMetronomeMark{120},
         "the score prints no metronome mark, so it plays at 120 beats a minute"},
        {K::EndingsPlayedThrough{},
         "repeat endings are printed; the score is played straight through them"},
        {K::UnclosedRepeat{"A"},
         "a repeat is marked at bar A but never closed, so those bars are played once"},
        {K::OverlappingRepeat{"B"}, "another repeat starts at bar B before the one before it "
                                    "closes, so the earlier mark is not played"},
        {K::PlayedMeasureLimit{},
         "repeats were stopped at the played-measure limit; the score may print a loop"},
        {K::TooManyStaves{3}, "this score prints more staves than a MIDI file can keep "
                              "separate, so 3 of them play with the last one's sound"},
        {K::UnmatchedTie{"6", F_SHARP_4}, "tie on F#4 in bar 6 has no matching following note"},
        {K::VoiceEndsEarly{"6", 2}, "voice 2 in bar 6 ends early"},
        {K::OctaveJump{"6", F_SHARP_4, -1}, "F#4 in bar 6 jumps sharply from its neighbors"},
    };
    // Holds variant indices as a set, because kinds with several rows must count once. Comparing
    // the number of rows would let a repeated kind hide a missing one.
    std::set<size_t> covered;
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(K{value}.fmt(), text);
        covered.insert(value.index());
    }
    // The set can only reach the size of the variant when each alternative has a row. Adding a
    // kind to K::Value therefore fails here until its text is added to the table.
    EXPECT_EQ(covered.size(), std::variant_size_v<K::Value>);
}

TEST(PageNote, RendersFixedCountedAndFreeTexts) {
    // The position in this array is the numeric value of the PageNote::Kind it belongs to, since
    // the loop casts its counter to the enum. Reordering the enum, or inserting a value in the
    // middle, pairs the texts with the wrong kinds.
    const char* const fixed[] = {
        "Grace notes on this page need to be checked.",
        "A notehead could not be placed on its staff.",
        "Check the inferred opening clef against the scan.",
        "The staves appear to have different key signatures. Check this page.",
        "The staves appear to have different time signatures. Check this page.",
        "Check the inferred opening key signature against the scan.",
        "Check the inferred opening time signature against the scan.",
        "Tuplet timing on this page needs to be checked.",
        "Ties and slurs on this page need to be checked.",
        "Repeat endings and navigation marks on this page need to be checked.",
        "Octave signs on this page need to be checked.",
        "An accidental on this page needs to be checked.",
        "Some rhythmic notation on this page could not be read.",
        "Check the staff alignment inferred from the measure boxes.",
        "Prototype reader: pitch and staff only, every duration assumed.",
        "Nothing on this page could be read as music.",
    };
    // The bound has to match the length of the array: a larger one reads past its end, and a
    // smaller one leaves texts unchecked.
    for (uint8_t kind = 0; kind < 16; ++kind) {
        EXPECT_EQ(PageNote::fixed(static_cast<PageNote::Kind>(kind)).fmt(), fixed[kind]);
    }
    // Only a count of one gets the singular wording "one bar". Zero takes the plural with a digit,
    // "0 bars", just as 3 gives "3 bars" in the score notice table.
    EXPECT_EQ(PageNote::durations_to_check(1).fmt(), "Check note and rest durations in one bar.");
    EXPECT_EQ(PageNote::durations_to_check(0).fmt(), "Check note and rest durations in 0 bars.");
    EXPECT_EQ(PageNote::free_text("Stave 3 is cropped.").fmt(), "Stave 3 is cropped.");
    // A page notice is the prefix "Page 2: " followed by the page note's own fmt() text. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ((K{K::Page{2, PageNote::durations_to_check(1)}}.fmt()),
              "Page 2: Check note and rest durations in one bar.");
}

TEST(PageNote, CatalogKeysAndEnglishTexts) {
    // Indexed by kind value like the array in the previous test, so both tables must keep the
    // enum's order. The English texts are not copies of the fmt() texts: a few agree, such as the
    // notehead one, but the others are worded anew, and a change to one side should not be carried
    // over to the other.
    const std::pair<const char*, const char*> catalog[] = {
        {"reading.grace", "Check the grace notes against the original."},
        {"reading.head", "A notehead could not be placed on its staff."},
        {"reading.opening_sign",
         "Check the pitch symbol at the start of the staff against the original."},
        {"reading.keys", "The staves appear to use different key signatures."},
        {"reading.meters", "The staves appear to use different time signatures."},
        {"reading.key", "Check the key signature at the start of the page."},
        {"reading.meter", "Check the time signature at the start of the page."},
        {"reading.tuplet", "Check the timing of the tuplets."},
        {"reading.ties", "Check which notes are tied and which are slurred."},
        {"reading.repeats", "Check the repeat endings and jump signs."},
        {"reading.octaves", "Check the octave signs."},
        {"reading.accidentals", "Check the accidentals."},
        {"reading.rhythm", "Some rhythm symbols could not be read."},
        {"reading.alignment", "Check the staff alignment against the original."},
        {"reading.assumed", "Only pitches and staves were read. All note lengths are estimates."},
        {"reading.blank", "No music could be read on this page."},
    };
    for (uint8_t kind = 0; kind < 16; ++kind) {
        const PageNote note = PageNote::fixed(static_cast<PageNote::Kind>(kind));
        EXPECT_EQ(note.catalog_key(), catalog[kind].first);
        EXPECT_EQ(note.english_text(), catalog[kind].second);
    }
    // The catalog key of a counted note does not contain the count. The number appears only in the
    // English text, where it stands after the sentence instead of inside it.
    const PageNote counted = PageNote::durations_to_check(3);
    EXPECT_EQ(counted.catalog_key(), "reading.unbalanced");
    EXPECT_EQ(counted.english_text(), "Check the lengths of notes and rests. Bars to review: 3.");
    // The score notice keeps its own wording.
    EXPECT_EQ(counted.fmt(), "Check note and rest durations in 3 bars.");
    // A free text has no entry of its own in the catalog, so the text itself is returned both as
    // the key and as the English wording.
    const PageNote text = PageNote::free_text("Stave 3 is cropped.");
    EXPECT_EQ(text.catalog_key(), "Stave 3 is cropped.");
    EXPECT_EQ(text.english_text(), "Stave 3 is cropped.");
}

TEST(PageNote, OrdersByValueThenNumberThenText) {
    // The input is deliberately out of order and holds two fixed notes, two counted ones and two
    // free texts, so that each level of the comparison has a pair to decide.
    std::vector<PageNote> notes{PageNote::free_text("b"),
                                PageNote::durations_to_check(9),
                                PageNote::fixed(PageNote::Kind::Accidental),
                                PageNote::free_text("a"),
                                PageNote::durations_to_check(2),
                                PageNote::fixed(PageNote::Kind::GraceNotes)};
    // Sorting relies on the note's own ordering. Fixed notes come first by kind, then the counted
    // notes with 2 before 9, then the free texts with "a" before "b".
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes, (std::vector<PageNote>{PageNote::fixed(PageNote::Kind::GraceNotes),
                                            PageNote::fixed(PageNote::Kind::Accidental),
                                            PageNote::durations_to_check(2),
                                            PageNote::durations_to_check(9),
                                            PageNote::free_text("a"), PageNote::free_text("b")}));
}

TEST(ImportNote, TextsFillTheirPlaceholders) {
    using N = ImportNote;
    EXPECT_EQ((N{N::PlainBarline{"dotted"}}.fmt()),
              "a barline is printed as \"dotted\", which this window draws as a plain line");
    // Both numbers are printed: the 300 plays the score asks for and the 16 it gets.
    EXPECT_EQ((N{N::RepeatCount{"8", 300, 16}}.fmt()),
              "bar 8 asks for a section to be played 300 times, which this version cannot do, so "
              "it is played 16 times");
    EXPECT_EQ((N{N::EmptyPart{"Flute"}}.fmt()),
              "the part called 'Flute' prints no measure and was left out");
    // A part without a name gets a sentence of its own, which avoids printing empty quotes.
    EXPECT_EQ((N{N::EmptyPart{}}.fmt()),
              "a part that prints no name holds no measure, so it was left out");
    // The list gives the bar count of each part, and the second value is the last bar that is
    // played. Here that is 7, the length of the shortest part.
    EXPECT_EQ((N{N::UnequalParts{{8, 7, 8}, 7}}.fmt()),
              "the parts print different numbers of measures (8, 7, 8), so the notes after bar 7 "
              "are not played");
    // Bar numbers are joined with commas alone, and the word "bar" stays singular even when two
    // are listed.
    EXPECT_EQ((N{N::StrayRests{{"2", "5"}}}.fmt()),
              "a rest was written outside a note in bar 2, 5, which is not how a score writes a "
              "silence, so those bars are missing the silence they print");
    // One mark stands by itself. With three, commas separate the first two and "and" goes before
    // the last.
    EXPECT_EQ((N{N::MarksNotHeard{{"trills"}}}.fmt()),
              "the score prints trills; every note here is held for its written length, so what "
              "those marks ask for is not heard");
    EXPECT_EQ((N{N::MarksNotHeard{{"trills", "mordents", "turns"}}}.fmt()),
              "the score prints trills, mordents and turns; every note here is held for its "
              "written length, so what those marks ask for is not heard");
    // The number of jumps changes the grammar: one reads "a jump", two read "jumps". Unlike the
    // list of marks above, this one is joined by commas without an "and".
    EXPECT_EQ((N{N::JumpsNotFollowed{{"D.C."}}}.fmt()),
              "This score prints D.C., a jump the player does not follow: it is played once, "
              "straight through.");
    EXPECT_EQ((N{N::JumpsNotFollowed{{"D.C.", "Coda"}}}.fmt()),
              "This score prints D.C., Coda, jumps the player does not follow: it is played once, "
              "straight through.");
}

TEST(ScoreNotice, CarriesSeverityCategoryAndNoLocation) {
    // make() renders the message from the kind, so the caller never supplies the wording.
    const ScoreNotice notice =
        ScoreNotice::make(1, NoticeCategory::MeasureDuration, K{K::VoiceEndsEarly{"3", 1}});
    EXPECT_EQ(notice.message, "voice 1 in bar 3 ends early");
    EXPECT_EQ(notice.severity, 1);
    // Compared with a bare 3 on purpose: this fixes the stored number of MeasureDuration, so
    // renumbering the categories fails here.
    EXPECT_EQ(notice.category, 3);
    // The location starts out empty rather than zero, because zero is a valid part or bar index.
    EXPECT_FALSE(notice.part);
    EXPECT_FALSE(notice.measure);
    EXPECT_FALSE(notice.note);
    // The kind is kept beside the message, so later code can branch on it without parsing text.
    ASSERT_TRUE(notice.kind);

    // from_import() takes no severity or category, but derives both from the note: a missing pitch
    // gives 2 and MalformedInput, a carried accidental 0 and LowConfidence.
    const ScoreNotice import = ScoreNotice::from_import(ImportNote{ImportNote::NoPitch{}});
    EXPECT_EQ(import.severity, 2);
    EXPECT_EQ(import.category, NoticeCategory::MalformedInput);
    const ScoreNotice carried =
        ScoreNotice::from_import(ImportNote{ImportNote::CarriedAccidental{}});
    EXPECT_EQ(carried.severity, 0);
    EXPECT_EQ(carried.category, NoticeCategory::LowConfidence);

    // A free text leaves the kind empty, so the kind must be tested before it is read.
    const ScoreNotice free = ScoreNotice::free_text(0, NoticeCategory::Approximation, "Tempo set.");
    EXPECT_FALSE(free.kind);
    EXPECT_EQ(free.message, "Tempo set.");
}

} // namespace notice_test

/*
 * Checks the sentences a user reads for score notices, page hints and import notes against fixed
 * English, with a few other languages to show how text and list separators are chosen. Most tests
 * are tables: each row builds one value, sends it through the text function and compares the whole
 * string. The two variant tables also collect the alternatives they have seen, so an alternative
 * without a row makes the test fail. Free text must come back unchanged in whatever language is
 * asked for. The last test starts from MusicXML, so it also covers what the reader stores.
 */
#include "ui/workspace/score_notice_text.hpp"

#include "text_test_catalogs.hpp"

#include "score_core/model/notice.hpp"
#include "score_core/musicxml/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace score_notice_text_test {

namespace {

using kestro_core::i18n::Language;
using score_core::model::ImportNote;
using score_core::model::PageNote;
using score_core::model::Pitch;
using score_core::model::ScoreNotice;
using score_core::model::ScoreNoticeKind;
using tavrin::workspace::import_note_text;
using tavrin::workspace::pitch_text;
using tavrin::workspace::reading_hint_text;
using tavrin::workspace::score_notice_text;
using text_test::catalog_in;
using text_test::english;
using text_test::expect_finished;

// The values are letter, alteration and octave. Letters count from A as 0, so 2 is C, and the
// expected texts below agree: 1 gives B and 5 gives F.
const Pitch C_SHARP_4{2, 1, 4};

// Every notice built here carries the same first two arguments, so the texts in the table can
// differ only through the kind.
ScoreNotice notice_of(ScoreNoticeKind::Value kind) {
    return ScoreNotice::make(1, 0, ScoreNoticeKind{std::move(kind)});
}

// Compares complete sentences, so a change in wording, punctuation or number order in the English
// catalog has to be repeated in this table.
TEST(ScoreNoticeText, EveryKindReadsAsItsEnglishText) {
    using K = ScoreNoticeKind;
    // Bar names are strings, because a bar can be called "12a" as well as "3". Kinds with a flag
    // or a sub-case have one row for each wording: UncertainSymbol has two and MeterMismatch
    // three.
    const struct {
        K::Value kind;
        std::string text;
    } cases[] = {
        {K::ImportApproximation{ImportNote{ImportNote::NoPitch{}}},
         "A note has no readable pitch. Its time is kept as a rest."},
        {K::MidiMeterUnsupported{"4", 5, 8},
         "MIDI cannot store the 5/8 meter in bar 4. Note timing is preserved."},
        {K::MidiLengthLimit{}, "The score exceeded the MIDI writer\u2019s length limit. Only the "
                               "portion before that limit was saved."},
        {K::MidiNoteWithoutDuration{61},
         "MIDI note 61 had no playable duration in the exported range and was omitted."},
        {K::NothingRecognised{}, "No playable notes were found on these pages."},
        {K::Page{2, PageNote::fixed(PageNote::Kind::TupletTiming)},
         "Page 2 \u00b7 Check the timing of the tuplets."},
        {K::LowConfidence{"3"},
         "Bar 3 has low recognition confidence; verify against the original."},
        {K::UncertainSymbol{"3", C_SHARP_4, false},
         "Bar 3, C#4: notehead position is ambiguous; check whether it is a step higher or "
         "lower."},
        {K::UncertainSymbol{"3", C_SHARP_4, true},
         "Bar 3, C#4: beam or flag is faint; verify its beat value."},
        {K::FaintRest{"3"}, "Bar 3: rest is faint; verify its length or check for a missed note."},
        {K::EmptyBar{"3"}, "No notes or rests could be read in bar 3."},
        {K::LengthlessObject{"3"}, "A symbol in bar 3 had no readable duration and was left out."},
        {K::MeasureWithoutContent{"12a"}, "Bar 12a is empty."},
        {K::MeterMismatch{"3", 3, 4, K::Mismatch::Longer},
         "The notes in bar 3 extend beyond its 3/4 meter."},
        {K::MeterMismatch{"3", 6, 8, K::Mismatch::Shorter},
         "The notes in bar 3 fall short of its 6/8 meter."},
        {K::MeterMismatch{"0", 3, 4, K::Mismatch::Pickup},
         "Bar 0 is shorter than its 3/4 meter. It plays as a pickup."},
        {K::VoiceOverlap{"3"},
         "Two notes overlap in the same voice in bar 3. Shorten one before saving MusicXML."},
        {K::ZeroDuration{"3"}, "An item in bar 3 has no duration."},
        {K::OutsideMidiRange{"3", C_SHARP_4}, "The pitch C#4 in bar 3 is outside the MIDI range."},
        {K::NoMetronomeMark{120}, "The score has no metronome mark. Playback uses 120 BPM."},
        {K::EndingsPlayedThrough{},
         "The score has alternate endings. Playback goes straight through them."},
        {K::UnclosedRepeat{"3"},
         "The repeat starting in bar 3 has no end mark. The section plays once."},
        {K::OverlappingRepeat{"3"}, "A new repeat starts in bar 3 before the previous one ends. "
                                    "Playback skips the earlier repeat mark."},
        {K::PlayedMeasureLimit{}, "Playback reached the repeat limit. Check the score for a loop."},
        {K::TooManyStaves{18}, "MIDI plays these extra staves with the last instrument\u2019s "
                               "sound. Number of affected staves: 18."},
        {K::UnmatchedTie{"3", Pitch{1, -1, 3}},
         "Tie on Bb3 in bar 3 has no matching following note."},
        {K::VoiceEndsEarly{"3", 2}, "Voice 2 in bar 3 ends early."},
        {K::OctaveJump{"3", Pitch{5, 2, 5}, 1},
         "F##5 in bar 3 jumps sharply from surrounding notes."},
    };
    // Holds variant indices rather than rows, so several rows of the same kind count once. The 28
    // rows above give 25 different indices.
    std::set<size_t> kinds;
    for (const auto& c : cases) {
        kinds.insert(c.kind.index());
        const std::string text = score_notice_text(notice_of(c.kind), english());
        EXPECT_EQ(text, c.text);
        expect_finished(text);
    }
    // A new alternative raises the variant size but not the set size, so this fails until the
    // table gets a row for it.
    EXPECT_EQ(kinds.size(), std::variant_size_v<ScoreNoticeKind::Value>);
}

// A free-text notice has no kind to look up, so its stored sentence is the result in both
// catalogs.
TEST(ScoreNoticeText, ANoticeWithoutKindKeepsItsStoredEnglish) {
    // The braces look like a placeholder. They have to reach the output as they are, which shows
    // that stored text is not run through argument substitution.
    const ScoreNotice free = ScoreNotice::free_text(1, 7, "Bar 4 {looks} odd.");
    EXPECT_EQ(score_notice_text(free, english()), "Bar 4 {looks} odd.");
    EXPECT_EQ(score_notice_text(free, catalog_in(Language::German)), "Bar 4 {looks} odd.");
}

// The accidental sign is repeated once for each step of alteration: 1 gives "#", 2 gives "##" and
// -1 gives "b". A negative octave keeps its minus sign, so {2, -1, -1} reads "Cb-1", a C flat in
// octave -1.
TEST(ScoreNoticeText, PitchesAreSpelledAndMidiKeysCounted) {
    EXPECT_EQ(pitch_text(C_SHARP_4), "C#4");
    EXPECT_EQ(pitch_text(Pitch{1, -1, 3}), "Bb3");
    EXPECT_EQ(pitch_text(Pitch{5, 2, 5}), "F##5");
    EXPECT_EQ(pitch_text(Pitch{2, -1, -1}), "Cb-1");
}

TEST(ReadingHintText, EveryHintReadsAsItsEnglishText) {
    // The position of a string is the numeric value of its PageNote::Kind, so the order must
    // follow the enum. For example, the tuplet sentence stands at index 7, the value of
    // TupletTiming. A new kind needs its string at the matching position and a larger array size.
    const std::array<std::string, 16> texts = {
        "Check the grace notes against the original.",
        "A notehead could not be placed on its staff.",
        "Check the pitch symbol at the start of the staff against the original.",
        "The staves appear to use different key signatures.",
        "The staves appear to use different time signatures.",
        "Check the key signature at the start of the page.",
        "Check the time signature at the start of the page.",
        "Check the timing of the tuplets.",
        "Check which notes are tied and which are slurred.",
        "Check the repeat endings and jump signs.",
        "Check the octave signs.",
        "Check the accidentals.",
        "Some rhythm symbols could not be read.",
        "Check the staff alignment against the original.",
        "Only pitches and staves were read. All note lengths are estimates.",
        "No music could be read on this page.",
    };
    // The cast turns the array index into a kind, which is why the table holds no enum names.
    for (uint8_t kind = 0; kind < texts.size(); ++kind) {
        const PageNote hint = PageNote::fixed(static_cast<PageNote::Kind>(kind));
        EXPECT_EQ(reading_hint_text(hint, english()), texts[kind]);
        // The score core's own English for the hint says the same.
        EXPECT_EQ(hint.english_text(), texts[kind]);
    }
    // Covers zero, one and several bars. The number stands after a colon at the end, so the
    // sentence needs no separate singular: one bar gives "Bars to review: 1."
    for (uint64_t bars : {0, 1, 2, 5, 21}) {
        const PageNote counted = PageNote::durations_to_check(bars);
        EXPECT_EQ(reading_hint_text(counted, english()),
                  "Check the lengths of notes and rests. Bars to review: " + std::to_string(bars) +
                      ".");
        // The catalog and the score core each produce this English on their own, so a change to
        // one has to be made in the other too.
        EXPECT_EQ(reading_hint_text(counted, english()), counted.english_text());
    }
    // Asks for German on purpose: a free-text hint has no translation and must come back as
    // stored.
    EXPECT_EQ(
        reading_hint_text(PageNote::free_text("Stave 3 is cropped."), catalog_in(Language::German)),
        "Stave 3 is cropped.");
}

TEST(ImportNoteText, EveryNoteReadsAsItsEnglishText) {
    using I = ImportNote;
    // Takes the phrases from the reader's own table, so the MarksNotHeard row below is fed what
    // the reader can store and not a copy that could drift from it.
    std::vector<std::string> all_phrases(score_core::musicxml::MARKING_PHRASES.begin(),
                                         score_core::musicxml::MARKING_PHRASES.end());
    // Some rows differ in small ways that matter. An empty part name keeps its quotes, while a
    // missing name becomes "An unnamed part". Marking and jump phrases are replaced by catalog
    // names where one matches and kept as stored otherwise: "a pedal mark" becomes "pedal" but "a
    // glissando" stays. The match depends on case, since "To Coda" stays while "to coda" changes.
    // The doubled full stop after "D.S." is the abbreviation's own followed by the sentence's.
    const struct {
        I::Value note;
        std::string text;
    } cases[] = {
        {I::ZeroDivisions{}, "The file sets the time unit to zero. The rhythm was read using one "
                             "division per quarter note."},
        {I::PlainBarline{"dashed"},
         "The barline marked \u201cdashed\u201d is shown as a single line."},
        {I::RepeatCount{"5", -3, 2}, "Bar 5 calls for -3 repetitions. Playback uses 2."},
        {I::NoPitch{}, "A note has no readable pitch. Its time is kept as a rest."},
        {I::CarriedAccidental{}, "An accidental applies to later notes in the same bar even though "
                                 "the file does not repeat it."},
        {I::BackupPastBarline{"5"}, "In bar 5, a voice starts before the barline. The following "
                                    "notes are placed from the start of the bar."},
        {I::NoMeter{}, "A passage without a time signature uses the previous meter."},
        {I::EmptyPart{"Oboe"}, "The part \u201cOboe\u201d contains no bars and was left out."},
        {I::EmptyPart{""}, "The part \u201c\u201d contains no bars and was left out."},
        {I::EmptyPart{std::nullopt}, "An unnamed part contains no bars and was left out."},
        {I::UnequalParts{{12, 10, 12}, 10},
         "The parts have different bar counts (12, 10, 12). Only the first 10 bars play."},
        {I::StrayRests{{"3", "7a"}}, "Misplaced rests in these bars were left out: 3, 7a."},
        {I::GraceNotes{}, "Grace notes with no written duration are omitted."},
        {I::CueNotes{}, "Small cue notes belonging to another part are omitted."},
        {I::ClefLine{}, "A staff sign was on an impossible line. Its usual line is used."},
        {I::UnknownClefSign{}, "A staff sign was unreadable. Pitches use the treble staff."},
        {I::Wedge{},
         "Crescendos and diminuendos change volume in steps at the printed dynamic marks."},
        {I::MarksNotHeard{all_phrases},
         "Playback keeps the written note lengths. These markings are not heard: articulation, "
         "slur, trill or turn, slide, arpeggiated chord, pedal."},
        {I::MarksNotHeard{{"a glissando", "a pedal mark"}},
         "Playback keeps the written note lengths. These markings are not heard: a glissando, "
         "pedal."},
        {I::OctaveShift{}, "Octave shifts are omitted. The notes sound at their written pitches."},
        {I::Fermata{}, "A note with a fermata plays for its written length."},
        {I::JumpsNotFollowed{{"To Coda", "to coda", "D.S."}},
         "Playback goes straight through these jump signs: To Coda, al Coda, D.S.."},
    };
    // Works as in the notice table: three EmptyPart rows and two MarksNotHeard rows count once
    // each, so 22 rows give 19 indices.
    std::set<size_t> variants;
    for (const auto& c : cases) {
        variants.insert(c.note.index());
        const std::string text = import_note_text(ImportNote{c.note}, english());
        EXPECT_EQ(text, c.text);
        expect_finished(text);
        // An import note can also arrive wrapped in a notice. Both routes must give the same
        // sentence, so the wrapper may add nothing of its own.
        EXPECT_EQ(score_notice_text(ScoreNotice::from_import(ImportNote{c.note}), english()), text);
    }
    EXPECT_EQ(variants.size(), std::variant_size_v<ImportNote::Value>);
}

// The sentence and the list separator are chosen separately. Korean keeps the English sentence and
// the comma with a space; both Chinese catalogs keep the English sentence but join with the
// ideographic comma U+3001. Japanese and German have sentences of their own, and the Japanese one
// leaves out the number of bars that play.
TEST(ImportNoteText, ListsJoinTheLanguagesWay) {
    // The repeated 12 must appear twice in the result, because the list has one entry for each
    // part and is not reduced to distinct counts.
    const ImportNote lengths{ImportNote::UnequalParts{{12, 10, 12}, 10}};
    const std::string english_text =
        "The parts have different bar counts (12, 10, 12). Only the first 10 bars play.";
    EXPECT_EQ(import_note_text(lengths, english()), english_text);
    EXPECT_EQ(import_note_text(lengths, catalog_in(Language::Korean)), english_text);
    EXPECT_EQ(import_note_text(lengths, catalog_in(Language::Japanese)),
              "\u30d1\u30fc\u30c8\u306e\u5c0f\u7bc0\u6570 (12\u300110\u300112)");
    EXPECT_EQ(import_note_text(lengths, catalog_in(Language::ChineseSimplified)),
              "The parts have different bar counts (12\u300110\u300112). Only the first 10 bars "
              "play.");
    EXPECT_EQ(import_note_text(lengths, catalog_in(Language::ChineseTraditional)),
              "The parts have different bar counts (12\u300110\u300112). Only the first 10 bars "
              "play.");
    EXPECT_EQ(import_note_text(lengths, catalog_in(Language::German)),
              "Taktzahlen der Stimmen: 12, 10, 12. Es spielen 10.");
}

// Guards the link between the phrases the reader writes into a note and the ones the catalog
// lookup recognises. If either side changed its spelling, the stored phrase would appear in place
// of the short name.
TEST(ImportNoteText, MarkingsTheReaderStoresAreNamedFromTheCatalog) {
    // With one division per quarter note, two notes of duration 1 fill the 2/4 bar exactly. The
    // slur and the pedal are the markings under test. The pedal comes first in the file but last
    // in the expected sentence, so the list does not follow document order.
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="3.1">
  <part-list><score-part id="P1"><part-name>Piano</part-name></score-part></part-list>
  <part id="P1">
    <measure number="1">
      <attributes><divisions>1</divisions><time><beats>2</beats><beat-type>4</beat-type></time>
        <clef><sign>G</sign><line>2</line></clef></attributes>
      <direction><direction-type><pedal type="start"/></direction-type></direction>
      <note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration>
        <notations><slur type="start"/></notations></note>
      <note><pitch><step>D</step><octave>4</octave></pitch><duration>1</duration>
        <notations><slur type="stop"/></notations></note>
    </measure>
  </part>
</score-partwise>)";
    const auto score = score_core::musicxml::read_partwise(xml);
    // Stops the test here on a failed read, since the next step dereferences the result.
    ASSERT_TRUE(score.has_value());
    // Searches the whole list, so the test does not depend on how many other notices the reader
    // adds or where this one stands.
    const auto marks = std::ranges::find_if(score->notices, [](const ScoreNotice& n) {
        // The kind is optional, so it is tested before its value is read. The pointer is also null
        // for a notice of another kind, and the return below covers both cases.
        const auto* approximation =
            n.kind ? std::get_if<ScoreNoticeKind::ImportApproximation>(&n.kind->value) : nullptr;
        return approximation &&
               std::holds_alternative<ImportNote::MarksNotHeard>(approximation->note.value);
    });
    // Needed before the iterator is dereferenced in the comparison below.
    ASSERT_NE(marks, score->notices.end());
    EXPECT_EQ(score_notice_text(*marks, english()),
              "Playback keeps the written note lengths. These markings are not heard: slur, "
              "pedal.");
}

} // namespace

} // namespace score_notice_text_test

/*
 * Exercises the rewriting of a single MusicXML note as text, where only the parts a correction
 * touches may change and the rest must survive byte for byte. The tests build a rewrite from an
 * old and a corrected event, pass it with the note's text to rewrite_note, and compare the whole
 * result. The lower steps are tested on their own as well: scanning child elements, dropping
 * default-y, renaming the accidental and applying patches by byte offset. Text that cannot be
 * matched gives an error and no partial result.
 */
#include "score_core/musicxml/fragment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace musicxml_fragment_test {

namespace {

using score_core::edit::CorrectionError;
using score_core::model::Event;
using score_core::model::Pitch;
namespace fragment = score_core::musicxml::fragment;
using fragment::ChildScan;
using fragment::FragmentChild;
using fragment::NoteRewrite;
using score_core::musicxml::TextPatch;

// Failures are compared with this one error whatever their cause, so a caller cannot tell a
// missing pitch from an overlapping patch.
const CorrectionError UNMATCHED =
    CorrectionError::refused("a corrected note could not be matched to the original engraving");

// Steps are numbers, with C as 2 and D as 3; the tests below write 4 for E and 5 for F directly.
constexpr uint8_t C = 2;
constexpr uint8_t D = 3;

// Id and onset are fixed, so two events made here differ only in pitch or duration.
Event note(Pitch pitch, uint32_t duration) {
    return Event::make_note(1, 0, duration, 1, 1, pitch);
}

// Both events share one duration, so the duration and type elements are left alone.
NoteRewrite pitch_change(Pitch from, Pitch to, uint32_t duration = 2) {
    return NoteRewrite{note(from, duration), note(to, duration), 2, false, false};
}

// Both events share one pitch. The divisions matter here, because the new type is derived from the
// duration: 3 at 2 divisions is a dotted quarter, 1 is an eighth.
NoteRewrite length_change(uint32_t from, uint32_t to, uint16_t divisions) {
    return NoteRewrite{note(Pitch{C, 0, 4}, from), note(Pitch{C, 0, 4}, to), divisions, false,
                       false};
}

// The CRLF line ends, the comment and the mixed quotes are there to show that untouched text is
// copied as it stands. The inserted alter brings no white space of its own, so it shares the
// octave's line. C and C sharp sit at the same height on the staff, which is why default-y stays.
TEST(NoteFragment, RaisingCToCSharpInsertsAlterBeforeOctaveAndKeepsEverythingElse) {
    const std::string text =
        "<note default-x=\"12\" default-y=\"-30\">\r\n"
        "    <pitch>\r\n"
        "      <step>C</step>\r\n"
        "      <octave>4</octave>\r\n"
        "    </pitch>\r\n"
        "    <duration>2</duration>\r\n"
        "    <!-- kept -->\r\n"
        "    <type>quarter</type>\r\n"
        "    <accidental parentheses=\"yes\" size='large'>natural</accidental>\r\n"
        "  </note>";
    const auto rewritten = fragment::rewrite_note(text, pitch_change({C, 0, 4}, {C, 1, 4}));
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(*rewritten, "<note default-x=\"12\" default-y=\"-30\">\r\n"
                          "    <pitch>\r\n"
                          "      <step>C</step>\r\n"
                          "      <alter>1</alter><octave>4</octave>\r\n"
                          "    </pitch>\r\n"
                          "    <duration>2</duration>\r\n"
                          "    <!-- kept -->\r\n"
                          "    <type>quarter</type>\r\n"
                          "    <accidental parentheses=\"yes\" size='large'>sharp</accidental>\r\n"
                          "  </note>");
}

TEST(NoteFragment, ChangingOnlyTheOctaveWritesAlterZeroAndDropsDefaultY) {
    const std::string text = "<note default-x='3' default-y=\"-30\" print-object=\"yes\">"
                             "<pitch><step>E</step><alter>-1</alter><octave>4</octave></pitch>"
                             "<duration>2</duration></note>";
    // The octave moves the note on the staff, so the old default-y no longer fits and goes,
    // together with the space before it. The horizontal default-x still holds.
    const auto lowered = fragment::rewrite_note(text, pitch_change({4, -1, 4}, {4, -1, 3}));
    ASSERT_TRUE(lowered.has_value());
    EXPECT_EQ(*lowered, "<note default-x='3' print-object=\"yes\">"
                        "<pitch><step>E</step><alter>-1</alter><octave>3</octave></pitch>"
                        "<duration>2</duration></note>");

    const std::string natural = "<note default-y=\"5\"><pitch><step>C</step><octave>4</octave>"
                                "</pitch></note>";
    // A changed pitch is written with its alteration even when that is 0, though the source had no
    // alter element.
    const auto raised = fragment::rewrite_note(natural, pitch_change({C, 0, 4}, {C, 0, 5}));
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(*raised, "<note><pitch><step>C</step><alter>0</alter><octave>5</octave></pitch>"
                       "</note>");
}

TEST(NoteFragment, SameStaffPlaceKeepsDefaultYAndANewStepIsWritten) {
    const std::string text = "<note default-y=\"5\"><pitch><step>C</step><octave>4</octave>"
                             "</pitch><accidental/></note>";
    const auto sharp = fragment::rewrite_note(text, pitch_change({C, 0, 4}, {C, 1, 4}));
    ASSERT_TRUE(sharp.has_value());
    EXPECT_EQ(*sharp, "<note default-y=\"5\"><pitch><step>C</step><alter>1</alter><octave>4"
                      "</octave></pitch><accidental>sharp</accidental></note>");

    // Moving from C to D changes the staff place even within the same octave, so default-y goes
    // this time.
    const auto flat = fragment::rewrite_note(text, pitch_change({C, 0, 4}, {D, -1, 4}));
    ASSERT_TRUE(flat.has_value());
    EXPECT_EQ(*flat, "<note><pitch><step>D</step><alter>-1</alter><octave>4</octave></pitch>"
                     "<accidental>flat</accidental></note>");
}

TEST(NoteFragment, WriteAlterationAloneRewritesOnlyThePitch) {
    const std::string text = "<note default-y=\"5\"><pitch><step>F</step><octave>4</octave>"
                             "</pitch><accidental>sharp</accidental></note>";
    NoteRewrite rewrite = pitch_change({5, 1, 4}, {5, 1, 4});
    // The pitch is the same on both sides, so without this flag nothing would be rewritten. With
    // it the missing alter is filled in from the event, while the accidental and default-y stay as
    // they were.
    rewrite.write_alteration = true;
    const auto rewritten = fragment::rewrite_note(text, rewrite);
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(*rewritten, "<note default-y=\"5\"><pitch><step>F</step><alter>1</alter><octave>4"
                          "</octave></pitch><accidental>sharp</accidental></note>");
}

TEST(NoteFragment, DefaultYIsDroppedWithEveryOtherAttributeInItsOwnQuotes) {
    // A single-quoted value holding a double quote must stay single-quoted.
    const std::string text = "<note id='say \"hi\"'  default-y = \"-5\"\tcolor=\"#FF0000\">"
                             "<pitch><step>C</step><octave>4</octave></pitch></note>";
    // The result has two layers: an error when the tag cannot be read, and an empty value when it
    // has no default-y to drop.
    const auto patch = fragment::drop_default_y(text);
    ASSERT_TRUE(patch.has_value());
    ASSERT_TRUE(patch->has_value());
    // The patch replaces the whole start tag, from 0 up to the first child. White space between
    // the attributes comes out as one space, but each value keeps its own quotes.
    EXPECT_EQ(**patch,
              (TextPatch{"<note id='say \"hi\"' color=\"#FF0000\">", 0, text.find("<pitch>")}));

    const auto none = fragment::drop_default_y("<note DEFAULT-Y=\"1\"></note>");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value()) << "the attribute name is matched exactly";

    // The text must begin with the tag itself, so leading spaces are refused, and so is an
    // attribute value without quotes.
    EXPECT_EQ(fragment::drop_default_y("  <note></note>"), std::unexpected(UNMATCHED));
    EXPECT_EQ(fragment::drop_default_y("<note a=1></note>"), std::unexpected(UNMATCHED));
}

TEST(NoteFragment, AccidentalRewriteKeepsTagsAsWritten) {
    struct Case {
        std::string text;
        int8_t alteration;
        std::string expected;
    };
    // The alterations -2 to 2 map to flat-flat, flat, natural, sharp and double-sharp. All the old
    // content is replaced, including a comment inside it. A self-closing tag is opened to hold the
    // word, and its new end tag repeats the name in the case it was written in.
    const std::vector<Case> cases{
        {"<accidental cautionary=\"yes\">sharp</accidental >", 0,
         "<accidental cautionary=\"yes\">natural</accidental >"},
        {"<accidental>x<!-- c --></accidental>", 2, "<accidental>double-sharp</accidental>"},
        {"<accidental parentheses='yes' size=\"cue\"/>", -1,
         "<accidental parentheses='yes' size=\"cue\">flat</accidental>"},
        {"<accidental/>", -2, "<accidental>flat-flat</accidental>"},
        {"<Accidental editorial=\"no\" />", 1, "<Accidental editorial=\"no\" >sharp</Accidental>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fragment::rewrite_accidental(c.text, c.alteration), c.expected) << c.text;
    }
    // An alteration of 3 has no word, an open tag without its end cannot be matched, and bare text
    // has no tag at all.
    EXPECT_EQ(fragment::rewrite_accidental("<accidental>sharp</accidental>", 3),
              std::unexpected(UNMATCHED));
    EXPECT_EQ(fragment::rewrite_accidental("<accidental>", 1), std::unexpected(UNMATCHED));
    EXPECT_EQ(fragment::rewrite_accidental("sharp", 1), std::unexpected(UNMATCHED));
}

TEST(NoteFragment, ShorteningReplacesDurationAndPutsTheNewTypeWhereTheOldOneStood) {
    const std::string text = "<note>\n  <pitch><step>C</step><octave>4</octave></pitch>\n"
                             "  <duration>3</duration>\n  <voice>1</voice>\n"
                             "  <type>quarter</type>\n  <dot/>\n  <stem>up</stem>\n</note>";
    // At 2 divisions, 3 is a dotted quarter and 1 is an eighth, so the dot must go too. Only the
    // element is removed; its indentation and line end remain as a blank line.
    const auto rewritten = fragment::rewrite_note(text, length_change(3, 1, 2));
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(*rewritten, "<note>\n  <pitch><step>C</step><octave>4</octave></pitch>\n"
                          "  <duration>1</duration>\n  <voice>1</voice>\n"
                          "  <type>eighth</type>\n  \n  <stem>up</stem>\n</note>");
}

TEST(NoteFragment, ATupletLengthGetsItsTimeModificationInContentOrder) {
    // 2 of 6 divisions per quarter is a triplet eighth.
    const std::string text = "<note><pitch><step>C</step><octave>4</octave></pitch>"
                             "<duration>3</duration><type>eighth</type><stem>up</stem>"
                             "<notations><slur type=\"start\"/></notations></note>";
    // A triplet length is scaled by 3 / 2 to find its type: 2 becomes 3, half of the 6 divisions,
    // an eighth. The type therefore keeps its name, and the 3:2 ratio is what sets the new length
    // apart. It goes right after the type and before the stem.
    const auto triplet = fragment::rewrite_note(text, length_change(3, 2, 6));
    ASSERT_TRUE(triplet.has_value());
    EXPECT_EQ(*triplet, "<note><pitch><step>C</step><octave>4</octave></pitch>"
                        "<duration>2</duration><type>eighth</type><time-modification>"
                        "<actual-notes>3</actual-notes><normal-notes>2</normal-notes>"
                        "</time-modification><stem>up</stem>"
                        "<notations><slur type=\"start\"/></notations></note>");

    // And back: the old time-modification goes, the new plain type takes the old place.
    const auto plain = fragment::rewrite_note(*triplet, length_change(2, 6, 6));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, "<note><pitch><step>C</step><octave>4</octave></pitch>"
                      "<duration>6</duration><type>quarter</type><stem>up</stem>"
                      "<notations><slur type=\"start\"/></notations></note>");
}

TEST(NoteFragment, MissingDurationGoesBeforeTheFirstLaterChildOrTheEndTag) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // None of the cases has a duration. The new one goes ahead of whatever may follow it, be that
    // a voice, a tie or the end tag, and a missing type goes after the voice.
    const std::string pitch = "<pitch><step>C</step><octave>4</octave></pitch>";
    const std::vector<Case> cases{
        {"<note>" + pitch + "<voice>1</voice></note>",
         "<note>" + pitch + "<duration>4</duration><voice>1</voice><type>quarter</type></note>"},
        {"<note>" + pitch + "<tie type=\"start\"/><type>half</type></note>",
         "<note>" + pitch +
             "<duration>4</duration><tie type=\"start\"/><type>quarter</type></note>"},
        {"<note>" + pitch + "</note>",
         "<note>" + pitch + "<duration>4</duration><type>quarter</type></note>"},
    };
    for (const Case& c : cases) {
        // 4 units at 4 divisions make a quarter, which also replaces the half in the second case.
        EXPECT_EQ(fragment::rewrite_note(c.text, length_change(0, 4, 4)), c.expected) << c.text;
    }
}

TEST(NoteFragment, ChordMarkIsInsertedBeforePitchOrRemoved) {
    const std::string plain = "<note>\n<pitch><step>C</step><octave>4</octave></pitch></note>";
    NoteRewrite rewrite = pitch_change({C, 0, 4}, {C, 0, 4});
    // The flag states whether the note should end up in a chord, and the text is brought into line
    // with it: the mark is added when absent and removed when present.
    rewrite.chord = true;
    const auto joined = fragment::rewrite_note(plain, rewrite);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(*joined, "<note>\n<chord/><pitch><step>C</step><octave>4</octave></pitch></note>");

    rewrite.chord = false;
    const auto left = fragment::rewrite_note(*joined, rewrite);
    // Removing the mark gives back the exact starting text, so insertion and removal are inverse
    // steps.
    EXPECT_EQ(left, plain);
}

TEST(NoteFragment, ChildNamesMatchWithoutRegardToCase) {
    const std::string text = "<note><PITCH><Step>C</Step><OCTAVE>4</OCTAVE></PITCH>"
                             "<Duration>2</Duration><TYPE>eighth</TYPE>"
                             "<Time-Modification><actual-notes>3</actual-notes>"
                             "<normal-notes>2</normal-notes></Time-Modification></note>";
    NoteRewrite rewrite = length_change(2, 3, 3);
    // Only the corrected event gets the sharp, so this rewrite changes pitch and length together.
    rewrite.corrected.note->pitch = Pitch{C, 1, 4};
    const auto rewritten = fragment::rewrite_note(text, rewrite);
    ASSERT_TRUE(rewritten.has_value());
    // Tags that are kept retain their case, while new or replaced elements are written in lower
    // case. The length 3 at 3 divisions is a plain quarter, so the old ratio is dropped despite
    // its capitals.
    EXPECT_EQ(*rewritten, "<note><PITCH><Step>C</Step><alter>1</alter><OCTAVE>4</OCTAVE></PITCH>"
                          "<duration>3</duration><type>quarter</type></note>");
    // Case is ignored, but the whole name must match; one extra letter is enough to fail.
    EXPECT_TRUE(fragment::is_time_modification("TIME-modification"));
    EXPECT_FALSE(fragment::is_time_modification("time-modifications"));
}

TEST(NoteFragment, NothingToChangeGivesTheTextBack) {
    const std::string text = "<note><pitch><step>C</step><octave>4</octave></pitch></note>";
    // No alter of 0 is added when the pitch has not changed, in contrast to the octave change
    // above.
    EXPECT_EQ(fragment::rewrite_note(text, pitch_change({C, 0, 4}, {C, 0, 4})), text);
}

TEST(NoteFragment, UnmatchableNotesFailWhole) {
    // Each text gets the same valid change, C to C sharp, so the refusal comes from the text
    // alone.
    const std::vector<std::string> texts{
        "<note><rest/><duration>2</duration></note>",                    // no pitch
        "<note><pitch><step>C</step></pitch></note>",                    // no octave
        "<note><pitch><octave>4</octave></pitch></note>",                // no step
        "<note><pitch><step>C</step><octave>4</octave></pitch>",         // no end tag
        "<note><pitch><step>C</step><octave>4</octave></pitchx></note>", // mismatched
        "<note><pitch><step>C</step><octave>4</octave></pitch></note",   // unclosed
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(fragment::rewrite_note(text, pitch_change({C, 0, 4}, {C, 1, 4})),
                  std::unexpected(UNMATCHED))
            << text;
    }
    // An alteration that has no accidental word cannot be written into an accidental.
    const std::string with_accidental =
        "<note><pitch><step>C</step><octave>4</octave></pitch><accidental/></note>";
    EXPECT_EQ(fragment::rewrite_note(with_accidental, pitch_change({C, 0, 4}, {C, 3, 4})),
              std::unexpected(UNMATCHED));
    // A rest can never be rewritten as a note.
    NoteRewrite rest = pitch_change({C, 0, 4}, {C, 1, 4});
    // Without its note part the corrected event counts as a rest.
    rest.corrected.note.reset();
    EXPECT_EQ(fragment::rewrite_note(with_accidental, rest), std::unexpected(UNMATCHED));
}

TEST(FragmentChildren, ScanListsDirectChildrenAndTheEndTag) {
    const std::string text = "<note a=\"1\"><!-- c --><chord/> <pitch><step>C</step>"
                             "<octave>4</octave></pitch>text<?pi x?></note>";
    const auto scan = fragment::child_elements(text);
    ASSERT_TRUE(scan.has_value());
    const size_t pitch = text.find("<pitch>");
    // The 8 is the length of the end tag, since a child's range runs up to the offset just past
    // its last character.
    const size_t pitch_end = text.find("</pitch>") + 8;
    // Comments, loose text and processing instructions are skipped, and the step inside the pitch
    // is not listed because it is not a direct child. The chord ends one before the pitch, as a
    // single space parts them.
    EXPECT_EQ(*scan, (ChildScan{{FragmentChild{"chord", text.find("<chord/>"), pitch - 1},
                                 FragmentChild{"pitch", pitch, pitch_end}},
                                text.find("</note>")}));

    // In turn: a child left open, an end tag of another name, an end tag with nothing open, and a
    // self-closing note, which has no end tag to insert in front of.
    EXPECT_EQ(fragment::child_elements("<note><a>"), std::unexpected(UNMATCHED));
    EXPECT_EQ(fragment::child_elements("<note></b>"), std::unexpected(UNMATCHED));
    EXPECT_EQ(fragment::child_elements("</note>"), std::unexpected(UNMATCHED));
    EXPECT_EQ(fragment::child_elements("<note/>"), std::unexpected(UNMATCHED));
}

TEST(FragmentPatches, PatchesApplyInStartOrderWithInsertionsFirst) {
    const std::string text = "abcdef";
    // A patch holds its replacement text, then start and end offsets, with the end not included.
    // Equal offsets make an insertion and an empty text makes a removal.
    const std::vector<TextPatch> patches{
        {"X", 2, 4}, // replaces "cd"
        {"1", 2, 2}, // inserted before it
        {"2", 2, 2}, // after the first insertion
        {"", 5, 6},  // removes "f"
        {"<", 0, 0},
    };
    // The list is not in order, yet the patches apply by start offset. At 2 both insertions come
    // before the replacement and keep their listed order, which gives "12X".
    EXPECT_EQ(fragment::apply_patches(text, patches), "<ab12Xe");
    EXPECT_EQ(fragment::apply_patches(text, {}), text);
}

TEST(FragmentPatches, OverlapsRangesOffTheTextAndSplitCharactersFail) {
    const std::string text = "a\xC3\xA9z"; // "a", e acute in two bytes, "z"
    // Offsets count bytes, so the accented letter covers 1 up to 3, "z" is at 3 and the text ends
    // at 4. A patch may not begin or end at 2, as that would leave half a character behind.
    const std::vector<std::vector<TextPatch>> failing{
        {{"X", 0, 2}, {"Y", 1, 3}}, // overlap
        {{"X", 2, 2}},              // inside the two-byte character
        {{"X", 0, 2}},              // leaves the cursor inside it
        {{"X", 3, 5}},              // past the end
        {{"X", 3, 2}},              // end before start
    };
    for (const auto& patches : failing) {
        EXPECT_EQ(fragment::apply_patches(text, patches), std::unexpected(UNMATCHED));
    }
    // The range 1 up to 3 covers both bytes of the character, so the same text can be patched.
    EXPECT_EQ(fragment::apply_patches(text, std::vector<TextPatch>{{"e", 1, 3}}), "aez");
}

} // namespace

} // namespace musicxml_fragment_test

/*
 * Checks the rows of buttons that make up the studio pane's editor, then the whole pane drawn
 * without a real window. The row tests pass a note's facts or a bar to a row function and read
 * back labels, enabled and selected flags and command payloads, with no frame drawn. The pane
 * tests draw frames over a session, click controls by label and compare the commands that come
 * back. Both lean on the note ids and bar positions of one small score, so changing that score
 * changes what many expectations mean. Controls are looked up in the last presented frame, so
 * frames have to run first.
 */
#include "studio_test_support.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/check_list.hpp"
#include "ui/workspace/note_inspector.hpp"
#include "ui/workspace/studio_pane.hpp"
#include "ui/workspace/studio_rows.hpp"

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "score_core/model/score.hpp"
#include "score_core/validate/proofread.hpp"
#include "tavrin_engine/domain/drop.hpp"
#include "tavrin_engine/domain/session.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace studio_pane_test {

namespace {

namespace model = score_core::model;
namespace proofread = score_core::validate::proofread;
namespace tk = kestro_core::toolkit;
namespace workspace = tavrin::ui::workspace;
namespace studio = tavrin::ui::studio;
using kestro_core::button::ButtonKind;
using kestro_core::i18n::Catalog;
using kestro_core::theme::Tone;
using studio_test::english;
using tavrin::app::ViewState;
using tavrin::ui::UiCommand;
using tavrin::ui::UiTag;
using tavrin_engine::domain::DocumentSession;
using tavrin_engine::domain::JobKind;
using tavrin_engine::domain::ScoreDocument;

// Takes the staff before the voice, while make_note wants the voice before the staff; the call
// swaps them. Both are small integers, so the compiler would accept a mix-up silently.
model::Event note(uint64_t id, uint32_t start, uint32_t duration, model::Pitch pitch,
                  uint8_t staff = 1, uint16_t voice = 1) {
    return model::Event::make_note(id, start, duration, voice, staff, pitch);
}

// One part: bar "1" 4/4 with a C4, a rest, a dotted-quarter D4 and an F##4; bar "2" 3/4 filled
// with four quarters (too long); bar "3" a plain 3/4 bar; each at one division a quarter,
// except bar 1 at two.
model::Score studio_score(bool two_staves = false) {
    model::Score score;
    model::Part part = model::Part::make("P1", "Piano");
    model::Attributes four =
        two_staves ? model::Attributes::grand_staff() : model::Attributes::defaults();
    // With two divisions a quarter, a 4/4 bar is 8 divisions long. The events below fill it
    // exactly: C4 covers 0 to 2, the rest 2 to 3, D4 3 to 6 and F##4 6 to 8.
    four.divisions = 2;
    model::Measure one = model::Measure::make("1", four);
    // A pitch is step, alter and octave, with steps counted from A as 0. So {2, 0, 4} is C4 and
    // {5, 2, 4} is F double sharp 4.
    one.events.push_back(note(1, 0, 2, {2, 0, 4}));
    one.events.push_back(model::Event::make_rest(2, 2, 1, 1, 1));
    one.events.push_back(note(3, 3, 3, {3, 0, 4}, two_staves ? 2 : 1));
    one.events.push_back(note(4, 6, 2, {5, 2, 4}));
    model::Notations dotted;
    // Three divisions at two a quarter make one and a half quarters, which is what a quarter with
    // one dot lasts.
    dotted.stored_duration = 3;
    dotted.written_type = "quarter";
    dotted.dots = 1;
    // The key is the note's id, 3 for the D4, and not its index in the event list, which is 2.
    one.markings[3] = dotted;
    part.bars.push_back(one);

    // Copied from the first bar's attributes, so the later bars keep the one or two staves that
    // were asked for.
    model::Attributes three = four;
    three.divisions = 1;
    three.beats = 3;
    model::Measure two = model::Measure::make("2", three);
    // The notes start at 0, 1, 2 and 3 and the last ends at 4, one quarter past the end of a 3/4
    // bar. The pane tests expect a single open check for the whole score, so the other bars must
    // stay free of findings.
    for (uint32_t beat = 0; beat < 4; ++beat) {
        two.events.push_back(note(10 + beat, beat, 1, {2, 0, 4}));
    }
    part.bars.push_back(two);
    model::Measure last = model::Measure::make("3", three);
    for (uint32_t beat = 0; beat < 3; ++beat) {
        last.events.push_back(note(20 + beat, beat, 1, {3, 0, 4}));
    }
    part.bars.push_back(last);
    score.parts.push_back(part);
    // Ids 1 to 4, 10 to 13 and 20 to 22 are taken, so 30 lies above every id in use.
    score.next_stable_note_id = 30;
    return score;
}

// Adds the default score to the shared session. The base works out the findings before it moves
// the score into the document, so both describe the same music.
struct Session : studio_test::StudioSession {
    explicit Session(model::Score score = studio_score()) : StudioSession(std::move(score)) {}
};

using studio_test::item;
using studio_test::labels;

// ---- Editor rows ----

TEST(StudioEditorRows, ARestEnablesOnlyWhatARestCanTake) {
    Session s;
    // Id 2 is the rest in the first bar.
    const auto rest = studio::note_facts(*s.session.document, 2);
    ASSERT_TRUE(rest.has_value());
    EXPECT_FALSE(rest->pitched);
    // A rest has no pitch to name, so its heading falls back to the id.
    EXPECT_EQ(studio::note_heading(*rest), "Note #2");
    const Catalog catalog = english();
    for (const auto& entry : studio::pitch_row(*rest, true, catalog)) {
        EXPECT_FALSE(entry.enabled) << entry.label;
        EXPECT_FALSE(entry.selected) << entry.label;
    }
    const auto structure = studio::structure_row(*rest, true, catalog);
    EXPECT_EQ(labels(structure),
              (std::vector<std::string>{"+3rd", "+5th", "Tie", "Note / Rest", "Delete"}));
    // Chords and ties need a pitch, so those buttons are off for a rest, while turning it into a
    // note or deleting it stays possible.
    for (const auto& [label, enabled] :
         std::vector<std::pair<std::string, bool>>{{"+3rd", false},
                                                   {"+5th", false},
                                                   {"Tie", false},
                                                   {"Note / Rest", true},
                                                   {"Delete", true}}) {
        EXPECT_EQ(item(structure, label).enabled, enabled) << label;
    }
    // A rest has a length like a note, so the whole value row stays usable.
    for (const auto& entry : studio::value_row(*rest, true, catalog)) {
        EXPECT_TRUE(entry.enabled) << entry.label;
    }
    const auto voices = studio::voice_staff_row(*rest, true, catalog);
    // With one staff there is nothing to choose between, so the row ends after the voices; the
    // two-staff score below adds the staff group.
    EXPECT_EQ(labels(voices), (std::vector<std::string>{"Voice", "V1", "V2", "V3", "V4"}));
    EXPECT_TRUE(item(voices, "V1").selected);
    EXPECT_TRUE(item(voices, "V4").enabled);

    Session grand(studio_score(true));
    const auto grand_rest = studio::note_facts(*grand.session.document, 2);
    const auto staves = studio::voice_staff_row(*grand_rest, true, catalog);
    EXPECT_EQ(labels(staves),
              (std::vector<std::string>{"Voice", "V1", "V2", "V3", "V4", "Staff", "S1", "S2"}));
    EXPECT_TRUE(item(staves, "S1").selected);
    // A note on staff 2 of the grand staff, and its heading.
    const auto lower = studio::note_facts(*grand.session.document, 3);
    // The heading of a pitched note gives pitch, voice and staff. Id 3 is the note that
    // studio_score moves to staff 2 when asked for two staves.
    EXPECT_EQ(studio::note_heading(*lower), "D4 \u00b7 V1 S2");
    EXPECT_TRUE(item(studio::voice_staff_row(*lower, true, catalog), "S2").selected);
}

TEST(StudioEditorRows, SelectionFollowsTheNoteAndBusyDisablesEverything) {
    Session s;
    const Catalog catalog = english();
    // Id 4 has alter 2, which matches no accidental button. Nothing may be lit, yet each button
    // must still work so the note can be changed.
    const auto double_sharp = studio::note_facts(*s.session.document, 4);
    for (const auto& entry : studio::pitch_row(*double_sharp, true, catalog)) {
        EXPECT_FALSE(entry.selected) << entry.label;
        EXPECT_TRUE(entry.enabled) << entry.label;
    }
    const auto natural = studio::note_facts(*s.session.document, 1);
    EXPECT_TRUE(item(studio::pitch_row(*natural, true, catalog), "\u266e").selected);

    const auto dotted = studio::note_facts(*s.session.document, 3);
    // The D4 lights two buttons at once, because the base value and the dot are shown separately.
    const auto values = studio::value_row(*dotted, true, catalog);
    EXPECT_TRUE(item(values, "1/4").selected);
    EXPECT_TRUE(item(values, "Dot").selected);
    EXPECT_EQ(item(values, "1/8").command, UiCommand::set_note_value(1, 3, 3));
    EXPECT_EQ(item(values, "1/8").command->note_value_type(), "eighth");

    // False as the second argument stands for a busy session. It must win over the note's own
    // facts, since the same row functions enable buttons for a pitched note when it is true.
    for (const auto& row :
         {studio::pitch_row(*natural, false, catalog), studio::value_row(*natural, false, catalog),
          studio::structure_row(*natural, false, catalog)}) {
        for (const auto& entry : row) {
            EXPECT_FALSE(entry.enabled) << entry.label;
        }
    }
}

TEST(StudioEditorRows, BarRowsShowTheBarsSettings) {
    const Catalog catalog = english();
    model::Measure bar = model::Measure::make("7", model::Attributes::defaults());
    // The fields are part, bar position, entry staff and entry voice, then a flag. Position 6
    // counts from zero and so belongs to the bar labelled "7"; staff 3 is deliberately more than
    // the bar has.
    const studio::BarTarget target{0, 6, 3, 2, true};

    // No tempo mark selects no tempo; 119.5 selects 120.
    for (const auto& entry : studio::tempo_row(bar, target)) {
        EXPECT_FALSE(entry.selected);
    }
    // Half a beat below 120, so the row can't find its selected button by exact comparison.
    bar.tempo_mark = 119.5f;
    const auto tempo = studio::tempo_row(bar, target);
    EXPECT_EQ(labels(tempo), (std::vector<std::string>{"60", "84", "108", "120", "144"}));
    EXPECT_TRUE(item(tempo, "120").selected);

    // Both repeats whatever the right style; each barline value.
    struct Case {
        bool start;
        bool end;
        model::BarStyle style;
        std::string label;
    };
    // Repeats take precedence over the bar style: LightHeavy reads as "End :|" when an end repeat
    // is present and as "Final" only without one.
    for (const Case& c : std::vector<Case>{
             {false, false, model::BarStyle::Regular, "Normal"},
             {true, false, model::BarStyle::Regular, "Start |:"},
             {false, true, model::BarStyle::LightHeavy, "End :|"},
             {true, true, model::BarStyle::LightHeavy, "Both :|:"},
             {false, false, model::BarStyle::LightLight, "Double ||"},
             {false, false, model::BarStyle::LightHeavy, "Final"},
         }) {
        model::Measure m = bar;
        m.forward_repeat = c.start;
        // An end repeat is stored as an optional number, so its presence is what marks the repeat.
        m.backward_repeat = c.end ? std::optional<uint8_t>(2) : std::nullopt;
        m.right_bar_style = c.style;
        const auto row = studio::barline_row(m, target, catalog);
        for (const auto& entry : row) {
            // Every button is compared, not only the expected one, so a second lit button fails
            // the test too.
            EXPECT_EQ(entry.selected, entry.label == c.label) << c.label << " / " << entry.label;
        }
    }

    // Key labels and selection.
    bar.attributes.key.fifths = -2;
    // The key is counted in fifths, negative for flats: -2 is two flats, and the "3♭" button
    // carries -3.
    const auto keys = studio::key_row(bar, target);
    EXPECT_EQ(labels(keys), (std::vector<std::string>{"3\u266d", "2\u266d", "1\u266d", "\u266e",
                                                      "1\u266f", "2\u266f", "3\u266f", "4\u266f"}));
    EXPECT_TRUE(item(keys, "2\u266d").selected);
    EXPECT_EQ(item(keys, "3\u266d").command->fifths(), -3);

    // The entry staff past the bar's staves reads as treble G.
    EXPECT_TRUE(item(studio::sign_row(bar, target, catalog), "Treble G").selected);
    const auto meters = studio::meter_row(bar, target);
    EXPECT_TRUE(item(meters, "4/4").selected);
    // The arguments are part 0, bar position 6, then 6 beats of eighths; the two sixes are
    // unrelated.
    EXPECT_EQ(item(meters, "6/8").command, UiCommand::set_meter(0, 6, 6, 8));
}

TEST(StudioEditorRows, EntryClampsBeforeTheRows) {
    // Each case is staff, voice and staff count, then the expected staff and voice. The staff is
    // held to 1 up to the count and the voice to 1 up to 4: staff 0 and voice 9 with two staves
    // become 1 and 4.
    for (const auto& [staff, voice, count, want_staff, want_voice] :
         std::vector<std::tuple<uint8_t, uint16_t, uint8_t, uint8_t, uint16_t>>{
             {3, 0, 1, 1, 1}, {0, 9, 2, 1, 4}, {2, 3, 3, 2, 3}, {5, 4, 3, 3, 4}}) {
        ViewState draft;
        draft.entry_staff = staff;
        draft.entry_voice = voice;
        studio::clamp_entry(draft, count);
        EXPECT_EQ(draft.entry_staff, want_staff);
        EXPECT_EQ(draft.entry_voice, want_voice);
    }
}

TEST(StudioEditorRows, CommandPayloads) {
    const Catalog catalog = english();
    model::Attributes attributes = model::Attributes::grand_staff();
    attributes.key.fifths = 2;
    const model::Measure bar = model::Measure::make("4", attributes);

    // Step entry under the F clef of staff 2 in D major: C and F are sharp, octave 3.
    const studio::BarTarget lower{1, 3, 2, 3, true};
    const auto steps = studio::step_entry_row(bar, lower);
    EXPECT_EQ(labels(steps), (std::vector<std::string>{"C", "D", "E", "F", "G", "A", "B"}));
    // The row starts at C but the bytes count from A, so they run from 2 to 6 and then wrap to 0
    // and 1.
    const std::vector<uint8_t> step_bytes{2, 3, 4, 5, 6, 0, 1};
    // The alters come from the key signature: two sharps raise F and C and leave the other letters
    // alone.
    const std::vector<int8_t> alters{1, 0, 0, 1, 0, 0, 0};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const UiCommand c = *steps[i].command;
        EXPECT_EQ(c.tag, UiTag::InsertNote);
        EXPECT_EQ(c.step(), step_bytes[i]);
        EXPECT_EQ(c.alter(), alters[i]) << steps[i].label;
        EXPECT_EQ(c.octave(), 3);
        EXPECT_EQ(c.staff(), 2);
        EXPECT_EQ(c.note_voice(), 3);
        EXPECT_EQ(c.part(), 1u);
        EXPECT_EQ(c.measure(), 3u);
        EXPECT_EQ(c.note_value_type(), "quarter");
    }
    // The treble staff gives octave 4.
    const studio::BarTarget upper{1, 3, 1, 3, true};
    EXPECT_EQ(studio::step_entry_row(bar, upper)[0].command->octave(), 4);

    // Rests: byte 2 = 7, staff, voice, part, bar and the value.
    const auto inserts = studio::insert_row(lower);
    EXPECT_EQ(labels(inserts), (std::vector<std::string>{"1/2", "1/4", "1/8", "1/16"}));
    const UiCommand rest = *inserts[2].command;
    // Letters use 0 to 6, so 7 in the same field can tell a rest from a note.
    EXPECT_EQ(rest.step(), 7);
    EXPECT_EQ(rest.staff(), 2);
    EXPECT_EQ(rest.note_voice(), 3);
    EXPECT_EQ(rest.part(), 1u);
    EXPECT_EQ(rest.measure(), 3u);
    EXPECT_EQ(rest.note_value_type(), "eighth");

    // The command is copied out because the row is a temporary that ends with this statement.
    const UiCommand tempo = *studio::tempo_row(bar, lower)[1].command;
    EXPECT_EQ(tempo.tag, UiTag::SetTempo);
    EXPECT_EQ(tempo.bpm(), 84);

    const auto signs = studio::sign_row(bar, lower, catalog);
    EXPECT_TRUE(item(signs, "Bass F").selected);
    const std::vector<std::pair<uint8_t, uint8_t>> clefs{{0, 2}, {1, 4}, {2, 3}};
    for (std::size_t i = 0; i < signs.size(); ++i) {
        const UiCommand c = *signs[i].command;
        EXPECT_EQ(std::make_pair(c.clef_sign(), c.clef_line()), clefs[i]);
        EXPECT_EQ(c.octave_change(), 0);
        EXPECT_EQ(c.staff(), 2);
    }
    const auto barlines = studio::barline_row(bar, lower, catalog);
    // The position of a button in the row is also the value its command carries, so reordering the
    // buttons changes what they do.
    for (uint8_t value = 0; value < barlines.size(); ++value) {
        EXPECT_EQ(*barlines[value].command, UiCommand::set_barline(1, 3, value));
    }
    const auto fixes = studio::bar_fix_row(lower, catalog);
    EXPECT_EQ(*fixes[0].command, UiCommand::fix_bar(1, 3));
    EXPECT_EQ(*fixes[1].command, UiCommand::separate_voices(1, 3));

    Session grand(studio_score(true));
    const auto facts = studio::note_facts(*grand.session.document, 1);
    const auto voices = studio::voice_staff_row(*facts, true, catalog);
    EXPECT_EQ(item(voices, "V3").command->note_voice(), 3);
    EXPECT_EQ(item(voices, "S2").command->staff(), 2);
    const auto pitch = studio::pitch_row(*facts, true, catalog);
    EXPECT_EQ(item(pitch, "-1").command->amount(), -1);
    // The semitone and the octave button carry the same amount, so the amount alone doesn't say
    // how far the note moves.
    EXPECT_EQ(item(pitch, "-8va").command->amount(), -1);
    EXPECT_EQ(item(pitch, "\u266d").command->alter(), -1);
}

// ---- The pane in a headless context ----

struct SessionHolder {
    // Kept in a base of its own so that it can be constructed before the harness that refers to
    // it.
    Session s;
};

// Bases are constructed in the order listed, so the session exists by the time PaneHarness stores
// its address. Swapping the two bases would hand the harness a session not yet built, and a copied
// Pane would still point into the original.
struct Pane : SessionHolder, studio_test::PaneHarness {
    explicit Pane(model::Score score = studio_score())
        : SessionHolder{Session(std::move(score))}, PaneHarness(s.session) {}
};

TEST(StudioPane, ModeSwitchPagesAndScrollReset) {
    Pane pane;
    // The modes are 0 for the checks, 1 for the editor and 2 for the pages.
    pane.draft.studio_mode = 2;
    pane.frames();
    // Without a page set the pages mode falls back to the editor, scrolled to the top.
    EXPECT_EQ(pane.draft.studio_mode, 1);
    EXPECT_FALSE(pane.draft.studio_scroll_reset);
    EXPECT_EQ(pane.node("Pages"), nullptr);
    ASSERT_NE(pane.node("Edit"), nullptr);
    EXPECT_EQ(pane.node("Edit")->info.selected, std::optional(true));
    // The title counts the open checks.
    EXPECT_NE(pane.node("Check (1)"), nullptr);

    // An empty page set is enough: its presence, not its content, brings up the "Pages" button.
    pane.s.session.page_set = std::make_unique<tavrin_engine::domain::PageSet>();
    pane.frames();
    ASSERT_NE(pane.node("Pages"), nullptr);
    // Switching modes only changes the draft, so the click returns no command.
    EXPECT_TRUE(pane.click("Pages").empty());
    EXPECT_EQ(pane.draft.studio_mode, 2);
    // The scroll area of the new mode took the reset.
    EXPECT_FALSE(pane.draft.studio_scroll_reset);
    // In the pages mode the filter area is gone.
    EXPECT_EQ(pane.node("Resolved"), nullptr);
}

TEST(StudioPane, EditorPushesCommandsOnlyWhileIdle) {
    Pane pane;
    pane.draft.studio_mode = 1;
    // The score has one staff, so drawing the pane must bring this back to 1.
    pane.draft.entry_staff = 3;
    pane.s.select(1);
    pane.bar = 1;
    pane.frames();
    EXPECT_EQ(pane.draft.entry_staff, 1);
    EXPECT_TRUE(pane.drew("Selected Note"));
    EXPECT_TRUE(pane.drew("Bar 2 Settings"));
    // No runner is set, so the command is returned but not applied, and the next click meets an
    // unchanged score.
    EXPECT_EQ(pane.click("+1"), (std::vector<UiCommand>{UiCommand::shift_semitones(1, 1)}));
    // Bar 2 is already in 3/4, and pressing its current meter still pushes a command.
    EXPECT_EQ(pane.click("3/4"), (std::vector<UiCommand>{UiCommand::set_meter(0, 1, 3, 4)}));

    pane.s.busy(JobKind::Edit);
    // The controls read here come from the last frame, so the pane has to be drawn again before
    // the busy state shows.
    pane.frames();
    EXPECT_FALSE(pane.node("+1")->info.enabled);
    EXPECT_TRUE(pane.click("+1").empty());
    EXPECT_TRUE(pane.click("Auto-fix bar").empty());
    // The switch still works.
    EXPECT_TRUE(pane.click("Check (1)").empty());
    EXPECT_EQ(pane.draft.studio_mode, 0);
}

TEST(StudioPane, NoSelectionShowsTheHintAndABarOutsideThePartHidesTheBarHalf) {
    Pane pane;
    pane.draft.studio_mode = 1;
    // The part has three bars at positions 0 to 2, so 9 lies outside it.
    pane.bar = 9;
    pane.frames();
    EXPECT_TRUE(pane.drew("Selected Note"));
    EXPECT_EQ(pane.node("Auto-fix bar"), nullptr);
    // Position 2 is the last bar. The title counts from one and says "Bar 3", while the command
    // keeps the zero-based 2.
    pane.bar = 2;
    pane.frames();
    EXPECT_TRUE(pane.drew("Bar 3 Settings"));
    EXPECT_EQ(pane.click("Auto-fix bar"), (std::vector<UiCommand>{UiCommand::fix_bar(0, 2)}));
}

} // namespace

} // namespace studio_pane_test

/*
 * Checks the note inspector's button row and the panel that draws it. The tests change a session's
 * selection, clock, job or view draft, build the row again from them, and compare labels, flags
 * and the command each button carries. The first five tests need no interface, because the row is
 * a plain list built from its inputs. The last two run the panel in a test interface: one follows
 * a click through to its command, the other measures the drawn signs.
 */
#include "studio_test_support.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/note_inspector.hpp"

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/fonts/music_font.hpp"
#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "score_core/model/score.hpp"
#include "tavrin_engine/domain/session.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace note_inspector_test {

namespace {

namespace model = score_core::model;
namespace tk = kestro_core::toolkit;
namespace workspace = tavrin::ui::workspace;
namespace studio = tavrin::ui::studio;
using kestro_core::i18n::Catalog;
using tavrin::app::ViewState;
using tavrin::ui::UiCommand;
using tavrin::ui::UiTag;
using tavrin_engine::domain::DocumentSession;
using tavrin_engine::domain::JobKind;
using tavrin_engine::domain::ScoreDocument;

using studio_test::english;

// One part of `bars` 4/4 bars at 16 divisions a quarter, each holding a dotted quarter, a
// double-dotted quarter, a 64th and a rest that fills the bar (ids 1 to 4 in the first bar).
model::Score inspector_score(int bars) {
    model::Score score;
    model::Part part = model::Part::make("P1", "Piano");
    model::Attributes attributes = model::Attributes::defaults();
    attributes.divisions = 16;
    uint64_t id = 1;
    for (int bar = 0; bar < bars; ++bar) {
        model::Measure measure = model::Measure::make(std::to_string(bar + 1), attributes);
        // With 16 divisions a quarter, one dot gives 16 + 8 = 24, two give 16 + 8 + 4 = 28, and a
        // 64th is 1. The onsets follow on as 0, 24, 52 and 53, and the rest takes 64 - 53 = 11, so
        // changing one length means moving what comes after it. The middle number in the braces is
        // the alteration: -1 makes the first note flat, 0 leaves the other two natural.
        measure.events.push_back(model::Event::make_note(id++, 0, 24, 1, 1, {2, -1, 4}));
        measure.events.push_back(model::Event::make_note(id++, 24, 28, 1, 1, {3, 0, 4}));
        measure.events.push_back(model::Event::make_note(id++, 52, 1, 1, 1, {4, 0, 4}));
        measure.events.push_back(model::Event::make_rest(id++, 53, 11, 1, 1));
        part.bars.push_back(measure);
    }
    score.parts.push_back(part);
    // Ids run on across bars, four to a bar: 1 to 4, 5 to 8, 9 to 12. After three bars the next
    // free id is 13.
    score.next_stable_note_id = id;
    return score;
}

// Owns what the row is built from: a session with the score loaded, and the view draft. Tests
// write to both directly and then call row().
struct Inspector {
    DocumentSession session;
    ViewState draft;

    explicit Inspector(int bars = 3) {
        auto built = ScoreDocument::build(inspector_score(bars), "inspector.musicxml", std::nullopt,
                                          tavrin_engine::domain::PlaybackVoice::Piano, 0);
        EXPECT_TRUE(built.has_value());
        session.document = std::make_unique<ScoreDocument>(std::move(*built));
    }
    // Reads the session, its document and the draft as they stand at the call, so a row has to be
    // fetched again after a change. The English catalog lets tests compare labels with literals.
    studio::ButtonRow row() {
        return workspace::note_inspector_row(
            workspace::note_inspector_inputs(session, session.document.get(), draft), english());
    }
};

using studio_test::item;

// Collects every lit label in row order, so a comparison also catches a button that is lit when it
// should not be.
std::vector<std::string> selected(const studio::ButtonRow& row) {
    std::vector<std::string> out;
    for (const auto& entry : row) {
        if (entry.selected) {
            out.push_back(entry.label);
        }
    }
    return out;
}

// Fixes the positions that later tests index. 1/4 and 1/8 appear twice: as values for the selected
// note, and as insert buttons at positions 19 and 20.
TEST(NoteInspector, ControlsInOrder) {
    Inspector inspector;
    std::vector<std::string> labels;
    for (const auto& entry : inspector.row()) {
        labels.push_back(entry.separator ? "|" : entry.label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "1/1",    "1/2", "1/4",    "1/8",    "1/16",        "1/32",
                          "\u00b7", "|",   "\u266d", "\u266e", "\u266f",      "-8va",
                          "+8va",   "|",   "+3rd",   "Tie",    "Note / Rest", "Delete",
                          "|",      "1/4", "1/8",    "|",      "Add bar",     "Remove bar"}));
}

TEST(NoteInspector, WrittenValueSelectsAndSendsItsDots) {
    Inspector inspector;
    inspector.session.document->focus_note = 1; // a dotted quarter, flat
    auto row = inspector.row();
    EXPECT_EQ(selected(row), (std::vector<std::string>{"1/4", "\u00b7", "\u266d"}));
    // The new value keeps the note's dot: the command is for note 1, with one dot, and the 3
    // stands for the eighth, as the name checked next confirms.
    const UiCommand eighth = *item(row, "1/8").command;
    EXPECT_EQ(eighth, UiCommand::set_note_value(1, 1, 3));
    EXPECT_EQ(eighth.note_value_type(), "eighth");
    EXPECT_EQ(item(row, "\u00b7").hover, "Dot");

    inspector.session.document->focus_note = 2; // double-dotted quarter
    row = inspector.row();
    // Both dots carry over to the new value. The row has a single dot button, which is lit for two
    // dots as well as for one.
    EXPECT_EQ(item(row, "1/2").command->dots(), 2);
    EXPECT_TRUE(item(row, "\u00b7").selected);

    inspector.session.document->focus_note = 3; // a 64th: no value button
    row = inspector.row();
    // The value buttons stop at 1/32, so none is lit for a 64th, while its accidental still shows.
    EXPECT_EQ(selected(row), (std::vector<std::string>{"\u266e"}));
}

TEST(NoteInspector, EnablingByIdleSelectionAndRest) {
    Inspector inspector;
    const auto enabled = [](const studio::ButtonRow& row, std::string_view label) {
        return item(row, label).enabled;
    };
    // Nothing selected: the note controls are off and push nothing; insert and bars work.
    auto row = inspector.row();
    for (const auto* label :
         {"1/2", "\u00b7", "\u266d", "+8va", "+3rd", "Tie", "Note / Rest", "Delete"}) {
        EXPECT_FALSE(enabled(row, label)) << label;
        EXPECT_FALSE(item(row, label).command.has_value()) << label;
    }
    EXPECT_TRUE(enabled(row, "Add bar"));
    // The insert 1/4 button, reached by position because the value button at position 2 has the
    // same label.
    EXPECT_TRUE(row[19].enabled);

    // A rest: values, dot, Note / Rest and Delete; no pitch, +3rd or Tie.
    inspector.session.document->focus_note = 4;
    // This rest lasts 11 divisions, which is no plain or dotted value, yet the value buttons must
    // still work on it.
    row = inspector.row();
    for (const auto& [label, on] : std::vector<std::pair<std::string, bool>>{{"1/2", true},
                                                                             {"\u00b7", true},
                                                                             {"\u266d", false},
                                                                             {"-8va", false},
                                                                             {"+3rd", false},
                                                                             {"Tie", false},
                                                                             {"Note / Rest", true},
                                                                             {"Delete", true}}) {
        EXPECT_EQ(enabled(row, label), on) << label;
    }
    EXPECT_EQ(*item(row, "Delete").command, UiCommand::delete_event(4));
    EXPECT_TRUE(item(row, "Delete").icon_only);

    // A selected id the score no longer holds keeps the selection-only controls.
    inspector.session.document->focus_note = 999;
    // The ids end at 12, so 999 matches no event. Note / Rest needs just a selection, while +3rd
    // needs the note itself.
    row = inspector.row();
    EXPECT_TRUE(enabled(row, "Note / Rest"));
    EXPECT_FALSE(enabled(row, "+3rd"));

    // A running job disables everything.
    inspector.session.wait = 2;
    inspector.session.job_kind = JobKind::PagePreview;
    for (const auto& entry : inspector.row()) {
        EXPECT_FALSE(entry.enabled && !entry.separator) << entry.label;
    }
}

TEST(NoteInspector, BarsFollowTheSelectionTheChosenBarAndThePlaybackCursor) {
    Inspector inspector;
    inspector.draft.entry_staff = 1;
    inspector.draft.entry_voice = 2;
    // Nothing chosen: the bar under the playback cursor.
    const auto& spans = inspector.session.document->timeline.bar_spans;
    ASSERT_EQ(spans.size(), 3u);
    // A hundredth of a second past the bar's first tick puts the cursor inside the bar, clear of
    // its boundary with the bar before.
    inspector.session.clock.elapsed_seconds =
        inspector.session.document->seconds_to(spans[2].start_tick) + 0.01;
    auto row = inspector.row();
    // Bars count from zero, so the third bar is 2.
    EXPECT_EQ(*item(row, "Add bar").command, UiCommand::add_bar(0, 2));
    EXPECT_EQ(*row[19].command, UiCommand::insert_note(0, 2, 2, 1, 7, 0, 0, 2));
    EXPECT_EQ(row[19].hover, "Insert in bar");
    EXPECT_EQ(row[20].command->note_value_type(), "eighth");
    inspector.session.clock.elapsed_seconds =
        inspector.session.document->seconds_to(spans[1].start_tick) + 0.01;
    EXPECT_EQ(*item(inspector.row(), "Add bar").command, UiCommand::add_bar(0, 1));

    // A chosen bar of the shown part wins over the cursor; a bar past the part does not.
    inspector.draft.selected_bar = 0;
    EXPECT_EQ(*item(inspector.row(), "Remove bar").command, UiCommand::remove_bar(0, 0));
    inspector.draft.selected_bar = 7;
    // The part has bars 0 to 2, so 7 is passed over and the bar under the cursor, 1, is used
    // again.
    EXPECT_EQ(*item(inspector.row(), "Remove bar").command, UiCommand::remove_bar(0, 1));
    // The selected note's bar wins over both.
    inspector.session.document->focus_note = 9;
    EXPECT_EQ(*item(inspector.row(), "Add bar").command, UiCommand::add_bar(0, 2));
    EXPECT_EQ(workspace::editor_bar(inspector.session, inspector.draft), 2u);
}

TEST(NoteInspector, RemoveBarNeedsAPartWithMoreThanOneBar) {
    Inspector one(1);
    EXPECT_FALSE(item(one.row(), "Remove bar").enabled);
    Inspector three(3);
    EXPECT_TRUE(item(three.row(), "Remove bar").enabled);
    // The score has one part, so part 1 does not exist. There is no bar to remove from it, but Add
    // bar still carries a command that names part 1.
    three.draft.shown_part = 1;
    EXPECT_FALSE(item(three.row(), "Remove bar").enabled);
    EXPECT_EQ(item(three.row(), "Add bar").command->part(), 1u);
}

TEST(NoteInspector, PanelDrawsCompactControlsAndPushesClicks) {
    tk::TestUi ui;
    tavrin::ui::install_text_styles(ui.ctx());
    Inspector inspector;
    inspector.session.document->focus_note = 1;
    std::vector<UiCommand> commands;
    // One pass of the panel. The list is cleared first, so afterwards it holds only what this pass
    // pushed.
    const auto frame = [&] {
        ui.run([&](tk::Ui& root) {
            commands.clear();
            workspace::show_note_inspector_panel(
                root,
                workspace::note_inspector_inputs(inspector.session,
                                                 inspector.session.document.get(), inspector.draft),
                commands);
        });
    };
    for (int i = 0; i < 4; ++i) {
        frame();
    }
    // Finds a button by its accessibility label. The nodes come from drawn passes, so the panel
    // must have run before, and the pointer is used before the next pass.
    const auto node = [&](std::string_view label) -> const tk::AccessNode* {
        for (const tk::AccessNode& n : ui.ctx().accessibility_nodes()) {
            if (n.info.label && *n.info.label == label) {
                return &n;
            }
        }
        return nullptr;
    };
    const tk::AccessNode* sharp = node("\u266f");
    ASSERT_NE(sharp, nullptr);
    // The kit draws its compact buttons inside the inspector.
    EXPECT_FLOAT_EQ(sharp->rect.height(), kestro_core::button::text_metrics(0, false).height);
    // Shows that the height check above can fail: the two settings differ in height.
    EXPECT_NE(kestro_core::button::text_metrics(0, false).height,
              kestro_core::button::text_metrics(0, true).height);
    ui.click(sharp->rect.center());
    std::vector<UiCommand> all;
    // The click may need more than one pass to take effect, so commands are gathered over up to
    // six, ending once no repaint is due. The exact match below also proves that one click pushes
    // a single command.
    for (int i = 0; i < 6; ++i) {
        frame();
        all.insert(all.end(), commands.begin(), commands.end());
        if (!ui.repaint_due()) {
            break;
        }
    }
    EXPECT_EQ(all, (std::vector<UiCommand>{UiCommand::set_alter(1, 1)}));
}

TEST(NoteInspector, AccidentalsDrawTheMusicFontsSignsAsTallAsTheIconsAndNameThemselves) {
    tk::TestUi ui;
    tavrin::ui::install_text_styles(ui.ctx());
    // The signs are looked up below by this font's code points, so it is installed before the
    // first pass.
    kestro_core::fonts::install_music_font(ui.ctx());
    Inspector inspector;
    inspector.session.document->focus_note = 1;
    std::vector<UiCommand> commands;
    for (int i = 0; i < 6; ++i) {
        ui.run([&](tk::Ui& root) {
            workspace::show_note_inspector_panel(
                root,
                workspace::note_inspector_inputs(inspector.session,
                                                 inspector.session.document.get(), inspector.draft),
                commands);
        });
        // Moves the clock on by 1.5 seconds in all, so that timed effects can end before anything
        // is measured.
        ui.advance_time(0.25);
    }
    // The ink of the text drawn exactly as `text`, on screen.
    const auto ink_of = [&](std::string_view text) {
        // Starts from the empty rectangle. If no drawn text matches, it stays empty and the
        // caller's is_positive() check fails.
        tk::Rect ink = tk::Rect::nothing();
        for (const auto& shape : ui.shapes()) {
            const auto* t = std::get_if<tk::TextShape>(&shape.shape);
            if (t == nullptr || t->galley->text != text) {
                continue;
            }
            for (const auto& row : t->galley->rows) {
                for (const auto& glyph : row.glyphs) {
                    if (glyph.visible) {
                        // Glyph rectangles are relative to their text, so the text's position is
                        // added to get screen coordinates.
                        ink = ink.union_with(glyph.rect.translate(t->pos));
                    }
                }
            }
        }
        return ink;
    };
    const tk::Rect digits = ink_of("1/2");
    ASSERT_TRUE(digits.is_positive());
    const float icon = kestro_core::button::text_metrics(0, false).icon_size;
    struct Case {
        const char* label;
        const char* glyph;
        const char* tooltip;
    };
    // The label is the Unicode sign, used to find the button. The glyph is the SMuFL code point
    // that must be drawn in its place.
    const Case cases[] = {{"\u266d", "\uE260", "Flat"},
                          {"\u266e", "\uE261", "Natural"},
                          {"\u266f", "\uE262", "Sharp"}};
    const studio::ButtonRow row = inspector.row();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tooltip);
        EXPECT_EQ(item(row, c.label).hover, c.tooltip);
        const auto buttons = studio_test::nodes(ui, c.label);
        ASSERT_EQ(buttons.size(), 1u);
        const tk::Rect ink = ink_of(c.glyph);
        ASSERT_TRUE(ink.is_positive());
        // Taller than the value buttons' digits, no taller than an icon, centred in its button.
        EXPECT_GT(ink.height(), digits.height());
        EXPECT_LE(ink.height(), icon);
        EXPECT_NEAR(ink.center().x, buttons[0]->rect.center().x, 1.5f);
        EXPECT_NEAR(ink.center().y, buttons[0]->rect.center().y, 1.5f);
        EXPECT_FALSE(studio_test::drew(ui, c.label)); // the text sign is not drawn as well
    }
    // Every language names the three signs in its own words.
    for (const kestro_core::i18n::Language language :
         {kestro_core::i18n::Language::Korean, kestro_core::i18n::Language::German}) {
        const Catalog catalog{tavrin::app::app_english_entries(), tavrin::app::app_translations(),
                              language};
        for (const char* key : {"studio.flat", "studio.natural", "studio.sharp"}) {
            // A key without a translation would fall back to the English text and fail here.
            EXPECT_NE(catalog.text(key), english().text(key)) << key;
        }
    }
}

} // namespace

} // namespace note_inspector_test

/*
 * Drives the tempo control, the voice button, the voice dialog and the go-to-bar palette through a
 * scripted UI, and checks the functions that work out tempo targets and pass labels. Screen holds
 * the UI, session, draft and command list; a test draws, sends input, draws again and then
 * compares the result. Input shows its effect only in frames drawn after it, so the order of
 * events and frames matters throughout. Results leave by different routes: the tempo control
 * writes the draft's target, the voice dialog pushes a command, and the palette returns the chosen
 * bar from its draw call.
 */
#include "engine_test_scores.hpp"
#include "ui/bar_picker.hpp"
#include "ui/main_window.hpp"
#include "ui/voice_dialog.hpp"
#include "ui/workspace/tempo_control.hpp"

#include "kestro_core/i18n/catalog_language.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "score_core/timeline/timeline.hpp"
#include "tavrin_engine/domain/session.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace tempo_voice_test {

namespace {

namespace tk = kestro_core::toolkit;
namespace workspace = tavrin::ui::workspace;
namespace bar_picker = tavrin::ui::bar_picker;
using score_core::timeline::BarSpan;
using tavrin::app::ViewState;
using tavrin::ui::UiCommand;
using tavrin::ui::UiTag;
using tavrin_engine::domain::DocumentSession;
using tavrin_engine::domain::ScoreDocument;
using tk::Key;
using tk::Modifiers;
using tk::Ui;
using tk::Vec2;

// Sets both flags, so a shortcut that looks at either of them counts the key as held.
Modifiers ctrl() {
    Modifiers m;
    m.ctrl = true;
    m.command = true;
    return m;
}

Modifiers shift() {
    Modifiers m;
    m.shift = true;
    return m;
}

// Two bars at `start` BPM; with `second`, the second bar is marked at that tempo and the
// playhead stands at its start.
std::unique_ptr<ScoreDocument> document(float start, std::optional<float> second = {}) {
    auto score = engine_test::small_score(start);
    // Assigned even when `second` is empty, which leaves the second bar without a mark of its own,
    // so the start tempo holds there too.
    score.parts[0].bars[1].tempo_mark = second;
    auto built = ScoreDocument::build(score, "song.musicxml", std::nullopt,
                                      tavrin_engine::domain::PlaybackVoice::Piano, 0);
    EXPECT_TRUE(built.has_value());
    auto doc = std::make_unique<ScoreDocument>(std::move(*built));
    if (second) {
        // Moving the start to the second bar makes its mark the tempo in force, so the control has
        // a written tempo here that differs from the one at the start.
        doc->start_tick = doc->timeline.bar_spans.at(1).start_tick;
    }
    return doc;
}

// Screens drawn on a scripted context in the window's theme, into an area at (100, 100).
struct Screen {
    tk::TestUi ui;
    DocumentSession session;
    ViewState draft;
    std::vector<UiCommand> commands;
    // Cleared by a test to draw the same control in a disabled area.
    bool area_enabled = true;

    void open(std::unique_ptr<ScoreDocument> doc) {
        // The value returned by begin_open is handed straight to install_document, which ties the
        // document to that opening.
        session.install_document(session.begin_open("song.musicxml"), std::move(doc));
        // The session takes its target from the draft, so a test that wants another target sets
        // the draft before calling this.
        session.set_target_bpm(draft.target_bpm);
    }

    void run(const std::function<void(Ui&)>& draw) {
        ui.run([&](Ui& root) {
            // The theme is installed inside the frame, before anything is drawn, so sizes and
            // colours are those of the main window in its dark form.
            kestro_core::theme::install_for_ui(
                tavrin::ui::main_window_theme(kestro_core::theme::Appearance::Dark, std::nullopt),
                root);
            // The rectangle is given by its corners, so the area runs from (100, 100) to (400,
            // 300). field_rect relies on that top edge.
            Ui area = root.new_child(tk::UiBuilder()
                                         .with_id_salt("test-area")
                                         .with_max_rect({{100.0f, 100.0f}, {400.0f, 300.0f}})
                                         .with_disabled(!area_enabled));
            draw(area);
        });
    }
    void tempo() {
        run([&](Ui& area) { workspace::show_tempo_control(area, session, draft, commands); });
    }
    // Frames while one is due.
    void tempo_frames() {
        // Draws one frame in any case, then at most six more; the limit keeps a repaint that is
        // requested forever from hanging the test.
        tempo();
        for (int i = 0; i < 6 && ui.repaint_due(); ++i) {
            tempo();
        }
    }

    const tk::AccessNode* node_where(const std::function<bool(const tk::AccessNode&)>& want) {
        for (const tk::AccessNode& n : ui.ctx().accessibility_nodes()) {
            if (want(n)) {
                return &n;
            }
        }
        return nullptr;
    }
    const tk::AccessNode* labelled(std::string_view label) {
        // An empty optional never equals a value, so nodes without a label are passed over.
        return node_where([&](const tk::AccessNode& n) { return n.info.label == label; });
    }
    const tk::AccessNode* value_node() {
        // Found by widget type, because the text it shows changes with the tempo.
        return node_where(
            [](const tk::AccessNode& n) { return n.info.type == tk::WidgetType::DragValue; });
    }
    std::string shown_value() {
        const tk::AccessNode* n = value_node();
        // A missing node or value gives an empty string, so the caller's comparison fails with a
        // message instead of dereferencing null.
        return n && n->info.current_text_value ? *n->info.current_text_value : "";
    }
    bool drew_text(std::string_view text) {
        for (const auto& shape : ui.shapes()) {
            if (const auto* t = std::get_if<tk::TextShape>(&shape.shape)) {
                if (t->galley->text == text) {
                    return true;
                }
            }
        }
        return false;
    }

    // Clicks the value, selects its text and types `text`.
    void type_into_value(const std::string& text) {
        const tk::AccessNode* n = value_node();
        // ASSERT leaves only this helper; the calling test carries on after the failure.
        ASSERT_NE(n, nullptr);
        ui.click(n->rect.center());
        tempo_frames();
        ui.set_modifiers(ctrl());
        // Selecting everything first makes the typed text replace the old value instead of joining
        // it.
        ui.key_press(Key::A, ctrl());
        tempo_frames();
        // Ctrl is let go before typing, so the characters arrive as plain text. Enter isn't
        // pressed here: each test decides how the edit ends.
        ui.set_modifiers({});
        ui.type_text(text);
        tempo_frames();
    }
    // Works out the whole field from the value in its middle, as the steppers are hit by position:
    // 25 points are added on each side, and the height is 28 from the top of the area. A value
    // from x = 125 to 203 gives a field from 100 to 228.
    tk::Rect field_rect() {
        const tk::AccessNode* n = value_node();
        EXPECT_NE(n, nullptr);
        const tk::Rect v = n ? n->rect : tk::Rect{};
        return {{v.min.x - 25.0f, 100.0f}, {v.max.x + 25.0f, 128.0f}};
    }
    void click_stepper(bool increase, Modifiers held = {}) {
        const tk::Rect f = field_rect();
        // Aims 12 points in from the outer edge, at mid-height. In a field from 100 to 228 that is
        // x = 216 for increase and x = 112 for decrease.
        const Vec2 at =
            increase ? Vec2{f.max.x - 12.0f, f.center().y} : Vec2{f.min.x + 12.0f, f.center().y};
        // The modifiers stay set until the frames after the click are drawn, so the control still
        // sees Shift while it handles the click.
        ui.set_modifiers(held);
        ui.click(at, tk::PointerButton::Primary, held);
        tempo_frames();
        ui.set_modifiers({});
    }
};

TEST(TempoControl, WithoutDocumentIsAQuietDisabledButton) {
    Screen s;
    // An unusual target, so that any write by the control would show up in the check below.
    s.draft.target_bpm = 77;
    s.tempo();
    const tk::AccessNode* button = s.labelled("\u2014 BPM");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->info.enabled);
    EXPECT_GE(button->rect.width(), 120.0f);
    EXPECT_EQ(s.value_node(), nullptr);
    // The click must have no effect, since the button is disabled.
    s.ui.click(button->rect.center());
    s.tempo_frames();
    EXPECT_EQ(s.draft.target_bpm, 77u);
    EXPECT_TRUE(s.commands.empty());
}

TEST(TempoControl, ShowsTheSoundingTempoAndTypingSetsTheTarget) {
    struct Case {
        std::string typed;
        uint32_t target;
    };
    // Written 60 here, 120 at the start, target 120: the range here is 20..120.
    for (const Case& c :
         {Case{"90", 180}, Case{"500", 240}, Case{"abc", 120}, Case{" 45 BPM", 90}}) {
        SCOPED_TRACE(c.typed);
        Screen s;
        s.open(document(120.0f, 60.0f));
        s.tempo_frames();
        // The target equals the start tempo, so the music plays as written and the second bar
        // sounds at 60.
        EXPECT_EQ(s.shown_value(), "60 BPM");
        s.type_into_value(c.typed);
        s.ui.key_press(Key::Enter);
        s.tempo_frames();
        // The typed tempo applies at the playhead and is scaled to the start by 120 / 60. So 90
        // gives 180 and " 45 BPM" gives 90, while 500 is held to 120 here and gives 240; "abc" is
        // no number and leaves 120.
        EXPECT_EQ(s.draft.target_bpm, c.target);
        EXPECT_TRUE(s.commands.empty());
    }
}

TEST(TempoControl, EscapeWhileTypingKeepsTheValue) {
    Screen s;
    s.open(document(120.0f));
    s.tempo_frames();
    EXPECT_EQ(s.shown_value(), "120 BPM");
    s.type_into_value("90");
    // The 90 is typed but not yet taken, so Escape can still drop it.
    s.ui.key_press(Key::Escape);
    s.tempo_frames();
    EXPECT_EQ(s.draft.target_bpm, 120u);
    EXPECT_EQ(s.shown_value(), "120 BPM");
    // Leaving the edit must also give up the keyboard, or later keys would go on to the field.
    EXPECT_FALSE(s.ui.ctx().wants_keyboard_input());
}

TEST(TempoControl, SteppersStepFourOrOneWithShift) {
    Screen s;
    s.open(document(120.0f));
    s.tempo_frames();
    // The steps are relative and don't snap to multiples of four: 120 goes to 124, then by one to
    // 123, then by four to 119.
    s.click_stepper(true);
    EXPECT_EQ(s.draft.target_bpm, 124u);
    s.click_stepper(false, shift());
    EXPECT_EQ(s.draft.target_bpm, 123u);
    s.click_stepper(false);
    EXPECT_EQ(s.draft.target_bpm, 119u);
}

TEST(TempoControl, AStepperAtTheRangeEndWorksOnlyWhileTyping) {
    Screen s;
    // Set before opening, so the session starts at the upper end of the range as well.
    s.draft.target_bpm = 240;
    s.open(document(120.0f));
    s.tempo_frames();
    EXPECT_EQ(s.shown_value(), "240 BPM");
    s.click_stepper(true);
    EXPECT_EQ(s.draft.target_bpm, 240u);
    // While typing the increase stepper is enabled: the typed value is taken, then stepped.
    s.type_into_value("200");
    s.click_stepper(true);
    // No Enter came before the click. The stepper takes the 200 and adds 4; stepping from the old
    // 240 would have left the target at 240.
    EXPECT_EQ(s.draft.target_bpm, 204u);
}

TEST(TempoControl, ADisabledAreaWritesNothingAndTheDraftOnlyInAChangedPass) {
    Screen s;
    // A target outside 40..240 shows as the tempo of 40; untouched, it is never written back.
    s.draft.target_bpm = 39;
    s.open(document(120.0f));
    s.draft.target_bpm = 39;
    // Time moves on between the frames, so a write made only after a delay would be caught too.
    for (int i = 0; i < 3; ++i) {
        s.ui.advance_time(0.5);
        s.tempo_frames();
    }
    EXPECT_EQ(s.draft.target_bpm, 39u);

    s.area_enabled = false;
    s.draft.target_bpm = 120;
    s.tempo_frames();
    const tk::AccessNode* value = s.value_node();
    ASSERT_NE(value, nullptr);
    EXPECT_FALSE(value->info.enabled);
    // Neither the stepper nor the value may react: the target stays at 120 and no text edit
    // begins.
    s.click_stepper(true);
    s.ui.click(value->rect.center());
    s.tempo_frames();
    EXPECT_EQ(s.draft.target_bpm, 120u);
    EXPECT_FALSE(s.ui.ctx().wants_keyboard_input());
}

TEST(TempoControl, DraggingRightRaisesTheValue) {
    Screen s;
    s.open(document(120.0f));
    s.tempo_frames();
    const Vec2 from = s.value_node()->rect.center();
    s.ui.press(from);
    // The press gets a frame of its own before the pointer moves, so the control sees where the
    // drag starts.
    s.tempo();
    // 0.8 BPM per point: 40 points right is 32 BPM, 10 up 8 more.
    for (int i = 1; i <= 4; ++i) {
        // Positions are counted from the starting point, so the pointer moves right by 10 points a
        // frame and ends at 40.
        s.ui.move_pointer(from + Vec2{10.0f * static_cast<float>(i), 0.0f});
        s.tempo();
    }
    // Up is negative y. The drag adds 40 x 0.8 = 32 and 10 x 0.8 = 8, which takes 120 to 160.
    s.ui.move_pointer(from + Vec2{40.0f, -10.0f});
    s.tempo();
    s.ui.release(from + Vec2{40.0f, -10.0f});
    s.tempo_frames();
    EXPECT_EQ(s.draft.target_bpm, 160u);
    // A drag must not end as a click, which would open the value for typing.
    EXPECT_FALSE(s.ui.ctx().wants_keyboard_input());
}

TEST(TempoControl, SizeAndFocusRing) {
    using workspace::TempoFieldSize;
    // The width follows the space on offer within limits: 50 is raised to 84, 100 is kept and 500
    // is cut to 128. The flag picks the height, 28 when true and 24 when false.
    EXPECT_EQ(workspace::tempo_field_size(50.0f, false), (TempoFieldSize{84.0f, 24.0f}));
    EXPECT_EQ(workspace::tempo_field_size(100.0f, false), (TempoFieldSize{100.0f, 24.0f}));
    EXPECT_EQ(workspace::tempo_field_size(500.0f, true), (TempoFieldSize{128.0f, 28.0f}));

    Screen s;
    s.open(document(120.0f));
    s.tempo_frames();
    // Finds the focus ring among the drawn rectangles by its look, a stroke of 3 with corners of
    // 7. A change to either in the control's style makes the ring invisible to this test.
    const auto ring = [&]() -> std::optional<tk::Color32> {
        for (const auto& shape : s.ui.shapes()) {
            if (const auto* r = std::get_if<tk::RectShape>(&shape.shape)) {
                if (r->stroke.width == 3.0f && r->rounding == tk::CornerRadius::same(7)) {
                    return r->stroke.color;
                }
            }
        }
        return std::nullopt;
    };
    EXPECT_FALSE(ring().has_value());
    s.ui.click(s.value_node()->rect.center());
    s.tempo_frames();
    // Time moves in two steps with a frame after each, which lets an animated ring settle before
    // its colour is read.
    s.ui.advance_time(0.07);
    s.tempo();
    s.ui.advance_time(0.2);
    s.tempo();
    ASSERT_TRUE(ring().has_value());
    // An alpha of 38 out of 255 is about 15 percent.
    EXPECT_EQ(ring()->to_unmultiplied()[3], 38);
}

TEST(TempoNumbers, TargetForTempo) {
    // The arguments are the start tempo, the tempo wanted at the playhead and the tempo written
    // there. The result is start x wanted / written, here 120 x 90 / 60 = 180, held to 40..240.
    EXPECT_EQ(workspace::target_for_tempo(120.0f, 90, 60.0f), 180u);
    EXPECT_EQ(workspace::target_for_tempo(120.0f, 61, 120.0f), 61u);
    // The limits apply to the result and not to the wanted tempo: 1 is fine here because 100 x 1 /
    // 1 is 100.
    EXPECT_EQ(workspace::target_for_tempo(100.0f, 1, 1.0f), 100u);
    EXPECT_EQ(workspace::target_for_tempo(120.0f, 10, 120.0f), 40u);
    EXPECT_EQ(workspace::target_for_tempo(120.0f, 500, 120.0f), 240u);
    // A negative start gives -180, which ends at the lower limit and never wraps around in the
    // unsigned result.
    EXPECT_EQ(workspace::target_for_tempo(-120.0f, 90, 60.0f), 40u);
    // 72 x 101 / 144 = 50.5 rounds away from zero.
    EXPECT_EQ(workspace::target_for_tempo(72.0f, 101, 144.0f), 51u);
}

// ---- The voice button and the voice dialog ----

TEST(VoiceButton, ShowsTheVoiceAndOpensTheDialog) {
    Screen s;
    // No voice has this number, and the button is expected to show "Piano" for it.
    s.draft.voice = 9;
    s.run([&](Ui& area) { workspace::show_voice_button(area, s.draft); });
    const tk::AccessNode* piano = s.labelled("Piano");
    ASSERT_NE(piano, nullptr);
    EXPECT_GE(piano->rect.width(), 128.0f);
    EXPECT_FALSE(piano->info.selected.value_or(false));
    // The second round clicks while the dialog flag is already set. The flag must stay true, so
    // the button opens the dialog and never toggles it.
    for (int i = 0; i < 2; ++i) {
        s.ui.move_pointer(piano->rect.center());
        s.run([&](Ui& area) { workspace::show_voice_button(area, s.draft); });
        s.ui.click(piano->rect.center());
        for (int f = 0; f < 3; ++f) {
            s.run([&](Ui& area) { workspace::show_voice_button(area, s.draft); });
        }
        EXPECT_TRUE(s.draft.voice_dialog_open);
        // The button lights up from the draft's flag, so one more frame is drawn after the flag is
        // known to be set.
        s.run([&](Ui& area) { workspace::show_voice_button(area, s.draft); });
        EXPECT_EQ(s.labelled("Piano")->info.selected, true);
    }
    EXPECT_TRUE(s.commands.empty());
}

// Draws the dialog on top of Screen. It is given the context and not the test area, so it isn't
// bound to the area's rectangle.
struct Dialog : Screen {
    void frame() {
        run([&](Ui& area) { tavrin::ui::show_voice_dialog(area.ctx(), draft, commands); });
    }
    void frames() {
        frame();
        for (int i = 0; i < 6 && ui.repaint_due(); ++i) {
            frame();
        }
    }
    // An absent row gives nullopt, so comparing the result with false also demands that the row
    // was drawn.
    std::optional<bool> selected(std::string_view name) {
        const tk::AccessNode* n = labelled(name);
        return n ? std::optional(n->info.selected.value_or(false)) : std::nullopt;
    }
};

TEST(VoiceDialog, RowsShowTheCurrentVoice) {
    Dialog d;
    d.draft.voice_dialog_open = true;
    // Number 4 is "Flute"; a later test shows that 5 is "Synth".
    d.draft.voice = 4;
    d.frames();
    for (std::string_view name : {"Piano", "Soft piano", "Guitar", "Plucked string", "Synth"}) {
        EXPECT_EQ(d.selected(name), false) << name;
    }
    EXPECT_EQ(d.selected("Flute"), true);
    // A number without a row lights neither "Flute" nor "Piano", although the voice button falls
    // back to the name "Piano" for an unknown number.
    d.draft.voice = 7;
    d.frames();
    EXPECT_EQ(d.selected("Flute"), false);
    EXPECT_EQ(d.selected("Piano"), false);
}

TEST(VoiceDialog, ChoosingAVoicePushesSetVoiceAndCloses) {
    // With 5 the voice clicked is already the current one, and the dialog must still push the
    // command and close.
    for (uint64_t current : {0u, 5u}) {
        Dialog d;
        d.draft.voice_dialog_open = true;
        d.draft.voice = current;
        d.frames();
        const tk::AccessNode* synth = d.labelled("Synth");
        ASSERT_NE(synth, nullptr);
        d.ui.move_pointer(synth->rect.center());
        d.frames();
        // Emptied just before the click, so the comparison below covers only what the click
        // caused.
        d.commands.clear();
        d.ui.click(synth->rect.center());
        d.frames();
        EXPECT_EQ(d.commands, std::vector<UiCommand>{UiCommand::set_voice(5)});
        EXPECT_FALSE(d.draft.voice_dialog_open);
        EXPECT_EQ(d.labelled("Synth"), nullptr);
    }
}

TEST(VoiceDialog, EscapeAndTheBackdropCloseWithoutACommand) {
    for (bool escape : {true, false}) {
        Dialog d;
        d.draft.voice_dialog_open = true;
        d.draft.voice = 2;
        d.frames();
        if (escape) {
            d.ui.key_press(Key::Escape);
        } else {
            // A point near the window's corner, well away from the dialog, so the click lands on
            // the backdrop.
            d.ui.click({5.0f, 5.0f});
        }
        d.frames();
        EXPECT_FALSE(d.draft.voice_dialog_open) << escape;
        EXPECT_TRUE(d.commands.empty());
        EXPECT_EQ(d.draft.voice, 2u);
    }
}

TEST(VoiceDialog, HintsCloseLabelAndFadeIn) {
    Dialog d;
    // Reads how visible the "Synth" row is. The fade may sit in the shape's opacity or, when the
    // text has an override colour, in that colour's alpha, so both are looked at and brought to
    // 0..1.
    const auto row_opacity = [&]() -> std::optional<float> {
        for (const auto& shape : d.ui.shapes()) {
            if (const auto* t = std::get_if<tk::TextShape>(&shape.shape)) {
                if (t->galley->text == "Synth") {
                    return t->override_color.is_transparent()
                               ? t->opacity
                               : static_cast<float>(t->override_color.a) / 255.0f;
                }
            }
        }
        return std::nullopt;
    };
    // The rows fade in under "rows" over 0.2 s.
    d.frames();
    // Opened only after a frame with the dialog closed, so the fade starts from the closed state.
    d.draft.voice_dialog_open = true;
    d.frames();
    // A quarter of the way through the fade. Only the range between 0 and 1 is checked, so the
    // test doesn't depend on the shape of the curve.
    d.ui.advance_time(0.05);
    d.frame();
    ASSERT_TRUE(row_opacity().has_value());
    EXPECT_GT(*row_opacity(), 0.0f);
    EXPECT_LT(*row_opacity(), 1.0f);
    d.ui.advance_time(0.5);
    d.frames();
    ASSERT_TRUE(row_opacity().has_value());
    EXPECT_FLOAT_EQ(*row_opacity(), 1.0f);

    const tk::AccessNode* guitar = d.labelled("Guitar");
    ASSERT_NE(guitar, nullptr);
    d.ui.move_pointer(guitar->rect.center());
    d.frames();
    // The pointer rests on the row for a second, which leaves time for a hover delay before the
    // hint is looked for.
    d.ui.advance_time(1.0);
    d.frames();
    EXPECT_TRUE(d.drew_text("Warm nylon acoustic pluck"));

    // The close button's label is "Close" in every language.
    kestro_core::i18n::set_active_language(d.ui.ctx(), kestro_core::i18n::Language::German);
    d.frames();
    EXPECT_NE(d.labelled("Close"), nullptr);
    // The English name being gone shows that the language really changed; without this, finding
    // "Close" would prove nothing.
    EXPECT_EQ(d.labelled("Guitar"), nullptr);
}

// ---- The go-to-bar palette ----

std::vector<BarSpan> passes(std::initializer_list<std::string_view> numbers) {
    // Builds the played bars in order. The position is the list's size before the push, so it
    // counts 0, 1, 2 even when the same bar number comes again.
    std::vector<BarSpan> out;
    for (std::string_view number : numbers) {
        BarSpan span;
        span.number_text = std::string(number);
        span.bar_position = out.size();
        out.push_back(span);
    }
    return out;
}

TEST(BarPicker, PassLabels) {
    const kestro_core::i18n::Catalog kit{
        kestro_core::i18n::kit_english_entries(), {}, kestro_core::i18n::Language::English};
    using Labels = std::vector<std::optional<std::string>>;
    // A number that occurs once gets no label, and repeated ones are numbered in playing order
    // even when other bars lie between them: 7, 8, 7, 7 gives passes 1, 2 and 3 of 3 for the
    // sevens. Spaces don't count, so " 5" and "5 " are two passes of one bar.
    struct Case {
        std::vector<BarSpan> bars;
        Labels labels;
    };
    const Case cases[] = {
        {passes({"1", "2", "3"}), Labels(3)},
        {passes({"4", "5", "5", "6"}),
         Labels{std::nullopt, "Pass 1 of 2", "Pass 2 of 2", std::nullopt}},
        {passes({" 5", "5 ", "6"}), Labels{"Pass 1 of 2", "Pass 2 of 2", std::nullopt}},
        {passes({"7", "8", "7", "7"}),
         Labels{"Pass 1 of 3", std::nullopt, "Pass 2 of 3", "Pass 3 of 3"}},
    };
    for (const Case& c : cases) {
        // The counts come first because "of 3" must already be known when the first pass is
        // labelled.
        const auto labels = bar_picker::pass_labels(c.bars, bar_picker::count_numbers(c.bars), kit);
        EXPECT_EQ(labels, c.labels);
        const auto rows = bar_picker::collect_rows(c.bars, labels);
        ASSERT_EQ(rows.size(), c.bars.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].label, bar_picker::trimmed_number(c.bars[i].number_text));
            EXPECT_EQ(rows[i].secondary, c.labels[i]);
            EXPECT_TRUE(rows[i].selectable);
        }
    }
    // An empty label list is accepted for three bars, and the numbers are still trimmed.
    const auto rows = bar_picker::collect_rows(cases[2].bars, {});
    EXPECT_EQ(rows[0].label, "5");
    EXPECT_EQ(rows[1].label, "5");
}

struct Palette : Screen {
    // Holds the typed text while the palette is open; the palette empties the optional to close
    // itself.
    std::optional<std::string> query = std::string{};
    // The index is what gets chosen, not the number: the two passes of bar 5 are 4 and 5, and bar
    // 12 is 6.
    std::vector<BarSpan> bars = passes({"1", "2", "3", "4", "5", "5", "12"});
    std::optional<uint64_t> playing;
    // Gets an entry for each draw, most of them empty, so a choice reported twice would be
    // noticed.
    std::vector<std::optional<uint64_t>> chosen;

    void frames() {
        // Stops as soon as no repaint is due, and after eight frames at the latest.
        for (int i = 0; i < 8; ++i) {
            run([&](Ui& area) {
                chosen.push_back(tavrin::ui::show_go_to_bar_palette(area.ctx(), "tavrin-bar-picker",
                                                                    query, bars, playing));
            });
            if (!ui.repaint_due()) {
                break;
            }
        }
    }
    std::vector<uint64_t> choices() const {
        std::vector<uint64_t> out;
        for (const auto& c : chosen) {
            if (c) {
                out.push_back(*c);
            }
        }
        return out;
    }
};

TEST(GoToBarPalette, StartsOnThePlayingPassAndChoosesWithEnter) {
    for (std::optional<uint64_t> playing :
         {std::optional<uint64_t>(3), std::optional<uint64_t>()}) {
        Palette p;
        p.playing = playing;
        p.frames();
        EXPECT_TRUE(p.drew_text("7 results"));
        p.ui.key_press(Key::Enter);
        p.frames();
        // Enter alone takes the row that was highlighted at the start, which is the playing pass
        // or, with nothing playing, the first row. Exactly one choice may be reported over all
        // frames.
        EXPECT_EQ(p.choices(), std::vector<uint64_t>{playing.value_or(0)});
        EXPECT_FALSE(p.query.has_value());
    }
}

TEST(GoToBarPalette, TypedNumberFiltersAndChooses) {
    Palette p;
    p.frames();
    p.ui.type_text("5");
    p.frames();
    // Only the two passes of bar 5 match the typed number.
    EXPECT_TRUE(p.drew_text("2 results"));
    EXPECT_TRUE(p.drew_text("Pass 2 of 2"));
    // Added to what is there, so the query becomes "50", which no bar has.
    p.ui.type_text("0");
    p.frames();
    EXPECT_TRUE(p.drew_text("No bar with that number"));
    // Two rounds, one for each typed character. The key is released in between so that the second
    // press counts as a new one.
    for (int i = 0; i < 2; ++i) {
        p.ui.key_press(Key::Backspace);
        p.frames();
        p.ui.key_release(Key::Backspace);
        p.frames();
    }
    p.ui.type_text("12");
    p.frames();
    // Also shows that the deletions worked, since anything left over would stand before the 12.
    EXPECT_EQ(p.query, "12");
    EXPECT_TRUE(p.drew_text("1 result"));
    p.ui.key_press(Key::Enter);
    p.frames();
    // Position 6 in the list, where the bar numbered 12 stands.
    EXPECT_EQ(p.choices(), std::vector<uint64_t>{6});
    EXPECT_FALSE(p.query.has_value());
}

TEST(GoToBarPalette, EscapeClosesWithoutAChoice) {
    Palette p;
    // A pass is highlighted from the start, so the Enter pressed after closing would have
    // something to choose if the palette still listened.
    p.playing = 2;
    p.frames();
    p.ui.key_press(Key::Escape);
    p.frames();
    EXPECT_TRUE(p.choices().empty());
    EXPECT_FALSE(p.query.has_value());
    // Closed, it draws nothing and chooses nothing.
    p.ui.key_press(Key::Enter);
    p.frames();
    EXPECT_TRUE(p.choices().empty());
    EXPECT_FALSE(p.drew_text("7 results"));
}

} // namespace

} // namespace tempo_voice_test

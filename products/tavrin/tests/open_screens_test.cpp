/*
 * Draws the main window, its dialogs and the screens seen before a score is open on a scripted
 * toolkit context, then checks the shapes, control labels and commands that come out. Window owns
 * an App and plays the part of its frame loop: the view is copied into a draft, drawn, and written
 * back once a pass is kept, while commands are handed to the test and not carried out. Tests
 * therefore change the session or view by hand, run frames, and only then look up a control.
 * DialogHarness does the same for a single dialog with nothing but an open flag. Sizing, wording
 * and drop rules are also checked by calling their functions directly.
 */
#include "app/app.hpp"
#include "app/catalog.hpp"
#include "app/opening.hpp"
#include "app_test_support.hpp"
#include "engine_test_scores.hpp"
#include "ui/dialog_frame.hpp"
#include "ui/main_window.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/drop_overlay.hpp"
#include "ui/workspace/open_screens.hpp"
#include "ui/workspace/start_screen.hpp"

#include "kestro_core/animation/transition.hpp"
#include "kestro_core/components/modal/modal.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <variant>

namespace open_screens_test {

namespace {

using namespace tavrin::app;
using kestro_core::icons::Icon;
using kestro_core::theme::Tone;
using kestro_core::toolkit::AccessNode;
using kestro_core::toolkit::CircleShape;
using kestro_core::toolkit::Context;
using kestro_core::toolkit::DroppedFile;
using kestro_core::toolkit::Id;
using kestro_core::toolkit::Key;
using kestro_core::toolkit::LineSegmentShape;
using kestro_core::toolkit::Modifiers;
using kestro_core::toolkit::Rect;
using kestro_core::toolkit::RectShape;
using kestro_core::toolkit::TestUi;
using kestro_core::toolkit::TestUiOptions;
using kestro_core::toolkit::TextShape;
using kestro_core::toolkit::Ui;
using kestro_core::toolkit::Vec2;
using tavrin::ui::AppDialog;
using tavrin::ui::Commands;
using tavrin::ui::UiTag;
using tavrin_engine::domain::OpenFailure;
using tavrin_engine::domain::PageSet;
using tavrin_engine::domain::ReadProgress;
using tavrin_engine::domain::ScoreDocument;
namespace workspace = tavrin::ui::workspace;
namespace modal = kestro_core::components::modal;

// Reduces commands to their tags, keeping order and repeats, so that comparing with a one-element
// vector also proves that nothing else was pushed.
std::vector<UiTag> tags(const Commands& commands) {
    std::vector<UiTag> out;
    for (const auto& c : commands) {
        out.push_back(c.tag);
    }
    return out;
}

TestUiOptions sized(Vec2 size) {
    TestUiOptions options;
    options.screen_size = size;
    return options;
}

// Gives the first node whose label matches exactly, or null. The tests read the pointer before
// they run another frame, since the nodes describe the last one drawn.
const AccessNode* find_node(TestUi& ui, std::string_view label) {
    for (const AccessNode& n : ui.ctx().accessibility_nodes()) {
        if (n.info.label && *n.info.label == label) {
            return &n;
        }
    }
    return nullptr;
}

// Matches the whole text of one shape, not a part of it, so a caption joined to other words in the
// same galley is not found.
bool drew_text(TestUi& ui, std::string_view text) {
    for (const auto& shape : ui.shapes()) {
        if (const auto* t = std::get_if<TextShape>(&shape.shape)) {
            if (t->galley->text == text) {
                return true;
            }
        }
    }
    return false;
}

// The real window over an `App` on a scripted context.
struct Window {
    // The order of these members matters: the app is created from the place's options and the
    // context, so both must exist first, and on destruction the app goes before them.
    app_test::TestPlace place;
    TestUi ui;
    std::unique_ptr<App> app;
    // Passed to the window as they stand. Unless a test fills them from the app, they hold just
    // what the constructor and the test set by hand.
    FrameDrawInputs inputs;
    // Replaced in every frame, so it tells about the latest frame only; a test that wants the
    // opening frame's reasons must read it before running more.
    std::vector<std::string> first_pass_discards;

    explicit Window(Vec2 size = {1200.0f, 800.0f}) : ui(sized(size)) {
        auto created = App::create(ui.ctx(), std::nullopt, place.options());
        EXPECT_TRUE(created.has_value());
        app = std::move(*created);
        tavrin::ui::install_text_styles(ui.ctx());
        // Stands in for a working sound output, as no frame inputs are computed from the app here.
        inputs.audio = AudioState::Running;
    }

    // Runs one logical frame, which may take several passes over the same closure. The commands
    // are assigned and not appended, so those of a discarded pass are dropped and only the last
    // pass counts.
    Commands frame() {
        Commands out;
        ui.run([&](Ui& root) {
            LogicalFrame f;
            // Each pass starts again from the committed view, so what a discarded pass wrote into
            // its draft cannot reach the next one.
            f.draft = app->view;
            out = tavrin::ui::show_main_window(root, *app, inputs, f);
            // The reasons are taken in the first pass, where a dialog that has to be measured asks
            // for a second one.
            if (root.ctx().pass_index() == 0) {
                first_pass_discards = root.ctx().discard_reasons();
            }
            // The draft becomes the app's view only when the pass stands. Without this check a
            // click handled in a discarded pass could change the view twice.
            if (!root.ctx().will_discard()) {
                app->view = *f.draft;
            }
        });
        return out;
    }

    // Draws once, then up to six more times while a repaint is due, and joins the commands of all
    // those frames. The cap ends the loop when an animation keeps asking for repaints.
    Commands frames() {
        Commands all = frame();
        for (int i = 0; i < 6 && ui.repaint_due(); ++i) {
            const Commands more = frame();
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }

    const AccessNode* node(std::string_view label) { return find_node(ui, label); }

    // The lowest control with `label` (a footer button below a header's with the same label).
    const AccessNode* lowest(std::string_view label) {
        const AccessNode* found = nullptr;
        for (const AccessNode& n : ui.ctx().accessibility_nodes()) {
            // Strictly greater, so of two controls at the same height the first one listed is
            // kept.
            if (n.info.label && *n.info.label == label &&
                (found == nullptr || n.rect.min.y > found->rect.min.y)) {
                found = &n;
            }
        }
        return found;
    }

    // Clicks where the control stood in the last drawn frame, so at least one frame must have run.
    // The returned commands are those of the frames that handle the click.
    Commands click(std::string_view label) {
        const AccessNode* n = lowest(label);
        EXPECT_NE(n, nullptr) << label;
        // EXPECT_NE records the failure but does not stop the test, so the null pointer has to be
        // turned away here.
        if (n == nullptr) {
            return {};
        }
        ui.click(n->rect.center());
        return frames();
    }

    // The label is shared by the dialog's close button and its footer button, and finding either
    // one is enough.
    bool startup_shown() { return node("Start empty") != nullptr; }
};

// ---- Dialog frame ----

TEST(DialogFrame, EachDialogPassesItsRow) {
    TestUi ui;
    // One expected line of the dialog table. No subtitle means that the spec must have none
    // either, and tall means that the height is limited by the window's.
    struct Row {
        AppDialog dialog;
        std::string_view id;
        std::string_view title;
        std::optional<std::string_view> subtitle;
        std::string_view close;
        float width;
        Icon icon;
        Tone tone;
        bool backdrop;
        bool measure;
        bool tall;
    };
    const kestro_core::i18n::Catalog app = app_catalog(ui.ctx());
    const Row rows[] = {
        {AppDialog::Settings, "tavrin-settings", "Settings", "Tavrin opens this way next time.",
         "Close", 464.0f, Icon::Gear, Tone::Accent, false, false, true},
        {AppDialog::About, "tavrin-about", "Tavrin", app.text("about.tagline"), "Close", 430.0f,
         Icon::InfoCircle, Tone::Neutral, true, false, false},
        {AppDialog::Notices, "tavrin_notices", app.text("about.licences"),
         app.text("about.licence_hint"), "Close", 640.0f, Icon::InfoCircle, Tone::Neutral, true,
         false, true},
        {AppDialog::Startup, "tavrin-startup", "Open a score",
         "MusicXML \u00b7 PDF / PNG / JPG / JPEG", "Start empty", 480.0f, Icon::MusicNotes,
         Tone::Accent, true, true, false},
        {AppDialog::Voice, "tavrin-sound", app.text("voice.title"), app.text("voice.help"), "Close",
         420.0f, Icon::Waveform, Tone::Accent, true, false, false},
        {AppDialog::Unsaved, "tavrin-unsaved", "Unsaved corrections", std::nullopt, "Keep editing",
         530.0f, Icon::WarningTriangle, Tone::Warning, false, false, false},
    };
    // A dialog added to APP_DIALOGS without a row here stops the test, so none goes unchecked.
    ASSERT_EQ(std::size(rows), tavrin::ui::APP_DIALOGS.size());
    for (const Row& row : rows) {
        // The window height of 1000 is what gives the tall dialogs their limit of 952, which is 48
        // less. The last argument says that the preferences were saved, which the settings'
        // subtitle depends on.
        const modal::ModalSpec spec =
            tavrin::ui::app_dialog_spec(ui.ctx(), row.dialog, 1000.0f, true);
        SCOPED_TRACE(row.id);
        EXPECT_EQ(spec.id, Id::root(row.id));
        EXPECT_EQ(spec.title, row.title);
        EXPECT_EQ(spec.subtitle,
                  row.subtitle ? std::optional<std::string>(*row.subtitle) : std::nullopt);
        EXPECT_EQ(spec.close_label, row.close);
        EXPECT_EQ(spec.width, row.width);
        EXPECT_EQ(spec.icon, row.icon);
        EXPECT_EQ(spec.tone, row.tone);
        EXPECT_TRUE(spec.close_button);
        EXPECT_TRUE(spec.close_on_escape);
        EXPECT_EQ(spec.close_on_backdrop, row.backdrop);
        EXPECT_EQ(spec.area_flag, row.measure);
        EXPECT_EQ(spec.max_height, row.tall ? std::optional<float>(952.0f) : std::nullopt);
    }
    // The settings' subtitle only once the preferences were saved.
    EXPECT_FALSE(
        tavrin::ui::app_dialog_spec(ui.ctx(), AppDialog::Settings, 1000.0f, false).subtitle);
}

TEST(DialogFrame, TallDialogsKeepAtLeast140) {
    // 180 less the same 48 would be 132, so the floor of 140 applies. A height that is not finite
    // gives no limit at all, not a huge or broken one.
    EXPECT_EQ(tavrin::ui::tall_dialog_max_height(180.0f), 140.0f);
    EXPECT_EQ(tavrin::ui::tall_dialog_max_height(1000.0f), 952.0f);
    EXPECT_EQ(tavrin::ui::tall_dialog_max_height(std::numeric_limits<float>::quiet_NaN()),
              std::nullopt);
    EXPECT_EQ(tavrin::ui::tall_dialog_max_height(std::numeric_limits<float>::infinity()),
              std::nullopt);
}

// One dialog of the table drawn through the helper each frame.
struct DialogHarness {
    TestUi ui;
    AppDialog dialog;
    // Handed to the dialog helper, which clears it when the dialog closes. A test sets it to open
    // or close the dialog without any input.
    bool open = true;
    // The animation factor given to the body at each call, oldest first. Frames in which the body
    // is not drawn add nothing.
    std::vector<float> factors;
    bool footer_dismisses = false;

    DialogHarness(AppDialog d, Vec2 size) : ui(sized(size)), dialog(d) {}

    void frame() {
        ui.run([&](Ui& root) {
            // The spec is built again in each pass from the current screen height, so the harness
            // holds no copy of it that could go stale.
            const modal::ModalSpec spec =
                tavrin::ui::app_dialog_spec(root.ctx(), dialog, root.ctx().screen_rect().height());
            tavrin::ui::DialogPass pass;
            pass.animation_key = "body";
            pass.body = [&](Ui& body, float factor) {
                factors.push_back(factor);
                // A fixed size gives the card some content to lay out, whichever dialog is being
                // shown.
                body.allocate_exact_size({100.0f, 40.0f}, {});
            };
            tavrin::ui::show_app_dialog(root.ctx(), spec, open, pass);
        });
    }
    // Finds the card by the id derived from the dialog's own. Only the id is used, so the height
    // of 0 passed for the spec has no effect. Empty while the context knows no such area.
    std::optional<Rect> card() {
        return ui.ctx().area_rect(
            tavrin::ui::app_dialog_spec(ui.ctx(), dialog, 0.0f).id.with("dialog"));
    }
};

TEST(DialogFrame, NarrowWindowsMakeDialogsAreaWide) {
    // About asks for a width of 430, far more than this window's 170, so the card has to fall back
    // to the width of the dialog area.
    DialogHarness h(AppDialog::About, {170.0f, 400.0f});
    h.frame();
    h.frame();
    const Rect area = modal::dialog_area(h.ui.ctx());
    ASSERT_TRUE(h.card());
    EXPECT_NEAR(h.card()->width(), area.width(), 0.5f);
    // The body gets the card's width less 36 but at least 40: an area 60 wide would leave 24, and
    // the body would still be given 40.
    EXPECT_EQ(modal::card_metrics(area, 430.0f, std::nullopt).body_width,
              std::max(area.width() - 36.0f, 40.0f));
}

TEST(DialogFrame, BackdropAndEscapeCloseOnlyWhereAllowed) {
    // A press inside About released on its backdrop keeps it open; a backdrop click closes.
    DialogHarness about(AppDialog::About, {800.0f, 600.0f});
    about.frame();
    about.frame();
    const Rect card = *about.card();
    // The press starts on the card and ends outside it, as when a text selection is dragged too
    // far. Closing needs both halves of the click on the backdrop.
    about.ui.press(card.center());
    about.frame();
    about.ui.release({10.0f, 10.0f});
    about.frame();
    EXPECT_TRUE(about.open);
    about.ui.click({10.0f, 10.0f});
    about.frame();
    about.frame();
    EXPECT_FALSE(about.open);

    // The settings stay on a backdrop click and close on Escape.
    DialogHarness settings(AppDialog::Settings, {800.0f, 600.0f});
    settings.frame();
    settings.ui.click({10.0f, 10.0f});
    settings.frame();
    settings.frame();
    EXPECT_TRUE(settings.open);
    // Escape goes to the same dialog that has just ignored the backdrop, which shows that the two
    // ways of closing are switched separately.
    settings.ui.key_press(Key::Escape);
    settings.frame();
    EXPECT_FALSE(settings.open);
}

TEST(DialogFrame, ReopeningFadesFromTheCurrentValue) {
    DialogHarness h(AppDialog::Settings, {800.0f, 600.0f});
    h.frame();
    // A full second lets the opening fade finish, so the closing below starts from exactly 1.
    h.ui.advance_time(1.0);
    h.frame();
    EXPECT_FLOAT_EQ(h.factors.back(), 1.0f);
    h.open = false;
    h.frame();
    h.ui.advance_time(0.05);
    h.frame(); // closed: the animation runs on towards 0 and nothing is drawn
    h.ui.advance_time(0.02);
    h.open = true;
    // Emptied so that the first entry is the factor of the very frame that reopens the dialog.
    h.factors.clear();
    h.frame();
    ASSERT_FALSE(h.factors.empty());
    // After 0.05 and then 0.02 seconds of closing, the factor must lie between the two ends. A
    // fade restarted from 0 would fail the lower bound, and one that jumped back to fully open
    // would fail the upper.
    EXPECT_GT(h.factors.front(), 0.2f);
    EXPECT_LT(h.factors.front(), 1.0f);
}

// ---- Start-up dialog ----

TEST(StartupDialog, IsWantedOnlyWithNothingElseUp) {
    // Each case changes one thing in a window that would otherwise show the dialog, so a failure
    // names the condition that was not respected.
    struct Case {
        std::string name;
        std::function<void(Window&)> set;
    };
    const Case cases[] = {
        {"prompt", [](Window& w) { w.inputs.prompt_text = "Close Tavrin?"; }},
        {"settings", [](Window& w) { w.app->view.settings_open = true; }},
        {"about", [](Window& w) { w.app->view.about_open = true; }},
        {"notices", [](Window& w) { w.app->view.notices_open = true; }},
        {"voice", [](Window& w) { w.app->view.voice_dialog_open = true; }},
        {"flag clear", [](Window& w) { w.app->view.startup_open = false; }},
        {"opening", [](Window& w) { w.app->session.begin_open("song.musicxml"); }},
        {"failed",
         [](Window& w) {
             // The failure has to carry the number of the job that was begun, so the opening is
             // started first and its number passed on.
             const uint64_t job = w.app->session.begin_open("song.musicxml");
             w.app->session.record_open_failure(job, "song.musicxml",
                                                OpenFailure::of(OpenFailure::Damaged));
         }},
        {"page set", [](Window& w) { w.app->session.page_set = std::make_unique<PageSet>(); }},
    };
    {
        // The control run: with only the flag set the dialog does appear. Without it, the cases
        // below would also pass if the dialog were never drawn.
        Window w;
        w.app->view.startup_open = true;
        w.frames();
        EXPECT_TRUE(w.startup_shown());
    }
    for (const Case& c : cases) {
        Window w;
        w.app->view.startup_open = true;
        // Runs after the flag was set, which lets the "flag clear" case take it back.
        c.set(w);
        w.frames();
        EXPECT_FALSE(w.startup_shown()) << c.name;
    }
}

TEST(StartupDialog, FooterButtonsPushTheirCommandsAndDismiss) {
    {
        Window w;
        w.app->view.startup_open = true;
        // A single frame and not frames(), because the recorded reasons are replaced by each later
        // frame and the measuring happens when the dialog first appears.
        w.frame();
        EXPECT_NE(std::find(w.first_pass_discards.begin(), w.first_pass_discards.end(),
                            tavrin::ui::MEASURE_STARTUP_REASON),
                  w.first_pass_discards.end());
        w.frames();
        // Right to left: choose, sample, empty.
        const AccessNode* choose = w.node("Choose a file\u2026");
        const AccessNode* sample = w.node("Try Canon in D");
        // The close button in the header has the same label, so the footer's button is picked as
        // the lower of the two.
        const AccessNode* empty = w.lowest("Start empty");
        ASSERT_TRUE(choose && sample && empty);
        // Each button must begin where its left neighbour ends or further right; half a pixel is
        // allowed for rounding.
        EXPECT_GT(choose->rect.min.x, sample->rect.max.x - 0.5f);
        EXPECT_GT(sample->rect.min.x, empty->rect.max.x - 0.5f);
        // The card is hidden under the dialog.
        EXPECT_FALSE(drew_text(w.ui, "Drop a score, photo, or PDF anywhere"));

        EXPECT_EQ(tags(w.click("Choose a file\u2026")), std::vector<UiTag>{UiTag::OpenScore});
        // Choosing a file only sends the command and leaves the dialog up, whereas the sample
        // button below also dismisses it. That is why both can be clicked in the same window.
        EXPECT_TRUE(w.app->view.startup_open);
        EXPECT_EQ(tags(w.click("Try Canon in D")), std::vector<UiTag>{UiTag::OpenSample});
        EXPECT_FALSE(w.app->view.startup_open);
    }
    {
        Window w;
        w.app->view.startup_open = true;
        w.frames();
        // Starting empty sends no command; the cleared flag in the view is its whole effect.
        EXPECT_TRUE(w.click("Start empty").empty());
        EXPECT_FALSE(w.app->view.startup_open);
    }
}

TEST(StartupDialog, TheFooterRowWrapsWhenItRunsOutOfWidth) {
    struct Case {
        Vec2 window;
        bool one_row;
    };
    // The dialog is 480 wide where it has room. The 1200 window holds all the buttons side by
    // side, while at 300 the card is squeezed and the row has to break.
    for (const Case c : {Case{{1200.0f, 800.0f}, true}, Case{{300.0f, 800.0f}, false}}) {
        SCOPED_TRACE(c.window.x);
        Window w(c.window);
        w.app->view.startup_open = true;
        w.frames();
        const AccessNode* choose = w.node("Choose a file\u2026");
        const AccessNode* sample = w.node("Try Canon in D");
        const AccessNode* empty = w.lowest("Start empty");
        ASSERT_TRUE(choose && sample && empty);
        for (const AccessNode* n : {choose, sample, empty}) {
            // Every button stays inside the window.
            EXPECT_GE(n->rect.min.x, 0.0f);
            EXPECT_LE(n->rect.max.x, c.window.x);
        }
        // The buttons share a row when their centres are level to within half a pixel. Comparing
        // neighbours is enough for all three.
        const bool same_row = std::abs(choose->rect.center().y - sample->rect.center().y) < 0.5f &&
                              std::abs(sample->rect.center().y - empty->rect.center().y) < 0.5f;
        EXPECT_EQ(same_row, c.one_row);
        if (!c.one_row) {
            // The first button sits rightmost on the top row; what does not fit goes below.
            EXPECT_GT(empty->rect.min.y, choose->rect.max.y - 0.5f);
        }
    }
}

TEST(StartupDialog, EscapeAndTheBackdropCloseWithoutACommand) {
    for (const bool escape : {true, false}) {
        Window w;
        w.app->view.startup_open = true;
        w.frames();
        if (escape) {
            w.ui.key_press(Key::Escape);
        } else {
            // Far to the left of the 480 wide card in this 1200 wide window, so the click lands on
            // the backdrop.
            w.ui.click({30.0f, 400.0f});
        }
        EXPECT_TRUE(w.frames().empty()) << escape;
        EXPECT_FALSE(w.app->view.startup_open) << escape;
        // More frames run before the dialog is looked for, so that its disappearance and the
        // return of the card beneath are judged on a later drawing, not on the one that took the
        // input.
        w.frames();
        EXPECT_FALSE(w.startup_shown());
        EXPECT_TRUE(drew_text(w.ui, "Drop a score, photo, or PDF anywhere")) << escape;
    }
}

// ---- Blank sheet column ----

TEST(BlankSheet, ColumnCardAndSheetSizes) {
    // The margin changes at 960: 959 loses 20 and gives 939, while 960 loses 56 and gives 904, so
    // the column gets narrower at that step. 200 would leave 180 and is raised to the floor of
    // 240.
    EXPECT_EQ(workspace::blank_column_width(959.0f), 939.0f);
    EXPECT_EQ(workspace::blank_column_width(960.0f), 904.0f);
    EXPECT_EQ(workspace::blank_column_width(200.0f), 240.0f);
    EXPECT_EQ(workspace::sheet_region_width(1000.0f), 920.0f);

    struct Case {
        float available;
        float rule;
        float min_frame;
    };
    // From 1056 the column gets 1000, and the card's rule stops at 680. From 270 it gets 250,
    // which is below that limit, so the rule takes the whole column.
    for (const Case c : {Case{1056.0f, 680.0f, 680.0f}, Case{270.0f, 250.0f, 250.0f}}) {
        Window w({c.available + 100.0f, 900.0f});
        workspace::BlankColumnLayout layout;
        Commands commands;
        w.ui.run([&](Ui& root) {
            // The column is drawn into a child area of exactly the case's width, not through the
            // main window, whose own panels and margins would change the numbers.
            Ui area = root.new_child(kestro_core::toolkit::UiBuilder().with_max_rect(
                Rect::from_min_size({0.0f, 0.0f}, {c.available, 900.0f})));
            layout = workspace::show_blank_sheet_column(area, *w.app, w.app->view, false, commands);
        });
        ASSERT_TRUE(layout.card_rule);
        EXPECT_EQ(layout.card_rule->width(), c.rule);
        EXPECT_EQ(layout.card_rule->height(), 1.0f);
        ASSERT_TRUE(layout.card_frame);
        EXPECT_GE(layout.card_frame->width(), c.min_frame - 0.5f);
        // Under the dialog: no card, 4 px above the sheet.
        w.ui.run([&](Ui& root) {
            Ui area = root.new_child(kestro_core::toolkit::UiBuilder().with_max_rect(
                Rect::from_min_size({0.0f, 0.0f}, {c.available, 900.0f})));
            layout = workspace::show_blank_sheet_column(area, *w.app, w.app->view, true, commands);
        });
        EXPECT_FALSE(layout.card_rule);
        EXPECT_GE(layout.sheet_region.min.y, 4.0f);
        EXPECT_LT(layout.sheet_region.min.y, 16.0f);
        // The same list was passed to both drawings, so this covers the column with the card and
        // without it.
        EXPECT_TRUE(commands.empty());
    }
}

TEST(BlankSheet, FourteenBarsOfRestsOnAGrandStaffBuiltOnce) {
    const workspace::BlankSheet sheet = workspace::build_blank_sheet();
    ASSERT_EQ(sheet.score.parts.size(), 1u);
    const auto& part = sheet.score.parts[0];
    EXPECT_EQ(part.id, "P1");
    EXPECT_EQ(part.name, "Piano");
    ASSERT_EQ(part.bars.size(), 14u);
    for (uint64_t m = 1; m <= 14; ++m) {
        const auto& bar = part.bars[m - 1];
        EXPECT_EQ(bar.number_text, std::to_string(m));
        EXPECT_EQ(bar.attributes, score_core::model::Attributes::grand_staff());
        ASSERT_EQ(bar.events.size(), 2u);
        for (uint8_t staff = 1; staff <= 2; ++staff) {
            const auto& e = bar.events[staff - 1];
            EXPECT_TRUE(e.is_rest());
            EXPECT_EQ(e.staff, staff);
            EXPECT_EQ(e.voice, 1);
            EXPECT_EQ(e.start, 0u);
            EXPECT_EQ(e.duration, 4u);
            // Ids run through the bars, upper staff first: bar 1 has 1 and 2, bar 2 has 3 and 4,
            // and bar 14 has 27 and 28.
            EXPECT_EQ(e.stable_note_id, 2 * m - 2 + staff);
        }
    }
    // Two rests in each of 14 bars use up the ids 1 to 28, so 29 is the next free one.
    EXPECT_EQ(sheet.score.next_stable_note_id, 29u);
    EXPECT_FALSE(sheet.score.title);
    EXPECT_EQ(sheet.timeline.ticks_per_quarter, 480u);
    EXPECT_EQ(sheet.timeline.bar_spans.size(), 14u);

    TestUi ui;
    const auto first = tavrin::ui::cached_blank_sheet(ui.ctx());
    // Comparing addresses and not contents proves that the second call returned the sheet already
    // built.
    EXPECT_EQ(tavrin::ui::cached_blank_sheet(ui.ctx()).get(), first.get());
}

TEST(BlankSheet, ClicksChangeNothingAndCtrlWheelZooms) {
    Window w;
    w.app->view.startup_open = false;
    w.frames();
    const Vec2 over_sheet{600.0f, 500.0f};
    w.ui.click(over_sheet);
    EXPECT_TRUE(w.frames().empty());
    // 1000 is the zoom the view starts with; the wheel check below only asks that it has moved,
    // not in which direction.
    EXPECT_EQ(w.app->view.staff_zoom, 1000);
    Modifiers ctrl;
    // Both flags are set because the toolkit keeps the control key and the platform's command key
    // apart.
    ctrl.ctrl = true;
    ctrl.command = true;
    w.ui.move_pointer(over_sheet);
    w.ui.set_modifiers(ctrl);
    w.ui.wheel({0.0f, 3.0f}, kestro_core::toolkit::WheelUnit::Line, ctrl);
    w.frames();
    EXPECT_NE(w.app->view.staff_zoom, 1000);
}

// ---- Illustration ----

struct Painted {
    // The circles and line segments of one frame, each in the order drawn, so that the
    // illustration can be checked by its geometry.
    std::vector<CircleShape> circles;
    std::vector<LineSegmentShape> lines;
};

Painted painted(TestUi& ui) {
    Painted out;
    for (const auto& s : ui.shapes()) {
        if (const auto* c = std::get_if<CircleShape>(&s.shape)) {
            out.circles.push_back(*c);
        } else if (const auto* l = std::get_if<LineSegmentShape>(&s.shape)) {
            out.lines.push_back(*l);
        }
    }
    return out;
}

TEST(Illustration, AtRestTheThirdNoteIsCurrent) {
    TestUi ui;
    Rect strip;
    ui.run([&](Ui& root) {
        // Works out the strip the illustration will occupy: the available width but at least 200,
        // and 48 high. It is taken before painting, while the cursor still marks the strip's top
        // left corner.
        strip =
            Rect::from_min_size(root.cursor(), {std::max(root.available_width(), 200.0f), 48.0f});
        workspace::paint_open_illustration(root);
    });
    const Painted p = painted(ui);
    // The staff is inset by 14 on both sides, hence 28 off the width, and by 9 at the top and
    // bottom. That leaves 30 of the 48, and a quarter of it is a gap of 7.5.
    const float left = strip.min.x + 14.0f;
    const float w = strip.width() - 28.0f;
    const float top = strip.min.y + 9.0f;
    const float gap = (48.0f - 18.0f) * 0.25f;
    std::vector<float> heads;
    int rings = 0;
    for (const CircleShape& c : p.circles) {
        // The ring around the current note is told from the note heads by its radius alone, and it
        // must sit on the third note, at 0.30 of the width.
        if (c.radius == 6.5f) {
            ++rings;
            EXPECT_NEAR(c.center.x, left + w * 0.30f, 0.01f);
        } else {
            heads.push_back(c.radius);
        }
    }
    EXPECT_EQ(rings, 1);
    ASSERT_EQ(heads.size(), 8u);
    // The current note's head is drawn larger, at 4.2, and the other seven stay at 3.5, so exactly
    // one note is marked.
    EXPECT_EQ(std::count(heads.begin(), heads.end(), 4.2f), 1);
    EXPECT_EQ(std::count(heads.begin(), heads.end(), 3.5f), 7);
    // The second note (fy 2) has its stem up on the right; the third (fy 1.5) down on the left.
    const auto has_line = [&](Vec2 a, Vec2 b) {
        return std::any_of(p.lines.begin(), p.lines.end(), [&](const LineSegmentShape& l) {
            return std::fabs(l.a.x - a.x) < 0.01f && std::fabs(l.a.y - a.y) < 0.01f &&
                   std::fabs(l.b.x - b.x) < 0.01f && std::fabs(l.b.y - b.y) < 0.01f;
        });
    };
    // With a gap of 7.5 this head lies 15 below the staff's top and the third note's 11.25 below
    // it. Both stems are 11 long and stand 3.2 from the centre of the head.
    const Vec2 second{left + w * 0.18f, top + gap * 2.0f};
    EXPECT_TRUE(has_line({second.x + 3.2f, second.y - 11.0f}, {second.x + 3.2f, second.y}));
    const Vec2 third{left + w * 0.30f, top + gap * 1.5f};
    EXPECT_TRUE(has_line({third.x - 3.2f, third.y}, {third.x - 3.2f, third.y + 11.0f}));
}

TEST(Illustration, AnimatesOnlyWhileHoveredAndMotionIsOn) {
    for (const bool reduced : {false, true}) {
        TestUi ui;
        const auto draw = [&](Ui& root) {
            // The theme is installed inside the drawing, so the motion setting is in force for
            // every frame, the first included.
            auto th = kestro_core::theme::Theme::dark_preset();
            th.reduced_motion = reduced;
            kestro_core::theme::install_for_ui(th, root);
            workspace::paint_open_illustration(root);
        };
        ui.run(draw);
        ui.advance_time(1.0);
        ui.run(draw);
        // No repaint planned, or one planned later than the next animation frame, both count as
        // being at rest.
        EXPECT_FALSE(ui.next_repaint_in().has_value() && *ui.next_repaint_in() <= 0.016) << reduced;
        ui.move_pointer({100.0f, 24.0f});
        ui.run(draw);
        ui.run(draw);
        const auto next = ui.next_repaint_in();
        if (reduced) {
            EXPECT_FALSE(next.has_value() && *next <= 0.0161) << "reduced motion";
        } else {
            ASSERT_TRUE(next.has_value());
            // An animation asks for its next frame within 0.016 seconds; the extra 0.0001 allows
            // for rounding.
            EXPECT_LE(*next, 0.0161);
        }
    }
}

// ---- Reading screen ----

TEST(ReadingScreen, ProgressTable) {
    TestUi ui;
    const kestro_core::i18n::Catalog app = app_catalog(ui.ctx());
    struct Case {
        std::optional<ReadProgress> progress;
        std::optional<float> fraction;
        std::string text;
    };
    // The bar is done over total: 2 of 5 gives 0.4, and 7 of 5 is held at 1. The first number
    // picks the wording, and also what a total of 0 means: with 1 the bar is full, with 2 there is
    // none. While notes are read, the page named is one past those done, so 2 done reads as page
    // 3.
    const Case cases[] = {
        {std::nullopt, std::nullopt, ""},
        {ReadProgress::of(0, 0, 0), std::nullopt, ""},
        {ReadProgress::of(2, 0, 3), 0.0f, "0 of 3 files"},
        {ReadProgress::of(3, 2, 5), 0.4f, "Reading notes on page 3 of 5"},
        {ReadProgress::of(3, 5, 5), 1.0f, "Preparing the score for playback"},
        {ReadProgress::of(1, 7, 5), 1.0f, "Page 5 of 5"},
        {ReadProgress::of(1, 3, 0), 1.0f, "Page 0 of 0"},
        {ReadProgress::of(2, 4, 0), std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto fraction = workspace::reading_bar_fraction(c.progress);
        ASSERT_EQ(fraction.has_value(), c.fraction.has_value()) << c.text;
        // The text is compared only where there is a bar. The first case has no progress to
        // dereference, and the empty texts in the table are never checked.
        if (fraction) {
            EXPECT_NEAR(*fraction, *c.fraction, 1e-6f) << c.text;
            EXPECT_EQ(workspace::reading_progress_text(app, *c.progress), c.text);
        }
    }
}

TEST(ReadingScreen, StopReadingOnlyWhenAllowed) {
    // Both conditions must hold; either one alone leaves the button out.
    EXPECT_TRUE(workspace::stop_reading_allowed(true, true));
    EXPECT_FALSE(workspace::stop_reading_allowed(true, false));
    EXPECT_FALSE(workspace::stop_reading_allowed(false, true));

    Window w;
    w.app->view.startup_open = false;
    // Starting the opening is what makes the session wait, and the reading screen is shown for
    // that wait.
    w.app->session.begin_page_open("scan");
    w.app->session.progress_expected = true;
    w.app->session.progress = ReadProgress::of(3, 2, 5);
    ASSERT_TRUE(w.app->session.wait.has_value());
    w.frames();
    EXPECT_TRUE(drew_text(w.ui, "Reading scan"));
    EXPECT_TRUE(drew_text(w.ui, "Reading notes on page 3 of 5"));
    ASSERT_NE(w.node("Stop reading"), nullptr);
    EXPECT_EQ(tags(w.click("Stop reading")), std::vector<UiTag>{UiTag::StopReading});
    // The command from the click was only collected, so the session is still waiting. The button
    // therefore goes away because of this flag and not because reading stopped.
    w.app->session.progress_expected = false;
    w.frames();
    EXPECT_EQ(w.node("Stop reading"), nullptr);
}

// ---- Failure banner ----

TEST(ReadFailure, TopSpace) {
    // All three results have an exact float value (28.8125 is 28 and 13/16), so they can be
    // compared without a tolerance.
    EXPECT_EQ(workspace::read_failure_top_space(300.0f), 28.8125f);
    EXPECT_EQ(workspace::read_failure_top_space(200.0f), 16.0f);
    EXPECT_EQ(workspace::read_failure_top_space(1000.0f), 96.0f);
}

TEST(ReadFailure, BannerButtonsAndRules) {
    Window w({500.0f, 700.0f});
    w.app->view.startup_open = false;
    const uint64_t job = w.app->session.begin_open("scan");
    w.app->session.record_open_failure(job, "scan", OpenFailure::of(OpenFailure::Damaged));
    w.frames();
    EXPECT_TRUE(drew_text(w.ui, "That score could not be read."));
    int rules = 0;
    for (const auto& s : w.ui.shapes()) {
        if (const auto* r = std::get_if<RectShape>(&s.shape)) {
            // The banner's rules are recognised by size alone. They keep their width of 680 even
            // though this window is only 500 wide.
            if (r->rect.width() == 680.0f && r->rect.height() == 1.0f) {
                ++rules;
            }
        }
    }
    EXPECT_EQ(rules, 2);
    EXPECT_EQ(tags(w.click("Try another file")), std::vector<UiTag>{UiTag::OpenScore});
    // The retry button names the file that failed. It is still there after the first click because
    // that command was not carried out and the failure stands.
    EXPECT_EQ(tags(w.click("Try scan again")), std::vector<UiTag>{UiTag::RetryOpen});

    // With a document open a failure shows no banner.
    Window d;
    d.app->view.startup_open = false;
    auto built = ScoreDocument::build(engine_test::small_score(120.0f), "song.musicxml",
                                      std::nullopt, tavrin_engine::domain::PlaybackVoice::Piano, 0);
    ASSERT_TRUE(built.has_value());
    // The document is installed under the number of a job just begun, as a real opening would do
    // it.
    d.app->session.install_document(d.app->session.begin_open("song.musicxml"),
                                    std::make_unique<ScoreDocument>(std::move(*built)));
    // Set by hand after the document is in place, so that an open document and a failed opening
    // exist at the same moment.
    d.app->session.open_state.value =
        tavrin_engine::domain::OpenState::Failed{"scan", OpenFailure::of(OpenFailure::Damaged)};
    d.frames();
    EXPECT_FALSE(drew_text(d.ui, "That score could not be read."));
}

// ---- Drop target ----

TEST(DropTarget, SummaryAndHintTable) {
    TestUi ui;
    const kestro_core::i18n::Catalog app = app_catalog(ui.ctx());
    const auto file = [](std::string path) { return DroppedFile{path, ""}; };
    // A dropped file known by name only. Its name is not used: the summaries expected below stay
    // empty when such a file comes first.
    const DroppedFile no_path{std::nullopt, "x"};
    struct Case {
        std::vector<DroppedFile> files;
        workspace::DropSummary summary;
        std::string hint;
    };
    // The summary holds the first file's name, the number of files and how they open: 0 for all
    // together, 1 for only the first, 2 for an import. Images combine as pages, but a score mixed
    // with a PDF does not, in either order. A first path that is not valid UTF-8 leaves the name
    // empty yet still opens.
    const Case cases[] = {
        {{file("/home/a/Score.PDF")}, {"Score.PDF", 1, 0}, "Let go to open it"},
        {{file("/a/1.png"), file("/a/2.png"), file("/a/3.png")},
         {"1.png", 3, 0},
         "Let go to open 3 files as pages of one score"},
        {{file("/a/s.musicxml"), file("/a/p.pdf")},
         {"s.musicxml", 2, 1},
         "Let go to open only the first file"},
        {{file("/a/p.pdf"), file("/a/s.musicxml")},
         {"p.pdf", 2, 1},
         "Let go to open only the first file"},
        {{no_path, no_path}, {"", 2, 2}, "Let go to import the files"},
        {{no_path, file("/a/s.musicxml")}, {"", 2, 1}, "Let go to open only the first file"},
        {{file("/a/\xff\xfe.pdf")}, {"", 1, 0}, "Let go to open it"},
    };
    for (const Case& c : cases) {
        const auto summary = workspace::drop_summary_of(c.files);
        ASSERT_TRUE(summary) << c.hint;
        EXPECT_EQ(*summary, c.summary) << c.hint;
        EXPECT_EQ(workspace::drop_hint_text(*summary, app), c.hint);
    }
    // Nothing dropped and nothing hovering both give no summary, which is different from a summary
    // with a count of 0.
    EXPECT_FALSE(workspace::drop_summary_of({}));
    EXPECT_FALSE(tavrin::ui::hovered_drop_summary(ui.ctx()));
}

TEST(DropTarget, OverlayShowsUnlessADialogIsOpenAndWrapsNarrowTargets) {
    const workspace::DropSummary two{"", 2, 2};
    // The overlay is found by its layer, so this order and id must match the ones it is drawn
    // with. Otherwise the checks for an empty layer would pass for the wrong reason.
    const kestro_core::toolkit::LayerId layer{kestro_core::toolkit::Order::Foreground,
                                              Id::root("tavrin-drop-target")};
    for (const bool dialog : {false, true}) {
        Window w;
        w.app->view.startup_open = true;
        Commands commands;
        w.ui.run([&](Ui& root) {
            // The summary is passed in both runs and only the dialog argument changes, so that
            // argument alone decides whether the overlay appears.
            tavrin::ui::show_workspace_before_score(root, *w.app, commands, w.app->view, true,
                                                    dialog, two);
        });
        EXPECT_EQ(w.ui.layer_shapes(layer).empty(), dialog) << dialog;
        EXPECT_TRUE(commands.empty());
        bool name_painted = false;
        for (const auto& s : w.ui.layer_shapes(layer)) {
            if (const auto* t = std::get_if<TextShape>(&s.shape)) {
                // The summary has no name here, and an empty text shape would mean that a blank
                // line was laid out for it.
                name_painted = name_painted || t->galley->text.empty();
            }
        }
        EXPECT_FALSE(name_painted);
    }
    TestUi ui;
    workspace::DropOverlayLayout narrow;
    ui.run([&](Ui& root) {
        narrow =
            workspace::show_drop_overlay(root, Rect::from_min_size({10.0f, 10.0f}, {57.0f, 300.0f}),
                                         workspace::DropSummary{"long name.pdf", 1, 0});
    });
    // The target is 12 narrower than the 57 wide area. Wrapping at 1 is narrower than any word, so
    // the text breaks after each one and the card grows tall.
    EXPECT_EQ(narrow.target.width(), 45.0f);
    EXPECT_EQ(narrow.wrap_width, 1.0f);
    EXPECT_GT(narrow.card.height(), 60.0f); // one word a line
}

TEST(DropTarget, TheFrameKeepsWhatHoversWhileNoDialogIsUp) {
    const kestro_core::toolkit::LayerId layer{kestro_core::toolkit::Order::Foreground,
                                              Id::root("tavrin-drop-target")};
    struct Case {
        const char* name;
        std::function<void(App&)> set_up;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"nothing open", [](App&) {}, true},
        {"the start-up dialog", [](App& a) { a.view.startup_open = true; }, true},
        {"settings", [](App& a) { a.view.settings_open = true; }, false},
        {"notices", [](App& a) { a.view.notices_open = true; }, false},
        {"About", [](App& a) { a.view.about_open = true; }, false},
        {"the voice dialog", [](App& a) { a.view.voice_dialog_open = true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        w.app->view.startup_open = false;
        c.set_up(*w.app);
        // Goes through the app's own frame and not Window::frame, because the app is what keeps
        // the drop summary between frames. The second call runs the frames that are still due.
        const auto run = [&] {
            w.ui.run([&](Ui& root) { w.app->ui(root); });
            w.ui.run_while_due([&](Ui& root) { w.app->ui(root); });
        };
        w.ui.set_hovered_files({{"/s/a.png", "a.png"}, {"/s/b.png", "b.png"}});
        run();
        EXPECT_EQ(w.app->drop_summary.has_value(), c.shown);
        if (c.shown) {
            EXPECT_EQ(*w.app->drop_summary, (workspace::DropSummary{"a.png", 2, 0}));
        }
        EXPECT_EQ(!w.ui.layer_shapes(layer).empty(), c.shown);
        // The drag leaves: no summary, no overlay, and nothing was opened.
        w.ui.set_hovered_files({});
        run();
        EXPECT_FALSE(w.app->drop_summary.has_value());
        EXPECT_TRUE(w.ui.layer_shapes(layer).empty());
        // No wait means that no opening was started: hovering and leaving must not count as a
        // drop.
        EXPECT_FALSE(w.app->session.wait.has_value());
    }
}

TEST(PagesView, TheGuideLineTellsWhetherTheShownPageWasTrimmed) {
    Window w;
    w.app->view.startup_open = false;
    page_core::PageBatch batch;
    // A grey page 4 wide and 3 high with one byte for each pixel, which makes the 12 bytes.
    batch.pages.push_back(page_core::PageImage::make({page_core::PageOrigin::Photo{}},
                                                     std::vector<uint8_t>(12, 200), 4, 3));
    auto pages = std::make_unique<PageSet>(PageSet::build("scan", std::move(batch)));
    pages->files = {"dir/a.png"};
    pages->position_sources = pages->files;
    // The texture is loaded while this pointer still owns the pages; the next statement moves them
    // into the session.
    load_page_texture(*w.app, *pages);
    w.app->session.apply_page_set(w.app->session.begin_page_open("scan"), std::move(pages));
    ASSERT_TRUE(w.app->page_texture.has_value());
    // A page of the set: its margins were cut away.
    EXPECT_TRUE(shown_page_trimmed(*w.app));
    // The inputs are computed from the app here, because the guide line depends on the page it
    // shows. They are a snapshot and have to be taken again after each change.
    w.inputs = frame_draw_inputs(*w.app, w.ui.ctx());
    w.frames();
    EXPECT_TRUE(drew_text(w.ui, "For reference only. Empty margins are trimmed."));
    EXPECT_FALSE(drew_text(w.ui, "For reference only. Open a MusicXML score for playback."));
    // The rendered preview of the same page replaces it, whole.
    tavrin_engine::domain::DisplayImage preview;
    preview.width = 2;
    preview.height = 2;
    // Two by two pixels with four bytes each make 16.
    preview.pixels.assign(16, 255);
    preview.flag = 0;
    ASSERT_TRUE(w.app->page_view.set_caption(w.app->page_view.page, preview));
    // Setting the preview does not by itself change what is drawn. This replaces the shown
    // picture, and from then on the page no longer counts as trimmed.
    upload_page_view(*w.app);
    EXPECT_FALSE(shown_page_trimmed(*w.app));
    w.inputs = frame_draw_inputs(*w.app, w.ui.ctx());
    w.frames();
    EXPECT_TRUE(drew_text(w.ui, "For reference only. Open a MusicXML score for playback."));
    EXPECT_FALSE(drew_text(w.ui, "For reference only. Empty margins are trimmed."));
}

} // namespace

} // namespace open_screens_test

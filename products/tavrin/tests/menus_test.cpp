/*
 * Tests the menus, title bar and context menus at two levels. The model tests call the functions
 * that turn a small state struct into a list of entries and check keys, labels, enabled flags and
 * commands without drawing a window. The later tests build a Window, which draws the real main
 * window through TestUi, finds controls by accessibility label, feeds pointer and key input, and
 * collects the commands that the frames push. Those commands are compared and not executed, so a
 * document changes only where a test edits it. Input takes effect only when a frame runs, hence
 * the steady alternation of input calls and frames().
 */
#include "app/app.hpp"
#include "app/catalog.hpp"
#include "app_test_support.hpp"
#include "engine_test_scores.hpp"
#include "ui/context_menus.hpp"
#include "ui/main_window.hpp"
#include "ui/menus.hpp"
#include "ui/workspace/title_bar.hpp"
#include "ui/workspace/transport.hpp"

#include "kestro_core/components/shortcut/format.hpp"
#include "kestro_core/components/window_chrome/chrome.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/menu/behavior_bar.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <variant>

namespace menus_test {

namespace {

using namespace tavrin::app;
using kestro_core::toolkit::AccessNode;
using kestro_core::toolkit::Color32;
using kestro_core::toolkit::Id;
using kestro_core::toolkit::Key;
using kestro_core::toolkit::Modifiers;
using kestro_core::toolkit::Rect;
using kestro_core::toolkit::Response;
using kestro_core::toolkit::TestUi;
using kestro_core::toolkit::TestUiOptions;
using kestro_core::toolkit::Ui;
using kestro_core::toolkit::Vec2;
using tavrin::ui::Commands;
using tavrin::ui::MenuAction;
using tavrin::ui::MenuEntry;
using tavrin::ui::UiCommand;
using tavrin::ui::UiTag;
using tavrin_engine::domain::DocumentSession;
using tavrin_engine::domain::ScoreDocument;
namespace ui = tavrin::ui;
namespace tk = kestro_core::toolkit;

// ---- Menu models ----

const MenuEntry* find(const std::vector<MenuEntry>& entries, std::string_view key) {
    // Separators are skipped before the key is compared, so a separator never matches. The result
    // points into the given vector and is valid only until that vector is reassigned or destroyed;
    // the tests that reuse one variable for several states look the entry up again each time. An
    // absent key gives null.
    for (const MenuEntry& e : entries) {
        if (!e.separator && e.key == key) {
            return &e;
        }
    }
    return nullptr;
}

// Writes a separator as "-", so that one comparison covers the entries, their order and their
// grouping.
std::vector<std::string> keys(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> out;
    for (const MenuEntry& e : entries) {
        out.push_back(e.separator ? "-" : e.key);
    }
    return out;
}

// The app's own texts and those of the shared kit, in English. Both are held because the edit and
// play menus draw on the two together. They are built straight from the entry tables, so a model
// test needs no UI context.
struct Catalogs {
    kestro_core::i18n::Catalog app{tavrin::app::app_english_entries(), {}};
    kestro_core::i18n::Catalog kit{kestro_core::i18n::kit_english_entries(), {}};
};

// The state's six flags are positional. Read off the cases below, the first means a shown
// document, the second a page set, the third a document read from pages, the fourth a take and the
// fifth that no job is running.
TEST(MenuModels, FileMenuFollowsDocumentPagesTakeAndJobs) {
    const Catalogs c;
    using S = ui::FileMenuState;
    // No document: "Open image or PDF…", no "Add pages…", the export entry reads "no take".
    auto e = ui::file_menu_entries(S{false, false, false, false, true, false}, c.app);
    // Compares the whole list first, since the next check reaches the pages entry by index: with
    // no document it sits at position 1, right after "file.open".
    EXPECT_EQ(keys(e), (std::vector<std::string>{"file.open", "file.page", "-", "file.save", "-",
                                                 "file.midi", "file.no_audio"}));
    EXPECT_EQ(e[1].item.label, "Open image or PDF…");
    EXPECT_FALSE(find(e, "file.no_audio")->item.enabled);
    EXPECT_EQ(find(e, "file.no_audio")->item.label, "Export audio (no take)");
    EXPECT_FALSE(find(e, "file.save")->item.enabled);

    // A page set offers "Add pages…", disabled while a job runs.
    e = ui::file_menu_entries(S{false, true, false, false, true, false}, c.app);
    // ASSERT stops the test here because the next line dereferences the result.
    ASSERT_NE(find(e, "file.append"), nullptr);
    EXPECT_TRUE(find(e, "file.append")->item.enabled);
    // Only the fifth flag differs from the state before, so the entry turning off can only come
    // from the running job.
    e = ui::file_menu_entries(S{false, true, false, false, false, false}, c.app);
    EXPECT_FALSE(find(e, "file.append")->item.enabled);

    // A shown document with a take, idle: everything on.
    e = ui::file_menu_entries(S{true, false, false, true, true, true}, c.app);
    EXPECT_EQ(find(e, "file.reference")->item.label, "Attach reference pages…");
    // Absent, not merely disabled: this document was not read from pages. The busy case below sets
    // the third flag, and there the entry exists.
    EXPECT_EQ(find(e, "file.append"), nullptr);
    for (const char* key : {"file.open", "file.reference", "file.save", "file.midi", "file.wav"}) {
        EXPECT_TRUE(find(e, key)->item.enabled) << key;
    }
    EXPECT_EQ(find(e, "file.wav")->item.label, "Export audio (WAV)…");
    EXPECT_EQ(find(e, "file.wav")->command, UiCommand::export_wav());

    // Busy, read from pages: save, MIDI, WAV and add pages off; open and entry 2 on.
    e = ui::file_menu_entries(S{true, false, true, true, false, true}, c.app);
    for (const char* key : {"file.save", "file.midi", "file.wav", "file.append"}) {
        ASSERT_NE(find(e, key), nullptr) << key;
        EXPECT_FALSE(find(e, key)->item.enabled) << key;
    }
    EXPECT_TRUE(find(e, "file.open")->item.enabled);
    EXPECT_TRUE(find(e, "file.reference")->item.enabled);

    // A document without a take: the disabled "no take" entry.
    e = ui::file_menu_entries(S{true, false, false, false, true, true}, c.app);
    // The two audio entries replace each other: "file.wav" with a take, "file.no_audio" without
    // one.
    EXPECT_EQ(find(e, "file.wav"), nullptr);
    EXPECT_FALSE(find(e, "file.no_audio")->item.enabled);
}

// The edit state has no flag for a running job, so a job cannot switch these entries off. Settings
// stay available even in the first case, which has no document.
TEST(MenuModels, EditMenuFollowsHistoriesNotJobs) {
    const Catalogs c;
    struct Case {
        ui::EditMenuState state;
        bool undo, redo;
    };
    // The second flag drives undo and the third redo, independently of each other: {true, true,
    // false} gives undo on and redo off.
    for (const Case& k :
         {Case{{false, false, false}, false, false}, Case{{true, true, false}, true, false},
          Case{{true, false, true}, false, true}, Case{{true, true, true}, true, true}}) {
        const auto e = ui::edit_menu_entries(k.state, c.app, c.kit);
        EXPECT_EQ(find(e, "edit.undo")->item.enabled, k.undo);
        EXPECT_EQ(find(e, "edit.redo")->item.enabled, k.redo);
        EXPECT_TRUE(find(e, "settings.open")->item.enabled);
        EXPECT_EQ(find(e, "settings.open")->action, MenuAction::OpenSettings);
    }
}

// Covers the first entry, which changes with the transport state, and then the bar steps at both
// ends of the range.
TEST(MenuModels, PlayMenuLabelCommandAndBarSteps) {
    const Catalogs c;
    ui::PlayMenuState s;
    s.can_play = true;
    s.go_to_bar = true;
    s.bar_passes = 3;
    struct Play {
        bool playing, at_end;
        const char* key;
        UiTag tag;
    };
    // Replay has a key of its own but pushes the same Play tag as a plain start, so only the
    // entry's key tells the two apart.
    for (const Play& p : {Play{true, false, "transport.pause", UiTag::Pause},
                          Play{false, true, "transport.replay", UiTag::Play},
                          Play{false, false, "transport.play", UiTag::Play}}) {
        s.playing = p.playing;
        s.at_end = p.at_end;
        const auto e = ui::play_menu_entries(s, c.app, c.kit);
        EXPECT_EQ(e[0].key, p.key);
        EXPECT_EQ(e[0].command.tag, p.tag);
    }
    s.playing = s.at_end = false;
    // next_to is read only when next is true; the 0 in the last row is a filler.
    struct Step {
        std::optional<uint64_t> bar;
        bool previous;
        bool next;
        uint64_t next_to;
    };
    // Three passes are numbered 0 to 2. With no current bar, next leads to 0 and previous is off;
    // at 0 previous is off and next leads to 1; at 2 next is off because 3 would be past the end.
    for (const Step& k : {Step{std::nullopt, false, true, 0}, Step{0, false, true, 1},
                          Step{1, true, true, 2}, Step{2, true, false, 0}}) {
        s.playing_bar = k.bar;
        const auto e = ui::play_menu_entries(s, c.app, c.kit);
        EXPECT_EQ(find(e, "bar.previous")->item.enabled, k.previous);
        EXPECT_EQ(find(e, "bar.next")->item.enabled, k.next);
        if (k.next) {
            EXPECT_EQ(find(e, "bar.next")->command, UiCommand::go_to_bar(k.next_to));
        }
        if (k.previous) {
            // previous is true only in rows whose bar is set and at least 1, so the dereference is
            // valid and the unsigned subtraction cannot wrap.
            EXPECT_EQ(find(e, "bar.previous")->command, UiCommand::go_to_bar(*k.bar - 1));
        }
    }
    // playing_bar still holds 2 from the last step, where previous was enabled. That it is off now
    // therefore comes from the cleared flags and not from the position. The entries stay in the
    // list, disabled.
    s.go_to_bar = false;
    s.can_play = false;
    const auto off = ui::play_menu_entries(s, c.app, c.kit);
    for (const char* key :
         {"transport.play", "transport.stop", "bar.go", "bar.previous", "bar.next"}) {
        EXPECT_FALSE(find(off, key)->item.enabled) << key;
    }
}

// Builds a document without pages or a file on disk; the name is only passed along. The result of
// build() is unwrapped and moved to the heap, because install_document takes the document as a
// unique_ptr.
std::unique_ptr<ScoreDocument> document_of(score_core::model::Score score) {
    auto built = ScoreDocument::build(std::move(score), "song.musicxml", std::nullopt,
                                      tavrin_engine::domain::PlaybackVoice::Piano, 0);
    EXPECT_TRUE(built.has_value());
    return std::make_unique<ScoreDocument>(std::move(*built));
}

// Opens in the two steps the session expects: begin_open starts the opening, and its result is
// handed to install_document together with the document. The score gives two bar passes, which the
// tests for bar steps rely on.
void open_document(DocumentSession& session) {
    session.install_document(session.begin_open("song.musicxml"),
                             document_of(engine_test::small_score(120.0f)));
}

// Changes one condition at a time, starting from a session that can play, so that each failed
// can_play has a single cause.
TEST(MenuModels, PlayStateFromSessionAudioAndJobs) {
    DocumentSession session;
    EXPECT_EQ(ui::play_menu_state(session, AudioState::Running), ui::PlayMenuState{});
    open_document(session);
    auto s = ui::play_menu_state(session, AudioState::Running);
    EXPECT_TRUE(s.can_play);
    EXPECT_TRUE(s.go_to_bar);
    EXPECT_EQ(s.bar_passes, 2u);
    // Only running audio output allows playing; output that is still starting counts the same as
    // none.
    EXPECT_FALSE(ui::play_menu_state(session, AudioState::Starting).can_play);
    EXPECT_FALSE(ui::play_menu_state(session, AudioState::Off).can_play);
    // A set wait blocks both playing and going to a bar, although the document and the audio are
    // unchanged.
    session.wait = 4;
    s = ui::play_menu_state(session, AudioState::Running);
    EXPECT_FALSE(s.can_play);
    EXPECT_FALSE(s.go_to_bar);
    // The wait is cleared first, so that the last check depends on playback_prepared alone.
    session.wait.reset();
    session.document->playback_prepared = 0;
    EXPECT_FALSE(ui::play_menu_state(session, AudioState::Running).can_play);
}

// Shortcut texts are formatted through a UI context, which is why this model test creates a TestUi
// although it draws nothing.
TEST(MenuModels, ShortcutTextsAndHelpEntries) {
    const Catalogs c;
    TestUi t;
    // Gives an empty text both for a missing entry and for one without a shortcut; the expectation
    // on found keeps the first from passing as the second.
    const auto text = [&](const std::vector<MenuEntry>& e, std::string_view key) {
        const MenuEntry* found = find(e, key);
        EXPECT_NE(found, nullptr) << key;
        return found && found->item.shortcut
                   ? kestro_core::shortcut::format(t.ctx(), *found->item.shortcut)
                   : std::string();
    };
    const auto file = ui::file_menu_entries({true, false, false, true, true, true}, c.app);
    EXPECT_EQ(text(file, "file.open"), "Ctrl + O");
    EXPECT_EQ(text(file, "file.save"), "Ctrl + S");
    // The entry exists but has no shortcut.
    EXPECT_EQ(text(file, "file.midi"), "");
    const auto edit = ui::edit_menu_entries({true, true, true}, c.app, c.kit);
    EXPECT_EQ(text(edit, "edit.undo"), "Ctrl + Z");
    EXPECT_EQ(text(edit, "edit.redo"), "Ctrl + Shift + Z");
    EXPECT_EQ(text(edit, "settings.open"), "Ctrl + ,");
    const auto play = ui::play_menu_entries({}, c.app, c.kit);
    EXPECT_EQ(text(play, "transport.play"), "Space");
    EXPECT_EQ(text(play, "bar.go"), "Ctrl + G");
    EXPECT_EQ(text(play, "bar.previous"), "\u2190");
    EXPECT_EQ(text(play, "bar.next"), "\u2192");
    const auto help = ui::help_menu_entries(c.kit);
    EXPECT_EQ(help[0].item.label, "About Tavrin");
    EXPECT_EQ(help[0].action, MenuAction::OpenAbout);
    EXPECT_EQ(help[1].command, UiCommand::open_notices());
}

// The dark theme has the larger and stronger shadow: alpha 145 of 255 is about 57 %, against 38,
// about 15 %, in the light one. The four offsets are compared as arrays, so a failure prints them
// together.
TEST(MenuModels, PopupShadowsAndConfigFollowTheTheme) {
    const auto dark = ui::menu_popup_shadow(true);
    EXPECT_EQ((std::array<int, 4>{dark.offset_x, dark.offset_y, dark.blur, dark.spread}),
              (std::array<int, 4>{0, 14, 34, 0}));
    EXPECT_EQ(dark.color, Color32::from_black_alpha(145));
    const auto light = ui::menu_popup_shadow(false);
    EXPECT_EQ((std::array<int, 4>{light.offset_x, light.offset_y, light.blur, light.spread}),
              (std::array<int, 4>{0, 10, 28, 0}));
    EXPECT_EQ(light.color, Color32::from_black_alpha(38));
    const auto theme = ui::main_window_theme(kestro_core::theme::Appearance::Light, std::nullopt);
    const auto config = ui::menu_config(theme);
    // The theme was built for the light appearance, so the config has to pick the light shadow by
    // itself.
    EXPECT_EQ(config.frame.shadow, light);
    EXPECT_EQ(config.frame.fill, theme.raised);
    EXPECT_EQ(config.frame.stroke.color, theme.border);
}

// ---- The window's title bar and menus ----

TestUiOptions window_options() {
    // The title bar tests use fixed coordinates, such as x = 600 for the middle and 1200 for the
    // right edge. Changing this size means changing them too.
    TestUiOptions options;
    options.screen_size = {1200.0f, 800.0f};
    return options;
}

// A whole main window driven without a real one. Member order matters: the app is created from the
// UI's context and the options of place, and since members are destroyed in reverse, it goes
// before both. A lambda stored in screens captures this, so a Window must stay where it was
// constructed.
struct Window {
    app_test::TestPlace place;
    TestUi ui{window_options()};
    std::unique_ptr<App> app;
    FrameDrawInputs inputs;
    ui::MainWindowScreens screens = ui::MainWindowScreens::standard();
    // Each pass of the last frames: its index and discard reasons.
    std::vector<std::pair<uint32_t, std::vector<std::string>>> passes;
    // Optional content of the workspace, drawn in each pass; the context menu tests put their
    // clickable area here.
    std::function<void(Ui&, Commands&)> body;

    // Starts from a state in which the menus can be used at once: the startup view is closed and
    // the audio reported as running. Accessibility is switched on because node() finds controls
    // through the accessibility nodes.
    Window() {
        auto created = App::create(ui.ctx(), std::nullopt, place.options());
        EXPECT_TRUE(created.has_value());
        app = std::move(*created);
        app->view.startup_open = false;
        inputs.audio = AudioState::Running;
        ui.ctx().set_accessibility_active(true);
        screens.window_chrome = [](Ui&) {};
        // Stands in for the real workspace. body is checked at the time of drawing, so a test may
        // set it after construction.
        screens.workspace_body = [this](Ui& u, const App&, Commands& c, const FrameDrawInputs&,
                                        ViewState&, bool, bool) {
            if (body) {
                body(u, c);
            }
        };
    }

    // Runs one frame, in which the closure may be called for several passes. out is assigned and
    // not appended to, so the last pass decides the result and a discarded pass cannot double a
    // command. The view is copied into the draft before drawing and back afterwards, which is how
    // flags such as settings_open reach the app.
    Commands frame() {
        Commands out;
        ui.run([&](Ui& root) {
            LogicalFrame f;
            f.draft = app->view;
            out = ui::show_main_window(root, *app, inputs, f, screens);
            passes.emplace_back(root.ctx().pass_index(), root.ctx().discard_reasons());
            app->view = *f.draft;
        });
        return out;
    }

    // Runs a frame and then up to six more while a repaint is due, joining their commands. The
    // limit ends the loop even if something keeps asking for repaints. Clearing passes first means
    // that discarded_for() speaks only of the frames since this call.
    Commands frames() {
        passes.clear();
        Commands all = frame();
        for (int i = 0; i < 6 && ui.repaint_due(); ++i) {
            const Commands more = frame();
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }

    // Needs the exact label and returns the first match. Labels need not be unique: "Stop" is both
    // in the Play menu and on the transport bar.
    const AccessNode* node(std::string_view label) {
        for (const AccessNode& n : ui.ctx().accessibility_nodes()) {
            if (n.info.label && *n.info.label == label) {
                return &n;
            }
        }
        return nullptr;
    }

    // A missing label fails the test and yields a point outside the window, so that a click which
    // follows cannot hit some other control.
    Vec2 centre(std::string_view label) {
        const AccessNode* n = node(label);
        EXPECT_NE(n, nullptr) << label;
        return n ? n->rect.center() : Vec2{-100.0f, -100.0f};
    }

    // Moves the pointer and lets the frames settle before clicking, so the control is already
    // hovered when the press arrives. The commands from those first frames are dropped; the result
    // holds only what came after the click.
    Commands click(std::string_view label) {
        const Vec2 at = centre(label);
        ui.move_pointer(at);
        frames();
        ui.click(at);
        return frames();
    }

    // True if at least one recorded pass was discarded for this reason, whether or not it had
    // others as well.
    bool discarded_for(std::string_view reason) const {
        return std::any_of(passes.begin(), passes.end(), [&](const auto& p) {
            return std::find(p.second.begin(), p.second.end(), reason) != p.second.end();
        });
    }
};

// Reduces commands to their tags, for checks in which the payload does not matter.
std::vector<UiTag> tags(const Commands& commands) {
    std::vector<UiTag> out;
    for (const auto& c : commands) {
        out.push_back(c.tag);
    }
    return out;
}

// Entries work in two ways: they push a command or they change the ViewState. A case lists the
// exact commands, where an empty list means that none may be pushed, and may add a check of the
// view.
TEST(MenuBar, ChoosingAnEntryPushesItsCommandOrFlagAndCloses) {
    struct Case {
        const char* heading;
        const char* entry;
        std::vector<UiCommand> commands;
        std::function<bool(const ViewState&)> flag;
    };
    // "Next bar" expects bar 1 because a freshly opened document stands at bar 0 and has two
    // passes.
    const std::vector<Case> cases{
        {"File", "Open score…", {UiCommand::open_score()}, {}},
        {"File", "Attach reference pages…", {UiCommand::open_pages()}, {}},
        {"File", "Save MusicXML…", {UiCommand::save_music_xml()}, {}},
        {"File", "Export MIDI…", {UiCommand::export_midi()}, {}},
        {"Edit", "Undo correction", {UiCommand::undo()}, {}},
        {"Edit", "Open settings", {}, [](const ViewState& v) { return v.settings_open; }},
        {"Play", "Stop", {UiCommand::stop()}, {}},
        {"Play", "Next bar", {UiCommand::go_to_bar(1)}, {}},
        {"Play", "Go to bar…", {}, [](const ViewState& v) { return v.bar_query == std::string(); }},
        {"Help", "About Tavrin", {}, [](const ViewState& v) { return v.about_open; }},
        {"Help", "Third-party notices", {UiCommand::open_notices()}, {}},
    };
    // One window for all cases (the commands are only queued, never run).
    Window w;
    open_document(w.app->session);
    // One history entry is enough to enable "Undo correction"; its content is never used, since
    // the command is not run.
    w.app->session.document->history.undo.push_back({});
    for (const Case& k : cases) {
        // Clears what an earlier case has set, so that its flag cannot satisfy a later one. The
        // frames that follow draw the cleared view before the heading is clicked.
        w.app->view.settings_open = false;
        w.app->view.about_open = false;
        w.app->view.bar_query = std::nullopt;
        w.frames();
        w.click(k.heading);
        ASSERT_NE(w.node(k.entry), nullptr) << k.entry;
        const Commands got = w.click(k.entry);
        EXPECT_EQ(got, k.commands) << k.entry;
        if (k.flag) {
            EXPECT_TRUE(k.flag(w.app->view)) << k.entry;
        }
        EXPECT_FALSE(w.ui.ctx().any_popup_open()) << k.entry;
        // (The transport bar has a "Stop" of its own.)
        if (std::string_view(k.entry) != "Stop") {
            EXPECT_EQ(w.node(k.entry), nullptr) << k.entry;
        }
    }
}

// Without a document all three entries are disabled. They must still be there: click() fails
// through centre() when a label is missing, so an empty result cannot come from an absent entry.
TEST(MenuBar, DisabledEntriesPushNothing) {
    Window w;
    w.frames();
    for (const char* entry : {"Save MusicXML…", "Export MIDI…", "Export audio (no take)"}) {
        w.click("File");
        EXPECT_TRUE(w.click(entry).empty()) << entry;
    }
}

// Hovering a heading switches menus only once one is open. The first loop checks the closed bar,
// the second moves on from an open File menu without another click.
TEST(MenuBar, TheOpenMenuFollowsThePointerAcrossHeadings) {
    Window w;
    open_document(w.app->session);
    w.frames();
    // Nothing open: hovering opens nothing.
    for (const char* heading : {"File", "Edit", "Play", "Help"}) {
        w.ui.move_pointer(w.centre(heading));
        w.frames();
        EXPECT_FALSE(w.ui.ctx().any_popup_open()) << heading;
    }
    w.click("File");
    ASSERT_NE(w.node("Open score…"), nullptr);
    const std::array<std::pair<const char*, const char*>, 3> steps{
        std::pair{"Edit", "Undo correction"}, std::pair{"Play", "Stop"},
        std::pair{"Help", "Third-party notices"}};
    for (const auto& [heading, entry] : steps) {
        w.ui.move_pointer(w.centre(heading));
        w.frames();
        EXPECT_NE(w.node(entry), nullptr) << heading;
        EXPECT_EQ(w.node("Open score…"), nullptr) << heading;
        // Switched in the first pass: the new popup was measured in a discarded pass.
        EXPECT_TRUE(w.discarded_for(kestro_core::menu::behavior_bar::MEASURE_HOVERED_REASON))
            << heading;
    }
}

// Ids are fetched once and used over many frames, as they stay the same from frame to frame. From
// File, Right leads to Edit and Left wraps round to Help; with no menu open, moving opens none.
TEST(MenuBar, ArrowKeysMoveBetweenHeadingsAndEntries) {
    Window w;
    w.frames();
    auto& ctx = w.ui.ctx();
    const Id file = w.node("File")->id;
    const Id edit = w.node("Edit")->id;
    const Id help = w.node("Help")->id;
    ctx.request_focus(file);
    w.frames();
    w.ui.key_press(Key::ArrowRight);
    w.frames();
    EXPECT_EQ(ctx.focused(), edit);
    EXPECT_FALSE(ctx.any_popup_open());
    ctx.request_focus(file);
    w.frames();
    w.ui.key_press(Key::ArrowLeft);
    w.frames();
    EXPECT_EQ(ctx.focused(), help);
    EXPECT_FALSE(ctx.any_popup_open());

    // File open, focus on its heading: Right closes File and focuses Edit.
    ctx.request_focus(file);
    // Opened through the context and not by a click, so that the focus stays on the heading. The
    // popup's id is derived from the heading's id and has to match the one the menu bar uses.
    ctx.open_popup(file.with("popup"));
    w.frames();
    ASSERT_NE(w.node("Open score…"), nullptr);
    w.ui.key_press(Key::ArrowRight);
    w.frames();
    EXPECT_EQ(w.node("Open score…"), nullptr);
    EXPECT_FALSE(ctx.is_popup_open(file.with("popup")));
    EXPECT_EQ(ctx.focused(), edit);

    // Down in an open menu without focus: the first enabled entry; Up wraps to the last.
    ctx.close_popup();
    // Edit holds the focus from the step before; it is given up so that Down starts with nothing
    // focused.
    ctx.surrender_focus(edit);
    w.frames();
    w.click("File");
    w.ui.key_press(Key::ArrowDown);
    w.frames();
    EXPECT_EQ(ctx.focused(), w.node("Open score…")->id);
    // With no document, save and both export entries are disabled. The enabled ones are the first
    // two, so Up from "Open score…" wraps to "Open image or PDF…".
    w.ui.key_press(Key::ArrowUp);
    w.frames();
    EXPECT_EQ(ctx.focused(), w.node("Open image or PDF…")->id);
}

// The rows must be equally wide although their labels differ in length, so the hover area does not
// depend on the text.
TEST(MenuBar, PopupRowsShareTheWidestWidthAtLeast232) {
    Window w;
    open_document(w.app->session);
    w.frames();
    w.click("File");
    w.frames();
    std::vector<float> widths;
    for (const char* entry : {"Open score…", "Attach reference pages…", "Save MusicXML…",
                              "Export MIDI…", "Export audio (WAV)…"}) {
        const AccessNode* n = w.node(entry);
        ASSERT_NE(n, nullptr) << entry;
        widths.push_back(n->rect.width());
    }
    // Checking one row against the minimum is enough, since the loop below holds the others to the
    // same width within half a pixel.
    EXPECT_GE(widths[0], 232.0f);
    for (const float width : widths) {
        EXPECT_NEAR(width, widths[0], 0.5f);
    }
}

TEST(TitleBar, BandMarginsDragAndDoubleClick) {
    Window w;
    w.frames();
    // Holds the platform commands of the last frame only. The helpers below therefore use frame()
    // and look after each one; frames() could run past the frame that carried the request.
    const auto commands_of = [&]() { return w.ui.last_result().platform.commands; };
    const auto moves = [&]() {
        uint32_t n = 0;
        for (const auto& c : commands_of()) {
            n += std::holds_alternative<tk::NativeMoveResizeCommand>(c) ? 1 : 0;
        }
        return n;
    };
    // Three outcomes: true asks to maximize, false to restore, and no value means that there was
    // no request.
    const auto maximize = [&]() -> std::optional<bool> {
        for (const auto& c : commands_of()) {
            if (const auto* m = std::get_if<tk::MaximizeCommand>(&c)) {
                return m->maximized;
            }
        }
        return std::nullopt;
    };
    // Presses, moves 12, 24 and 36 px to the right with a frame at each step, and adds up the move
    // requests. A whole drag must ask just once, not once per step. The second that passes after
    // the release keeps the next press from counting as part of a double click.
    const auto drag_from = [&](Vec2 at) {
        w.ui.move_pointer(at);
        w.frames();
        w.ui.press(at);
        w.frame();
        uint32_t total = moves();
        for (int i = 1; i <= 3; ++i) {
            w.ui.move_pointer(at + Vec2{12.0f * static_cast<float>(i), 0.0f});
            w.frame();
            total += moves();
        }
        w.ui.release(at + Vec2{36.0f, 0.0f});
        w.frame();
        w.ui.advance_time(1.0);
        return total;
    };
    // Margins: 9 above and below, 14 at the left, 12 at the right.
    for (const Vec2 at : {Vec2{600.0f, 4.0f}, Vec2{600.0f, 40.0f}, Vec2{8.0f, 22.0f}}) {
        // The band is 9 + 26 + 9 = 44 px high, so y = 4 lies in the upper margin and y = 40 in the
        // lower one, which starts at 35. x = 8 is inside the left margin of 14.
        EXPECT_EQ(drag_from(at), 0u) << at.x << "," << at.y;
    }
    EXPECT_EQ(drag_from({600.0f, 22.0f}), 1u);

    // Input is handed over a press at a time: the request may come a frame later.
    const auto double_click = [&](Vec2 at) {
        // The pause separates this pair from earlier clicks; the 0.1 s further down keeps its own
        // two clicks close enough to count as double.
        w.ui.advance_time(1.0);
        w.ui.move_pointer(at);
        w.frames();
        w.ui.click(at);
        w.frame();
        w.ui.advance_time(0.1);
        w.ui.click(at);
        std::optional<bool> got;
        for (int i = 0; i < 4; ++i) {
            // Looks at up to four frames and keeps the first request. The test is whether got
            // holds a value, so a request of false is kept as well.
            w.frame();
            got = got ? got : maximize();
        }
        return got;
    };
    EXPECT_EQ(double_click({600.0f, 22.0f}), std::optional<bool>(true));
    // The request alone changes nothing here, so the test reports the window as maximized itself.
    // The control then reads "Restore", and a double click asks for the opposite.
    w.ui.set_window({{1200.0f, 800.0f}, 1.0f, true, true, std::nullopt, std::nullopt});
    w.frames();
    EXPECT_NE(w.node("Restore"), nullptr);
    EXPECT_EQ(w.node("Maximize"), nullptr);
    EXPECT_EQ(double_click({600.0f, 22.0f}), std::optional<bool>(false));
    // On a heading or a control: no maximize request.
    EXPECT_EQ(double_click(w.centre("Edit")), std::nullopt);
    EXPECT_EQ(double_click(w.centre("Minimize")), std::nullopt);
}

// Closing goes through the command queue, so that the app can decide. Both direct ways, the close
// flag and a platform close command, must stay unused.
TEST(TitleBar, CloseControlQueuesOneRequestAndTheWindowStays) {
    Window w;
    open_document(w.app->session);
    w.frames();
    EXPECT_NE(w.node("Tavrin"), nullptr);
    const Commands got = w.click("Close");
    EXPECT_EQ(tags(got), std::vector<UiTag>{UiTag::RequestClose});
    EXPECT_FALSE(w.ui.last_result().close_requested);
    for (const auto& c : w.ui.last_result().platform.commands) {
        EXPECT_FALSE(std::holds_alternative<tk::CloseWindowCommand>(c));
    }
}

TEST(TitleBar, LayoutMarkAndMenuRegion) {
    Window w;
    w.frames();
    const AccessNode* file = w.node("File");
    const AccessNode* help = w.node("Help");
    const AccessNode* close = w.node("Close");
    ASSERT_TRUE(file && help && close);
    // The content area: 26 px high, 9 px down.
    EXPECT_NEAR(file->rect.min.y, 9.0f, 0.01f);
    EXPECT_NEAR(file->rect.height(), 26.0f, 0.01f);
    // The headings span exactly the measured labels.
    float measured = 0.0f;
    // Measuring text needs a Ui, hence a run of its own. It draws none of the window, which is why
    // w.frames() is called again before the shapes are read.
    w.ui.run([&](Ui& root) {
        const auto kit = kestro_core::i18n::kit_catalog(root.ctx());
        const std::array<std::string_view, 4> labels{kit.text("menu.file"), kit.text("menu.edit"),
                                                     kit.text("menu.play"), kit.text("menu.help")};
        measured = kestro_core::window_chrome::measure_labels(root, labels);
    });
    EXPECT_NEAR(help->rect.max.x - file->rect.min.x, measured, 0.5f);
    // The controls end 12 px from the right edge.
    EXPECT_NEAR(close->rect.center().x, 1200.0f - 12.0f - 55.0f + 48.5f, 0.5f);

    // The mark's staff lines in the accent at 55 %.
    const auto theme = ui::main_window_theme(kestro_core::theme::Appearance::Dark, std::nullopt);
    // The colour is premultiplied, so 55 % scales red, green, blue and alpha alike. A channel of
    // 255 gives 140.25, rounded to 140.
    const Color32 line = theme.accent.multiply(0.55f);
    EXPECT_EQ(line, Color32::from_rgba_premultiplied(
                        static_cast<uint8_t>(std::lround(theme.accent.r * 0.55)),
                        static_cast<uint8_t>(std::lround(theme.accent.g * 0.55)),
                        static_cast<uint8_t>(std::lround(theme.accent.b * 0.55)),
                        static_cast<uint8_t>(std::lround(theme.accent.a * 0.55))));
    w.frames();
    std::vector<float> ys;
    // Filters by colour and by the 44 px band, so that other lines in the window are not counted.
    for (const auto& shape : w.ui.shapes()) {
        if (const auto* seg = std::get_if<tk::LineSegmentShape>(&shape.shape)) {
            if (seg->stroke.color == line && seg->a.y < 44.0f) {
                ys.push_back(seg->a.y);
            }
        }
    }
    ASSERT_EQ(ys.size(), 4u);
    // Sorted because the order of drawing is not part of the check.
    std::sort(ys.begin(), ys.end());
    for (int i = 0; i < 4; ++i) {
        // The mark is laid out on 64 units and scaled to the 26 px content height, starting 9 px
        // down. The first line, at 22 units, lands at 9 + 8.94 = 17.94; the fourth, at 43 units,
        // at 26.47.
        EXPECT_NEAR(ys[i], 9.0f + 26.0f * (22.0f + 7.0f * static_cast<float>(i)) / 64.0f, 0.01f);
    }
}

// ---- Context menus ----

// A score whose first note is a dotted quarter C#4 (id 1), then a quarter and an eighth.
score_core::model::Score dotted_score() {
    using namespace score_core::model;
    Score score;
    Part part = Part::make("P1", "Piano");
    Attributes attributes = Attributes::defaults();
    // Two divisions make a quarter, so a length of 3 is a dotted quarter. The notes start at 0, 3
    // and 5, each where the one before ends.
    attributes.divisions = 2;
    Measure measure = Measure::make("1", attributes);
    // Pitch is step, alteration and octave: step 2 raised by 1 in octave 4 is the C#4 that the
    // menu heading shows.
    measure.events.push_back(Event::make_note(1, 0, 3, 1, 1, Pitch{2, 1, 4}));
    measure.events.push_back(Event::make_note(2, 3, 2, 1, 1, Pitch{3, 0, 4}));
    measure.events.push_back(Event::make_note(3, 5, 3, 1, 1, Pitch{4, 0, 4}));
    part.bars.push_back(measure);
    score.parts.push_back(part);
    // One past the highest id used above, so that a new note could not repeat an existing id.
    score.next_stable_note_id = 4;
    return score;
}

// A window whose workspace holds one clickable area with the note menu attached. data is read
// again in every pass, so a test can change the target or the audio state while the menu is open.
// The body captures this, so the object must not be moved.
struct NoteMenu {
    Window w;
    ui::NoteMenuData data;
    Commands commands;
    const Rect area{{100.0f, 200.0f}, {300.0f, 300.0f}};

    NoteMenu() {
        w.app->session.install_document(w.app->session.begin_open("song.musicxml"),
                                        document_of(dotted_score()));
        data.target = {0, 0, 1};
        data.audio = AudioState::Running;
        w.body = [this](Ui& u, Commands& c) {
            // Both pointers are set anew in each pass: the command list belongs to the pass being
            // drawn and must not be used after it.
            data.document = w.app->session.document.get();
            data.commands = &c;
            const Response r = u.interact(area, Id::root("note-area"), tk::Sense::click());
            ui::show_context_menu(u, r, data);
        };
        w.frames();
    }

    // Opens the menu with a secondary click in the middle of the area, after the pointer has
    // settled there.
    void open() {
        w.ui.move_pointer(area.center());
        w.frames();
        w.ui.click(area.center(), tk::PointerButton::Secondary);
        w.frames();
    }

    // The hover text of an entry, after resting on it.
    bool hover_shows(std::string_view entry, std::string_view text) {
        // The pointer must rest before the hover text appears, so a second is let pass between the
        // two rounds of frames. The text is then looked up as a node of its own.
        w.ui.move_pointer(w.centre(entry));
        w.frames();
        w.ui.advance_time(1.0);
        w.frames();
        return w.node(text) != nullptr;
    }
};

TEST(NoteMenu, HeadingWidthAndCorrections) {
    NoteMenu m;
    m.open();
    const AccessNode* heading = m.w.node("C#4 \u00B7 dotted quarter");
    ASSERT_NE(heading, nullptr);
    EXPECT_GE(m.w.node("Raise a semitone")->rect.width(), 180.0f);
    EXPECT_TRUE(ui::note_menu_open(m.w.ui.ctx()));
    // The note is selected first and then corrected, in that order. The arguments of the shift are
    // the semitones and the note id, so lowering is (-1, 1).
    const Commands got = m.w.click("Raise a semitone");
    EXPECT_EQ(got, (Commands{UiCommand::select_note(1), UiCommand::shift_semitones(1, 1)}));
    EXPECT_FALSE(m.w.ui.ctx().any_popup_open());

    const std::array<std::pair<const char*, UiCommand>, 3> more{
        std::pair{"Lower a semitone", UiCommand::shift_semitones(-1, 1)},
        std::pair{"Shorten note", UiCommand::set_duration(false, 1)},
        std::pair{"Lengthen note", UiCommand::set_duration(true, 1)}};
    // Choosing an entry closes the menu, so it is opened again for each one. The earlier commands
    // were not run, and the note is still the original C#4.
    for (const auto& [entry, command] : more) {
        m.open();
        EXPECT_EQ(m.w.click(entry), (Commands{UiCommand::select_note(1), command})) << entry;
    }
}

TEST(NoteMenu, PlaybackEntriesFollowTheBarAndTheAudioOutput) {
    {
        NoteMenu m;
        // The target's first value is the bar's place in playback and comes back as the last
        // argument of the command. The first argument tells playing (true) from only setting the
        // playhead (false).
        m.data.target = {3, 0, 1};
        m.open();
        EXPECT_EQ(m.w.click("Set playhead here"),
                  (Commands{UiCommand::play_from_note(false, 0, 1, 3)}));
        m.open();
        EXPECT_EQ(m.w.click("Play from note"),
                  (Commands{UiCommand::play_from_note(true, 0, 1, 3)}));
    }
    {
        // A skipped bar: both off with the reason; corrections on.
        NoteMenu m;
        // No place in playback means that the bar is never reached, so there is nowhere to put the
        // playhead.
        m.data.target = {std::nullopt, 0, 1};
        m.open();
        EXPECT_TRUE(m.w.click("Play from note").empty());
        m.open();
        EXPECT_TRUE(m.w.click("Set playhead here").empty());
        m.open();
        EXPECT_TRUE(m.hover_shows("Play from note", "This bar is skipped in playback."));
        EXPECT_TRUE(m.hover_shows("Set playhead here", "This bar is skipped in playback."));
        EXPECT_EQ(tags(m.w.click("Raise a semitone")),
                  (std::vector<UiTag>{UiTag::SelectNote, UiTag::ShiftSemitones}));
    }
    for (const auto& [audio, reason] : {std::pair{AudioState::Starting, "Starting audio output…"},
                                        std::pair{AudioState::Off, "No audio output found"}}) {
        NoteMenu m;
        // The menu takes the audio state from data, not from the window's inputs. Without running
        // output only playing is off; the playhead can still be set, here to bar 0.
        m.data.audio = audio;
        m.open();
        EXPECT_TRUE(m.hover_shows("Play from note", reason)) << reason;
        EXPECT_TRUE(m.w.click("Play from note").empty()) << reason;
        m.open();
        EXPECT_EQ(m.w.click("Set playhead here"),
                  (Commands{UiCommand::play_from_note(false, 0, 1, 0)}));
    }
}

TEST(NoteMenu, AVanishedNoteClosesTheMenu) {
    NoteMenu m;
    m.open();
    ASSERT_NE(m.w.node("Raise a semitone"), nullptr);
    // No note has id 99, which is what an open menu sees when its note disappears. The next frames
    // must close it without a further click.
    m.data.target.note = 99;
    m.w.frames();
    EXPECT_FALSE(m.w.ui.ctx().any_popup_open());
    EXPECT_EQ(m.w.node("Raise a semitone"), nullptr);
}

TEST(NoteMenu, WindowKeysAreHeldBackWhileOpen) {
    NoteMenu m;
    // Gives undo a history and the arrow keys a focused note. Without them the keys might push
    // nothing anyway, and the empty result below would prove little.
    m.w.app->session.document->history.undo.push_back({});
    m.w.app->session.document->focus_note = 1;
    m.open();
    ASSERT_TRUE(ui::note_menu_open(m.w.ui.ctx()));
    const Modifiers ctrl{false, true, false, false, true};
    m.w.ui.key_press(Key::Z, ctrl);
    m.w.ui.key_press(Key::Space);
    m.w.ui.key_press(Key::ArrowRight);
    m.w.ui.key_press(Key::ArrowLeft);
    // The four keys are only queued until these frames run, and the commands of all the frames are
    // joined, so one empty result covers every key.
    EXPECT_TRUE(m.w.frames().empty());
    // Inside it the arrows move between the entries.
    m.w.ui.key_press(Key::ArrowDown);
    m.w.frames();
    // Nothing in the menu was focused, so Down goes to the first enabled entry. That also shows
    // that the earlier Left and Right did not move the focus inside it.
    EXPECT_EQ(m.w.ui.ctx().focused(), m.w.node("Play from note")->id);
}

// Uses the same setup as the note menu, with an area in the workspace and a secondary click on it.
// No document is opened, so the entry has to work without one.
TEST(TempoMenu, RestoresTheWrittenTempo) {
    Window w;
    const Rect area{{100.0f, 200.0f}, {200.0f, 230.0f}};
    w.body = [&](Ui& u, Commands& c) {
        const Response r = u.interact(area, Id::root("tempo-field"), tk::Sense::click());
        ui::show_tempo_context_menu(u, r, tavrin::app::app_catalog(u.ctx()), c);
    };
    w.frames();
    w.ui.move_pointer(area.center());
    w.frames();
    w.ui.click(area.center(), tk::PointerButton::Secondary);
    w.frames();
    EXPECT_EQ(w.click("Restore written tempo"), (Commands{UiCommand::restore_written_tempo()}));
    EXPECT_FALSE(w.ui.ctx().any_popup_open());
}

} // namespace

} // namespace menus_test

#include "app/app.hpp"
#include "app_test_support.hpp"
#include "engine_test_scores.hpp"
#include "ui/main_window.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/transport.hpp"

#include "kestro_core/theme/style_set.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

namespace main_window_test {

namespace {

using namespace tavrin::app;
using kestro_core::theme::Appearance;
using kestro_core::toolkit::AccessNode;
using kestro_core::toolkit::Color32;
using kestro_core::toolkit::Context;
using kestro_core::toolkit::FontFamily;
using kestro_core::toolkit::FontId;
using kestro_core::toolkit::Key;
using kestro_core::toolkit::Modifiers;
using kestro_core::toolkit::TestUi;
using kestro_core::toolkit::TestUiOptions;
using kestro_core::toolkit::TextShape;
using kestro_core::toolkit::TextStyle;
using kestro_core::toolkit::Ui;
using kestro_core::toolkit::Vec2;
using tavrin::ui::Commands;
using tavrin::ui::MainWindowScreens;
using tavrin::ui::UiTag;
using tavrin_engine::domain::DocumentSession;
using tavrin_engine::domain::Notice;
using tavrin_engine::domain::ScoreDocument;
namespace workspace = tavrin::ui::workspace;

// Ctrl also sets command, so a shortcut matches whichever of the two flags the toolkit compares.
// Setting one alone would describe a different key press.
Modifiers mods(bool alt, bool ctrl, bool shift) {
    Modifiers m;
    m.alt = alt;
    m.ctrl = ctrl;
    m.command = ctrl;
    m.shift = shift;
    return m;
}

// Keeps the order of the commands and drops their arguments, for tests where the kind of command
// is all that matters. Tests that care about the argument compare whole Commands instead.
std::vector<UiTag> tags(const Commands& commands) {
    std::vector<UiTag> out;
    for (const auto& c : commands) {
        out.push_back(c.tag);
    }
    return out;
}

// Builds the small score at tempo 120, where each of the two bars lasts 2 seconds. The clock
// values in the tests rest on this: 0.5 s lies in the first bar and 2.5 s in the second.
std::unique_ptr<ScoreDocument> two_bar_document() {
    auto built = ScoreDocument::build(engine_test::small_score(120.0f), "song.musicxml",
                                      std::nullopt, tavrin_engine::domain::PlaybackVoice::Piano, 0);
    EXPECT_TRUE(built.has_value());
    return std::make_unique<ScoreDocument>(std::move(*built));
}

// install_document needs the value that begin_open returns, so the two calls go in this order. The
// pass count is checked here because the bar numbers expected by the tests assume exactly two
// passes. A failed ASSERT returns from this helper alone; the calling test continues.
void open_document(DocumentSession& session) {
    session.install_document(session.begin_open("song.musicxml"), two_bar_document());
    ASSERT_TRUE(session.document);
    ASSERT_EQ(workspace::bar_pass_count(session), 2u);
}

// A fixed size keeps pointer positions written as numbers valid: y = 790 is in the bottom strip of
// a window 800 high.
TestUiOptions window_options() {
    TestUiOptions options;
    options.screen_size = {1200.0f, 800.0f};
    return options;
}

// The window over a real `App` on a scripted context; the stand-in screens record their
// calls by name.
struct Window {
    // Declaration order matters from here on: the App is created from the context of ui and the
    // options of place, so both come before it and are destroyed after it.
    app_test::TestPlace place;
    TestUi ui{window_options()};
    std::unique_ptr<App> app;
    // Handed to the window in every frame. Tests change it between frames to alter the audio
    // state, the footer text or the unsaved prompt.
    FrameDrawInputs inputs;
    MainWindowScreens screens = MainWindowScreens::standard();
    // Names of the screens drawn in the latest frame body, in drawing order. It is cleared at the
    // start of each body, so it never mixes two frames.
    std::vector<std::string> calls;
    std::optional<uint64_t> palette_choice;
    bool prompt_closes = false;

    Window() {
        auto created = App::create(ui.ctx(), std::nullopt, place.options());
        EXPECT_TRUE(created.has_value());
        app = std::move(*created);
        // Starts with the start-up dialog closed, so tests see the plain window. The routing test
        // turns it on again for its own case.
        app->view.startup_open = false;
        // With audio running, a test has to switch it away on purpose to see playback disabled for
        // that reason.
        inputs.audio = AudioState::Running;
        // The standard screen is copied out before the member is overwritten. A lambda that called
        // screens.title_bar directly would end up calling itself without end.
        const auto title = screens.title_bar;
        screens.title_bar = [this, title](Ui& u, const App& a, const FrameDrawInputs& i,
                                          ViewState& d, Commands& c) {
            calls.push_back("title");
            return title(u, a, i, d, c);
        };
        screens.notices_dialog = [this](Ui&, ViewState&, Commands&) { calls.push_back("notices"); };
        screens.settings_and_about = [this](Ui&, ViewState& d, Commands&) {
            if (d.settings_open || d.about_open) {
                calls.push_back("settings");
            }
        };
        screens.voice_dialog = [this](Ui&, ViewState& d, Commands&) {
            if (d.voice_dialog_open) {
                calls.push_back("voice");
            }
        };
        // Turns the two flags into suffixes, so one string comparison checks both that the body
        // was drawn and what it was told: startup false and dialog true gives "body+dialog".
        screens.workspace_body = [this](Ui&, const App&, Commands&, const FrameDrawInputs&,
                                        ViewState&, bool startup, bool dialog) {
            calls.push_back(std::string("body") + (startup ? "+startup" : "") +
                            (dialog ? "+dialog" : ""));
        };
        screens.go_to_bar_palette = [this](Ui&, const App&, ViewState&) {
            calls.push_back("palette");
            return palette_choice;
        };
        const auto prompt = screens.unsaved_prompt;
        screens.unsaved_prompt = [this, prompt](Ui& u, const std::string& text, Commands& c) {
            calls.push_back("prompt:" + text);
            return prompt(u, text, c) || prompt_closes;
        };
        screens.startup_dialog = [this](Ui&, const App&, ViewState&, Commands&) {
            calls.push_back("startup");
        };
        screens.window_chrome = [this](Ui&) { calls.push_back("chrome"); };
    }

    // One frame; the draft is committed as the frame transaction would.
    Commands frame() {
        Commands out;
        calls.clear();
        ui.run([&](Ui& root) {
            // Cleared again inside the body, and out is assigned rather than appended to, so if
            // the context runs the body more than once for a frame, only the last pass is
            // reported.
            calls.clear();
            LogicalFrame f;
            // The window edits this copy and not app->view. The copy back after the call is what
            // lets an opened dialog or a typed query survive into the next frame.
            f.draft = app->view;
            out = tavrin::ui::show_main_window(root, *app, inputs, f, screens);
            app->view = *f.draft;
        });
        return out;
    }

    // Frames while one is due (held-back input arrives a pass at a time), their commands
    // in order.
    Commands frames() {
        // Runs one frame and then up to six more while the context still asks for a repaint. The
        // limit ends the loop even if something, such as an animation, keeps asking for frames.
        Commands all = frame();
        for (int i = 0; i < 6 && ui.repaint_due(); ++i) {
            const Commands more = frame();
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }

    // One press handed to the window's shortcuts alone.
    Commands shortcut(Key key, Modifiers held, bool text_focus) {
        // Calls handle_shortcuts without drawing the window, so no dialog, prompt or palette takes
        // part. It works on app->view itself, with no draft, and the caller decides whether a text
        // field counts as focused.
        Commands out;
        ui.key_press(key, held);
        ui.run([&](Ui& root) {
            out.clear();
            tavrin::ui::handle_shortcuts(root.ctx(), *app, out, app->view, text_focus);
        });
        return out;
    }

    // Finds the first accessibility node whose label is exactly the given text, or null if there
    // is none. The nodes come from what has already been drawn, so a frame must run before the
    // lookup. The cast is there because this method is const while ctx() is reached through a
    // non-const TestUi.
    const AccessNode* node(std::string_view label) const {
        for (const AccessNode& n : const_cast<TestUi&>(ui).ctx().accessibility_nodes()) {
            if (n.info.label && *n.info.label == label) {
                return &n;
            }
        }
        return nullptr;
    }

    // Compares the whole text of each drawn text shape, so a fragment of a longer line does not
    // count. Like node(), it looks at what the last run drew.
    bool drew_text(std::string_view text) {
        for (const auto& shape : ui.shapes()) {
            if (const auto* t = std::get_if<TextShape>(&shape.shape)) {
                if (t->galley->text == text) {
                    return true;
                }
            }
        }
        return false;
    }

    // The hover text shown after resting on the control labelled `label`.
    bool hover_shows(std::string_view label, std::string_view text) {
        const AccessNode* n = node(label);
        if (n == nullptr) {
            return false;
        }
        // The first frame registers the pointer over the control, the second comes after a full
        // second of rest, and the third gives the hover text another 0.1 s to appear. Jumping the
        // clock without the first frame would leave no rest time to measure.
        ui.move_pointer(n->rect.center());
        frame();
        ui.advance_time(1.0);
        frame();
        ui.advance_time(0.1);
        frame();
        return drew_text(text);
    }

    // Queues a click at the middle of the labelled control. Nothing reacts until the next frame,
    // so callers follow it with frames() to collect the commands.
    void click(std::string_view label) {
        const AccessNode* n = node(label);
        ASSERT_NE(n, nullptr) << label;
        ui.click(n->rect.center());
    }
};

// ---- Readiness, time readout and keys ----

TEST(Transport, PlaybackReadinessIsTestedInOrder) {
    DocumentSession session;
    EXPECT_EQ(workspace::playback_readiness(session, AudioState::Running),
              (workspace::PlaybackReadiness{false, {}}));
    open_document(session);
    EXPECT_EQ(workspace::playback_readiness(session, AudioState::Running),
              (workspace::PlaybackReadiness{true, {}}));
    EXPECT_EQ(workspace::playback_readiness(session, AudioState::Off).reason_key,
              "footer.no_device");
    EXPECT_EQ(workspace::playback_readiness(session, AudioState::Starting).reason_key,
              "footer.opening_audio");
    session.document->playback_prepared = 0;
    EXPECT_EQ(workspace::playback_readiness(session, AudioState::Off),
              (workspace::PlaybackReadiness{false, "footer.no_take"}));
}

// Seconds are cut, not rounded, and minutes are not folded into hours: 3725.9 s is 62 minutes and
// 5.9 s, read as "62:05". Negative, NaN and infinite values read as zero. Finite values too large
// for 64 bits stop at 18446744073709551615 s, which is 307445734561825860 minutes and 15 seconds;
// the last row, 2 to the power 64, is just one above that limit.
TEST(Transport, TimesReadAsMinutesAndSeconds) {
    const std::pair<double, std::string_view> table[] = {
        {0.0, "00:00"},
        {3725.9, "62:05"},
        {7500.0, "125:00"},
        {59.999, "00:59"},
        {-1.0, "00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00"},
        {std::numeric_limits<double>::infinity(), "00:00"},
        {-std::numeric_limits<double>::infinity(), "00:00"},
        {1e300, "307445734561825860:15"},
        {18446744073709551616.0, "307445734561825860:15"},
    };
    for (const auto& [seconds, text] : table) {
        EXPECT_EQ(workspace::play_time_text(seconds), text) << seconds;
    }
}

// One row of the key table: the state to set up, the keys pressed in a single frame, and the
// outcome. An empty expected means that no command may come back. The defaults describe a ready,
// idle player at the start of the score, so a row names only what differs.
struct KeyCase {
    std::string name;
    std::vector<std::pair<Key, Modifiers>> presses;
    AudioState audio = AudioState::Running;
    bool document = true;
    bool busy = false;
    bool blocked = false;
    bool playing = false;
    double elapsed = 0.0;
    // Puts the clock at 1000 s, far beyond the two bars, so that no pass is current.
    bool no_position = false;
    std::optional<tavrin::ui::UiCommand> expected = std::nullopt;
    // Whether Space is still unread after the call. A key that was not used must remain for other
    // controls; it is checked only in rows whose first key is Space.
    bool space_left = false;
};

// Space is used up when it plays or pauses, and stays in the input when playback is not ready, the
// window is blocked, the session is busy or Shift is held. Arrows do not need audio: with the
// output off and no current pass, right still goes to pass 0. The bar numbers in the commands are
// zero-based, so right at 0.5 s gives 1. With both arrows in one frame the step forward is the
// result.
TEST(Transport, TheSpaceAndArrowKeysPlayPauseAndStep) {
    using tavrin::ui::UiCommand;
    const Modifiers none;
    const Modifiers shift = mods(false, false, true);
    const std::pair<Key, Modifiers> space{Key::Space, none};
    const std::pair<Key, Modifiers> right{Key::ArrowRight, none};
    const std::pair<Key, Modifiers> left{Key::ArrowLeft, none};
    // clang-format off
    const std::vector<KeyCase> cases = {
        {.name = "space while starting", .presses = {space}, .audio = AudioState::Starting, .space_left = true},
        {.name = "space without output", .presses = {space}, .audio = AudioState::Off, .space_left = true},
        {.name = "space plays", .presses = {space}, .expected = UiCommand::play()},
        {.name = "space pauses", .presses = {space}, .playing = true, .elapsed = 0.5, .expected = UiCommand::pause()},
        {.name = "shift space", .presses = {{Key::Space, shift}}, .space_left = true},
        {.name = "blocked", .presses = {space}, .blocked = true, .space_left = true},
        {.name = "busy", .presses = {space}, .busy = true, .space_left = true},
        {.name = "no document", .presses = {space}, .document = false, .space_left = true},
        {.name = "right to the next pass", .presses = {right}, .elapsed = 0.5, .expected = UiCommand::go_to_bar(1)},
        {.name = "right without a playing pass", .presses = {right}, .audio = AudioState::Off, .no_position = true, .expected = UiCommand::go_to_bar(0)},
        {.name = "right on the last pass", .presses = {right}, .elapsed = 2.5},
        {.name = "left on the first pass", .presses = {left}, .elapsed = 0.5},
        {.name = "left back", .presses = {left}, .elapsed = 2.5, .expected = UiCommand::go_to_bar(0)},
        {.name = "right and left step forward", .presses = {left, right}, .elapsed = 0.5, .expected = UiCommand::go_to_bar(1)},
    };
    // clang-format on
    for (const KeyCase& c : cases) {
        // A new context and session for each row, so no key press or clock value leaks into the
        // next one.
        TestUi ui;
        DocumentSession session;
        if (c.document) {
            open_document(session);
        } else {
            // A session with passes but no document still does nothing.
            session.clock = {};
        }
        if (c.busy) {
            // Any value in wait makes the session busy. The number itself plays no part in these
            // checks, which is why the tests use different ones.
            session.wait = 99;
        }
        session.clock.playing = c.playing ? 1 : 0;
        session.clock.elapsed_seconds = c.no_position ? 1000.0 : c.elapsed;
        session.clock.total_seconds = c.no_position ? 1000.0 : 4.0;
        for (const auto& [key, m] : c.presses) {
            ui.key_press(key, m);
        }
        std::optional<tavrin::ui::UiCommand> got;
        bool space_left = false;
        ui.run([&](Ui& root) {
            got = workspace::space_key_command(root.ctx(), session, c.audio, c.blocked);
            // Has to be read in the same frame, straight after the call, since a key press belongs
            // to the frame that receives it.
            space_left = root.ctx().key_pressed(Key::Space);
        });
        EXPECT_EQ(got, c.expected) << c.name;
        if (c.presses.front().first == Key::Space) {
            EXPECT_EQ(space_left, c.space_left) << c.name;
        }
    }
}

// An arrow can be used up without giving a command: on the last pass, right has nowhere to go but
// still counts as handled. When blocked, the same press must remain for whatever is open.
TEST(Transport, ArrowKeysAreTakenOnlyWhenTheyDecide) {
    TestUi ui;
    DocumentSession session;
    open_document(session);
    session.clock.total_seconds = 4.0;
    session.clock.elapsed_seconds = 2.5; // the last pass
    ui.key_press(Key::ArrowRight);
    // Starts as true so that the check below fails if the frame body never runs.
    bool right_left = true;
    ui.run([&](Ui& root) {
        EXPECT_EQ(workspace::space_key_command(root.ctx(), session, AudioState::Running, false),
                  std::nullopt);
        right_left = root.ctx().key_pressed(Key::ArrowRight);
    });
    EXPECT_FALSE(right_left); // consumed with no command
    ui.key_press(Key::ArrowRight);
    ui.run([&](Ui& root) {
        EXPECT_EQ(workspace::space_key_command(root.ctx(), session, AudioState::Running, true),
                  std::nullopt);
        right_left = root.ctx().key_pressed(Key::ArrowRight);
    });
    EXPECT_TRUE(right_left); // blocked: left for others
}

// Steps count passes, not written bars. With the repeat, the 2-second passes start at 0, 2 and 4
// s, so 2.5 s is pass 1. Right goes to pass 2, which is bar 2, and left to pass 0, which is bar 1
// again. At 4.5 s the last pass is playing and right gives nothing.
TEST(Transport, TheArrowsStepThroughThePassesOfARepeat) {
    // Bar 1 repeats: passes bar 1, bar 1, bar 2.
    auto score = engine_test::small_score(120.0f);
    // Set before the build, because the passes counted below come from the document built out of
    // this score. The value 2 makes bar 1 play twice.
    score.parts[0].bars[0].backward_repeat = 2;
    auto built = ScoreDocument::build(std::move(score), "song.musicxml", std::nullopt,
                                      tavrin_engine::domain::PlaybackVoice::Piano, 0);
    ASSERT_TRUE(built.has_value());
    DocumentSession session;
    session.install_document(session.begin_open("song.musicxml"),
                             std::make_unique<ScoreDocument>(std::move(*built)));
    ASSERT_EQ(workspace::bar_pass_count(session), 3u);
    session.clock.elapsed_seconds = 2.5; // the second pass of bar 1
    TestUi ui;
    const auto key = [&](Key k) {
        std::optional<tavrin::ui::UiCommand> got;
        ui.key_press(k);
        ui.run([&](Ui& root) {
            got = workspace::space_key_command(root.ctx(), session, AudioState::Running, false);
        });
        return got;
    };
    EXPECT_EQ(key(Key::ArrowRight), tavrin::ui::UiCommand::go_to_bar(2));
    EXPECT_EQ(key(Key::ArrowLeft), tavrin::ui::UiCommand::go_to_bar(0));
    session.clock.elapsed_seconds = 4.5; // the last pass
    EXPECT_EQ(key(Key::ArrowRight), std::nullopt);
}

// ---- The transport bar drawn ----

TEST(Transport, PlayAndStopAreDisabledUntilTheScoreCanPlay) {
    Window w;
    w.frame();
    ASSERT_NE(w.node("Play (Space)"), nullptr);
    EXPECT_FALSE(w.node("Play (Space)")->info.enabled);
    EXPECT_FALSE(w.node("Stop")->info.enabled);
    EXPECT_FALSE(w.node("Bar —")->info.enabled);

    open_document(w.app->session);
    w.frame();
    EXPECT_TRUE(w.node("Play (Space)")->info.enabled);
    EXPECT_TRUE(w.node("Stop")->info.enabled);

    const std::pair<std::string, std::function<void(Window&)>> disabling[] = {
        {"no take", [](Window& x) { x.app->session.document->playback_prepared = 0; }},
        {"starting", [](Window& x) { x.inputs.audio = AudioState::Starting; }},
        {"no output", [](Window& x) { x.inputs.audio = AudioState::Off; }},
        {"busy", [](Window& x) { x.app->session.wait = 7; }},
    };
    for (const auto& [name, disable] : disabling) {
        // Each condition gets its own window, so that it is the sole reason for the disabled
        // state.
        Window x;
        open_document(x.app->session);
        disable(x);
        x.frame();
        ASSERT_NE(x.node("Play (Space)"), nullptr) << name;
        EXPECT_FALSE(x.node("Play (Space)")->info.enabled) << name;
        EXPECT_FALSE(x.node("Stop")->info.enabled) << name;
        // A click on a disabled control queues nothing.
        x.click("Play (Space)");
        EXPECT_TRUE(x.frames().empty()) << name;
    }
}

// Close to the end the button offers to play again: with 0.04 s of 10 left the label is "Play
// again", with 0.1 s left it is still "Play". Both labels lead to the same Play command.
TEST(Transport, ThePlayButtonFollowsTheClock) {
    Window w;
    open_document(w.app->session);
    auto& clock = w.app->session.clock;
    clock.total_seconds = 10.0;
    clock.elapsed_seconds = 9.96;
    w.frame();
    ASSERT_NE(w.node("Play again (Space)"), nullptr);
    w.click("Play again (Space)");
    EXPECT_EQ(tags(w.frames()), std::vector<UiTag>{UiTag::Play});

    clock.elapsed_seconds = 9.9;
    w.frame();
    EXPECT_NE(w.node("Play (Space)"), nullptr);

    // The Play command returned above was not carried out, so the clock is set to playing by hand.
    // For the same reason Stop can still be clicked after Pause further down.
    clock.playing = 1;
    clock.elapsed_seconds = 3.0;
    w.frame();
    const AccessNode* pause = w.node("Pause (Space)");
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(pause->info.selected, std::optional<bool>(true));
    EXPECT_TRUE(w.drew_text("00:03"));
    EXPECT_TRUE(w.drew_text("00:10"));
    w.click("Pause (Space)");
    EXPECT_EQ(tags(w.frames()), std::vector<UiTag>{UiTag::Pause});
    w.click("Stop");
    EXPECT_EQ(tags(w.frames()), std::vector<UiTag>{UiTag::Stop});
}

// Both times, 3 s as "00:03" and 70 s as "01:10", are plain labels without the status flag; the
// footer line is a label that carries it.
TEST(Transport, TheReadoutAndTheStatusLineAreReadAsLabels) {
    Window w;
    open_document(w.app->session);
    w.app->session.clock.total_seconds = 70.0;
    w.app->session.clock.elapsed_seconds = 3.0;
    w.inputs.footer_status = "2 bars \u00b7 8 notes";
    w.frame();
    for (const char* label : {"00:03", "01:10"}) {
        const AccessNode* n = w.node(label);
        ASSERT_NE(n, nullptr) << label;
        EXPECT_EQ(n->info.type, kestro_core::toolkit::WidgetType::Label) << label;
        EXPECT_FALSE(n->info.status) << label;
    }
    const AccessNode* status = w.node("2 bars \u00b7 8 notes");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->info.type, kestro_core::toolkit::WidgetType::Label);
    EXPECT_TRUE(status->info.status);
}

// The label counts bars from one, so 2.5 s, in pass 1, reads "Bar 2". Opening the palette is a
// view change and queues no command: bar_query holding a value is what marks the palette as open,
// and resetting it closes the palette.
TEST(Transport, TheBarButtonOpensThePaletteWithoutACommand) {
    Window w;
    w.frame();
    EXPECT_FALSE(w.node("Bar —")->info.enabled);
    open_document(w.app->session);
    w.app->session.clock.total_seconds = 4.0;
    w.app->session.clock.elapsed_seconds = 2.5;
    w.frame();
    ASSERT_NE(w.node("Bar 2"), nullptr);
    EXPECT_TRUE(w.node("Bar 2")->info.enabled);
    EXPECT_TRUE(w.hover_shows("Bar 2", "Go to bar… (Ctrl + G)"));
    w.click("Bar 2");
    EXPECT_TRUE(w.frames().empty());
    EXPECT_EQ(w.app->view.bar_query, std::optional<std::string>(""));
}

// ---- Shortcuts ----

struct ShortcutCase {
    std::string name;
    Key key;
    Modifiers held;
    std::vector<UiTag> expected;
    // The full command expected, arguments included; left empty when the key must do nothing.
    std::optional<tavrin::ui::UiCommand> exact = std::nullopt;
};

// Some shortcuts queue a command (undo, redo, save, open) while others change app->view at once
// and return nothing (zoom, settings, palette). The commands are not carried out, so the history
// entries added here stay in place from one press to the next.
TEST(Shortcuts, TheWindowShortcutsAct) {
    Window w;
    open_document(w.app->session);
    auto& history = w.app->session.document->history;
    const auto run = [&](Key key, Modifiers held) { return tags(w.shortcut(key, held, false)); };
    const Modifiers ctrl = mods(false, true, false);
    const Modifiers ctrl_shift = mods(false, true, true);
    // Empty histories: nothing, and Ctrl+Shift+Z is never Ctrl+Z.
    EXPECT_EQ(run(Key::Z, ctrl), std::vector<UiTag>{});
    // With something to undo and nothing to redo, Ctrl+Shift+Z must still do nothing. A match on
    // Ctrl+Z that ignored Shift would show up here as an Undo.
    history.undo.push_back({});
    EXPECT_EQ(run(Key::Z, ctrl_shift), std::vector<UiTag>{});
    EXPECT_EQ(run(Key::Z, ctrl), std::vector<UiTag>{UiTag::Undo});
    history.redo.push_back({});
    EXPECT_EQ(run(Key::Z, ctrl_shift), std::vector<UiTag>{UiTag::Redo});
    EXPECT_EQ(run(Key::S, ctrl), std::vector<UiTag>{UiTag::SaveMusicXml});
    EXPECT_EQ(run(Key::O, ctrl), std::vector<UiTag>{UiTag::OpenScore});
    // Moved away from 1000 first, so that the reset by Ctrl+0 can be seen.
    w.app->view.staff_zoom = 1500;
    EXPECT_EQ(run(Key::Num0, ctrl), std::vector<UiTag>{});
    EXPECT_EQ(w.app->view.staff_zoom, 1000);
    EXPECT_EQ(run(Key::Comma, ctrl), std::vector<UiTag>{});
    EXPECT_TRUE(w.app->view.settings_open);
    // Closed again so that the following shortcuts start with nothing open.
    w.app->view.settings_open = false;
    EXPECT_EQ(run(Key::G, ctrl), std::vector<UiTag>{});
    EXPECT_EQ(w.app->view.bar_query, std::optional<std::string>(""));
    w.app->view.bar_query.reset();
    // Busy: no save and no palette.
    w.app->session.wait = 3;
    EXPECT_EQ(run(Key::S, ctrl), std::vector<UiTag>{});
    EXPECT_EQ(run(Key::G, ctrl), std::vector<UiTag>{});
    EXPECT_FALSE(w.app->view.bar_query.has_value());
    // Opening another score is still allowed while the session is busy, unlike saving and the
    // palette.
    EXPECT_EQ(run(Key::O, ctrl), std::vector<UiTag>{UiTag::OpenScore});
}

// Every command must carry the selected note, 3, after its amount. Modifiers decide between the
// arrow commands: none moves by steps, Shift by octaves, Alt by semitones, and Alt wins when both
// are held. Ctrl with an arrow gives nothing. Delete works even with Alt and Shift held, while R
// with Shift does not toggle the rest.
TEST(Shortcuts, TheNoteKeysActOnTheSelectedNote) {
    using tavrin::ui::UiCommand;
    const Modifiers none;
    const Modifiers shift = mods(false, false, true);
    const Modifiers alt = mods(true, false, false);
    const std::vector<ShortcutCase> cases = {
        {"delete", Key::Delete, mods(true, false, true), {}, UiCommand::delete_event(3)},
        {"backspace", Key::Backspace, none, {}, UiCommand::delete_event(3)},
        {"r", Key::R, none, {}, UiCommand::toggle_rest(3)},
        {"shift r", Key::R, shift, {}, std::nullopt},
        {"t", Key::T, none, {}, UiCommand::toggle_tie(3)},
        {"period", Key::Period, none, {}, UiCommand::toggle_dot(3)},
        {"shift up", Key::ArrowUp, shift, {}, UiCommand::shift_octave(1, 3)},
        {"shift down", Key::ArrowDown, shift, {}, UiCommand::shift_octave(-1, 3)},
        {"alt up", Key::ArrowUp, alt, {}, UiCommand::shift_semitones(1, 3)},
        {"alt down", Key::ArrowDown, alt, {}, UiCommand::shift_semitones(-1, 3)},
        {"shift alt up",
         Key::ArrowUp,
         mods(true, false, true),
         {},
         UiCommand::shift_semitones(1, 3)},
        {"up", Key::ArrowUp, none, {}, UiCommand::move_by_steps(1, 3)},
        {"down", Key::ArrowDown, none, {}, UiCommand::move_by_steps(-1, 3)},
        {"ctrl up", Key::ArrowUp, mods(false, true, false), {}, std::nullopt},
    };
    Window w;
    open_document(w.app->session);
    w.app->session.document->focus_note = 3;
    const auto run = [&](Key key, Modifiers held, bool text_focus) {
        return w.shortcut(key, held, text_focus);
    };
    for (const ShortcutCase& c : cases) {
        const Commands got = run(c.key, c.held, false);
        if (c.exact) {
            EXPECT_EQ(got, Commands{*c.exact}) << c.name;
        } else {
            EXPECT_TRUE(got.empty()) << c.name;
        }
        // The same press again with a text field focused: the keys then belong to the typing and
        // must not edit the note.
        EXPECT_TRUE(run(c.key, c.held, true).empty()) << c.name << " with a text field focused";
    }
    // Busy, or no selection: inert.
    w.app->session.wait = 1;
    EXPECT_TRUE(run(Key::R, none, false).empty());
    // Cleared before the selection is removed, so the last check fails or passes on the missing
    // selection alone.
    w.app->session.wait.reset();
    w.app->session.document->focus_note.reset();
    EXPECT_TRUE(run(Key::R, none, false).empty());
}

// Runs whole frames instead of shortcut(), because it is the window that works out whether
// something is open. The check is limited to the rest command, so other commands in the frame do
// not matter.
TEST(Shortcuts, NoteKeysAreInertWhileSomethingIsOpen) {
    const std::pair<std::string, std::function<void(Window&)>> openers[] = {
        {"settings", [](Window& w) { w.app->view.settings_open = true; }},
        {"voice dialog", [](Window& w) { w.app->view.voice_dialog_open = true; }},
        {"notices", [](Window& w) { w.app->view.notices_open = true; }},
        {"palette", [](Window& w) { w.app->view.bar_query = "1"; }},
        {"prompt", [](Window& w) { w.inputs.prompt_text = "Open another score?"; }},
        {"note menu",
         [](Window& w) {
             // The same id is used twice: stored under the note menu's key in the context's
             // memory, and opened as a popup. Together they put the context in the state of an
             // open note menu without a right click on a note.
             const auto id = kestro_core::toolkit::Id::root("note-popup");
             w.ui.ctx().memory().insert_temp(
                 kestro_core::toolkit::Id::root("tavrin-note-context-menu"), id);
             w.ui.ctx().open_popup(id);
         }},
    };
    for (const auto& [name, open] : openers) {
        Window w;
        open_document(w.app->session);
        w.app->session.document->focus_note = 3;
        open(w);
        w.ui.key_press(Key::R);
        const Commands got = w.frame();
        for (const auto& c : got) {
            EXPECT_NE(c.tag, UiTag::ToggleRest) << name;
        }
    }
}

// ---- Routing ----

TEST(MainWindow, DrawsInOrderAndRoutesTheDialogs) {
    Window w;
    w.app->view.settings_open = true;
    w.app->view.voice_dialog_open = true;
    w.frame();
    EXPECT_EQ(w.calls,
              (std::vector<std::string>{"title", "settings", "voice", "body+dialog", "chrome"}));

    // The notices dialog hides the settings, About and voice dialogs.
    w.app->view.notices_open = true;
    w.app->view.about_open = true;
    w.frame();
    EXPECT_EQ(w.calls, (std::vector<std::string>{"title", "notices", "body+dialog", "chrome"}));

    // The start-up dialog: wanted only with no dialog and nothing opening.
    Window s;
    s.app->view.startup_open = true;
    s.app->view.bar_query = "";
    s.frame();
    EXPECT_EQ(s.calls, (std::vector<std::string>{"title", "body+startup", "startup", "chrome"}));
    EXPECT_FALSE(s.app->view.bar_query.has_value());
}

// While the prompt text is set, the prompt takes over: settings stays marked open but is not
// drawn, the palette is closed, and Ctrl+Z gives nothing although there is something to undo. The
// standard prompt runs behind the recorder, which is how Escape turns into KeepEditing.
TEST(MainWindow, ThePromptShowsAloneAndEscapeKeepsEditing) {
    Window w;
    open_document(w.app->session);
    w.app->session.document->history.undo.push_back({});
    w.app->view.settings_open = true;
    w.app->view.bar_query = "2";
    w.inputs.prompt_text = "Close Tavrin? Your unsaved corrections will be lost.";
    w.ui.key_press(Key::Z, mods(false, true, false));
    EXPECT_TRUE(w.frame().empty());
    EXPECT_EQ(w.calls,
              (std::vector<std::string>{
                  "title", "body+dialog",
                  "prompt:Close Tavrin? Your unsaved corrections will be lost.", "chrome"}));
    EXPECT_FALSE(w.app->view.bar_query.has_value());
    // A click beside the prompt closes nothing.
    w.ui.click({20.0f, 300.0f});
    EXPECT_TRUE(w.frames().empty());
    w.ui.key_press(Key::Escape);
    EXPECT_EQ(tags(w.frame()), std::vector<UiTag>{UiTag::KeepEditing});
}

// Goes through one condition at a time: no document, then a busy session, then a palette that may
// stay and returns a choice. The choice 1 becomes go_to_bar(1).
TEST(MainWindow, ThePaletteClosesWhenItMayNotStayAndAChoiceGoesToTheBar) {
    Window w;
    w.app->view.bar_query = "";
    w.frame(); // no document
    EXPECT_FALSE(w.app->view.bar_query.has_value());
    open_document(w.app->session);
    w.app->view.bar_query = "";
    w.app->session.wait = 4;
    w.frame(); // busy
    EXPECT_FALSE(w.app->view.bar_query.has_value());
    w.app->session.wait.reset();
    w.app->view.bar_query = "2";
    // Given a value so that its removal can be seen: going to a bar from the palette also clears
    // the followed system.
    w.app->view.follow.system = 3;
    w.palette_choice = 1;
    // The palette's own keys are its own: Space does not play while it is open.
    w.ui.key_press(Key::Space);
    const Commands got = w.frame();
    EXPECT_EQ(got, Commands{tavrin::ui::UiCommand::go_to_bar(1)});
    EXPECT_FALSE(w.app->view.follow.system.has_value());
    EXPECT_NE(std::find(w.calls.begin(), w.calls.end(), "palette"), w.calls.end());
}

// A click on the status bar gives a command only while there is a notice to dismiss. Of the two
// notices, the busy one is not drawn as text by the window, whereas the refused edit gets a
// visible row.
TEST(MainWindow, TheStatusBarDismissesANoticeAndTheNoticeRowShowsRefusedEdits) {
    Window w;
    w.frame();
    const Vec2 status{600.0f, 790.0f};
    w.ui.click(status);
    EXPECT_TRUE(w.frames().empty());

    w.app->session.show_notice(Notice{Notice::Busy{}});
    w.frame();
    w.ui.click(status);
    EXPECT_EQ(tags(w.frames()), std::vector<UiTag>{UiTag::DismissNotice});
    // The notice is still set at this point, because DismissNotice was returned but not carried
    // out, so the missing text is not due to its removal.
    EXPECT_FALSE(w.drew_text(Notice{Notice::Busy{}}.text()));

    // The refused-edit notice slides in as a row of its own.
    w.app->session.show_notice(Notice{Notice::EditRefused{}});
    ASSERT_EQ(w.app->session.notice->number(), 12);
    // The first frame starts the slide; half a second later the row has had time to come in and
    // its text is drawn.
    w.frame();
    w.ui.advance_time(0.5);
    w.frame();
    EXPECT_TRUE(w.drew_text(w.app->session.notice->text()));
}

// The key rules tested on the bare session, now through the window: from the start of the score
// right goes to pass 1, and Space plays. An open About dialog is enough to block Space.
TEST(MainWindow, SpaceAndArrowsStepWhenNothingIsOpen) {
    Window w;
    open_document(w.app->session);
    w.ui.key_press(Key::ArrowRight);
    EXPECT_EQ(w.frame(), Commands{tavrin::ui::UiCommand::go_to_bar(1)});
    w.ui.key_press(Key::Space);
    EXPECT_EQ(tags(w.frame()), std::vector<UiTag>{UiTag::Play});
    w.app->view.about_open = true;
    w.ui.key_press(Key::Space);
    EXPECT_TRUE(w.frame().empty());
}

// ---- Theme and text styles ----

TEST(MainWindow, TheThemeHasTheWindowsColoursInBothAppearances) {
    using tavrin::ui::main_window_theme;
    const auto dark = main_window_theme(Appearance::Dark, std::nullopt);
    const auto light = main_window_theme(Appearance::Light, std::nullopt);
    const std::pair<Color32, uint32_t> table[] = {
        {dark.background, 0x0E1016},     {light.background, 0xF5F7FB},
        {dark.surface, 0x151820},        {light.surface, 0xEDF1F8},
        {dark.raised, 0x1D212C},         {light.raised, 0xFFFFFF},
        {dark.text, 0xF3F5FA},           {light.text, 0x141820},
        {dark.muted_text, 0x9AA2B4},     {light.muted_text, 0x5E6676},
        {dark.border, 0x2C3241},         {light.border, 0xD8DEEA},
        {dark.accent, 0x0284C7},         {light.accent, 0x0369A1},
        {dark.accent_strong, 0x70D6FF},  {light.accent_strong, 0x0284C7},
        {dark.text_on_accent, 0xFFFFFF}, {light.text_on_accent, 0xFFFFFF},
        {dark.accent_soft, 0x172838},    {light.accent_soft, 0xE0F2FE},
        {dark.hover, 0x242936},          {light.hover, 0xE5EAF4},
        {dark.danger, 0xFB7185},         {light.danger, 0xC41A38},
        {dark.success, 0x34D399},        {light.success, 0x0A7248},
        {dark.warning, 0xFBBF24},        {light.warning, 0xA44800},
    };
    for (const auto& [colour, rgb] : table) {
        // Splits the packed colour into its bytes: 0x0E1016 becomes red 0x0E, green 0x10 and blue
        // 0x16.
        EXPECT_EQ(colour, Color32::from_rgb(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF))
            << std::hex << rgb;
    }
    EXPECT_TRUE(dark.dark && dark.comfortable && !dark.reduced_motion);
    EXPECT_TRUE(!light.dark && light.comfortable && !light.reduced_motion);
    EXPECT_EQ(main_window_theme(Appearance::System, std::nullopt), dark);
    EXPECT_EQ(main_window_theme(Appearance::System, true), dark);
    EXPECT_EQ(main_window_theme(Appearance::System, false), light);

    // The window installs it each frame; the desktop's report drives System.
    Window w;
    w.app->view.appearance = Appearance::System;
    w.frame();
    EXPECT_EQ(kestro_core::theme::current_for_context(w.ui.ctx()).background, dark.background);
    // Changed between two frames to show that the theme is worked out anew: the same window turns
    // from dark to light with no change to app->view.
    kestro_core::theme::style_set(w.ui.ctx()).system_mode = kestro_core::theme::ThemeMode::Light;
    w.frame();
    EXPECT_EQ(kestro_core::theme::current_for_context(w.ui.ctx()).background, light.background);
}

TEST(TextStyles, TheScoreStylesAreSizedFromTheBodyStyle) {
    using tavrin::ui::score_text_styles;
    const FontFamily family = FontFamily::proportional();
    std::map<TextStyle, FontId> styles{{TextStyle::Body, FontId{12.5f, family}}};
    const auto derived = score_text_styles(styles);
    EXPECT_EQ(derived.title.size, 20.0f);
    EXPECT_EQ(derived.subtitle.size, 15.0f);
    EXPECT_EQ(derived.caption.size, 12.0f);
    EXPECT_EQ(derived.caption.family, family);
    styles[TextStyle::Body] = FontId{16.0f, FontFamily::monospace()};
    EXPECT_EQ(score_text_styles(styles).title, (FontId{23.5f, FontFamily::monospace()}));
    EXPECT_EQ(score_text_styles({}).caption.size, 12.0f);

    // The App adds them to every style of its context.
    Window w;
    std::optional<FontId> caption;
    w.ui.run([&](Ui& root) { caption = tavrin::ui::named_text_style(root, "score-caption"); });
    ASSERT_TRUE(caption.has_value());
    EXPECT_GT(caption->size, 0.0f);
}

} // namespace

namespace {

// ---- The go-to-bar palette and the voice dialog in the window ----

TEST(MainWindow, CtrlGATypedNumberAndEnterGoToThatBar) {
    Window w;
    open_document(w.app->session);
    w.screens.go_to_bar_palette = MainWindowScreens::standard().go_to_bar_palette;
    w.app->view.follow.system = 3;
    w.ui.key_press(Key::G, mods(false, true, false));
    EXPECT_TRUE(w.frames().empty());
    ASSERT_EQ(w.app->view.bar_query, std::optional<std::string>(""));
    EXPECT_TRUE(w.drew_text("2 results"));
    w.ui.type_text("2");
    EXPECT_TRUE(w.frames().empty());
    EXPECT_TRUE(w.drew_text("1 result"));
    w.ui.key_press(Key::Enter);
    const Commands commands = w.frames();
    EXPECT_EQ(commands, Commands{tavrin::ui::UiCommand::go_to_bar(1)});
    EXPECT_FALSE(w.app->view.bar_query.has_value());
    EXPECT_FALSE(w.app->view.follow.system.has_value());
    // The palette is closed: Enter does nothing more.
    w.ui.key_press(Key::Enter);
    EXPECT_TRUE(w.frames().empty());
}

// The button is labelled with the current voice, so view.voice = 1 is what makes it read "Soft
// piano". Opening the dialog is a view change without a command; choosing Flute queues
// set_voice(4) and closes the dialog. No document is opened, so a voice can be chosen without one.
TEST(MainWindow, TheVoiceButtonOpensTheVoiceDialog) {
    Window w;
    w.screens.voice_dialog = MainWindowScreens::standard().voice_dialog;
    w.app->view.voice = 1;
    w.frame();
    w.click("Soft piano");
    EXPECT_TRUE(w.frames().empty());
    EXPECT_TRUE(w.app->view.voice_dialog_open);
    const AccessNode* flute = w.node("Flute");
    ASSERT_NE(flute, nullptr);
    w.ui.move_pointer(flute->rect.center());
    w.frames();
    w.ui.click(flute->rect.center());
    EXPECT_EQ(w.frames(), Commands{tavrin::ui::UiCommand::set_voice(4)});
    EXPECT_FALSE(w.app->view.voice_dialog_open);
}

} // namespace

} // namespace main_window_test

/*
 * Drives the real main window without a display to check the settings, about, notices and
 * unsaved-changes dialogs. A test sets a flag in the view or a prompt text, runs frames, then
 * looks at painted text, accessibility nodes, the view and the commands that came back. Clicks,
 * keys and time are fed in by the test, and frames run until no repaint is due. Settings and About
 * close by changing the view alone, while the notices and the prompt also answer with commands, so
 * tests check which of the two happened. The text of the notices is checked line by line as well.
 */
#include "app/app.hpp"
#include "app_test_support.hpp"
#include "ui/main_window.hpp"
#include "ui/text_styles.hpp"
#include "ui/workspace/notices_dialog.hpp"

#include "kestro_core/i18n/language.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/ui.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <variant>

namespace settings_dialog_test {

namespace {

using namespace tavrin::app;
using kestro_core::i18n::Language;
using kestro_core::theme::Appearance;
using kestro_core::toolkit::AccessNode;
using kestro_core::toolkit::Key;
using kestro_core::toolkit::Rect;
using kestro_core::toolkit::TestUi;
using kestro_core::toolkit::TestUiOptions;
using kestro_core::toolkit::TextShape;
using kestro_core::toolkit::Ui;
using kestro_core::toolkit::Vec2;
using tavrin::ui::Commands;
using tavrin::ui::UiTag;

// Keeps order and repeats, so comparing with a one-element vector proves that exactly one command
// was pushed.
std::vector<UiTag> tags(const Commands& commands) {
    std::vector<UiTag> out;
    for (const auto& c : commands) {
        out.push_back(c.tag);
    }
    return out;
}

// The main window with its real dialogs over an `App` on a scripted context; the draft is
// committed after each pass as the frame transaction does.
struct Screen {
    // Members are built in this order and destroyed in reverse. The app is created from the
    // context in `ui` and the options from `place`, so both must stand before it and outlive it.
    app_test::TestPlace place;
    std::optional<std::filesystem::path> state_file;
    TestUi ui;
    std::unique_ptr<App> app;
    // Kept between frames, so a test sets a field such as the prompt text once and every later
    // frame sees it.
    FrameDrawInputs inputs;

    explicit Screen(Vec2 size = {1200.0f, 800.0f},
                    std::optional<std::filesystem::path> state = std::nullopt)
        : ui(options(size, state)) {
        auto created = App::create(ui.ctx(), std::nullopt, place.options());
        EXPECT_TRUE(created.has_value());
        app = std::move(*created);
        // Cleared so that a test begins with just the view it opens by setting a flag itself.
        app->view.startup_open = false;
        tavrin::ui::install_text_styles(ui.ctx());
        inputs.audio = AudioState::Running;
    }

    // Static because the constructor calls it while initialising `ui`, before the rest of the
    // object exists.
    static TestUiOptions options(Vec2 size, std::optional<std::filesystem::path> state) {
        TestUiOptions o;
        o.screen_size = size;
        o.state_file = std::move(state);
        return o;
    }

    // Runs one frame on a copy of the view and returns the commands of the last pass. `out` is
    // assigned and not appended to, so if a pass is repeated its commands are not counted twice.
    Commands frame() {
        Commands out;
        ui.run([&](Ui& root) {
            // Made inside the callback, so each pass starts from the committed view and not from a
            // draft that an earlier pass has changed.
            LogicalFrame f;
            f.draft = app->view;
            out = tavrin::ui::show_main_window(root, *app, inputs, f);
            // A pass that will be discarded must leave no trace in the view; otherwise the
            // repeated pass would start from its changes.
            if (!root.ctx().will_discard()) {
                app->view = *f.draft;
            }
        });
        return out;
    }

    // Runs one frame and then up to six more while a repaint is due, so at most seven. The limit
    // ends the loop even if an animation keeps asking for repaints. Commands from all these frames
    // are joined, so a test need not know which frame answered its input.
    Commands frames() {
        Commands all = frame();
        for (int i = 0; i < 6 && ui.repaint_due(); ++i) {
            const Commands more = frame();
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }

    // The pointers lead into `shapes`, which each call replaces. Use them before the next call; a
    // test that compares two moments saves the number it needs and looks the text up again.
    std::vector<const TextShape*> texts() {
        shapes = ui.shapes();
        std::vector<const TextShape*> out;
        for (const auto& shape : shapes) {
            if (const auto* t = std::get_if<TextShape>(&shape.shape)) {
                out.push_back(t);
            }
        }
        return out;
    }

    // Matches the complete string of a shape, not a part of it, and returns the first match or
    // null.
    const TextShape* text(std::string_view wanted) {
        for (const TextShape* t : texts()) {
            if (t->galley->text == wanted) {
                return t;
            }
        }
        return nullptr;
    }
    // This also refreshes `shapes`, so a pointer obtained earlier from text() must not be used
    // after it.
    bool shows(std::string_view wanted) { return text(wanted) != nullptr; }

    // The controls labelled `label`, top to bottom.
    std::vector<const AccessNode*> nodes(std::string_view label) {
        // Callers here read the rectangles before they run another frame, because the nodes
        // describe the last one.
        std::vector<const AccessNode*> out;
        for (const AccessNode& n : ui.ctx().accessibility_nodes()) {
            if (n.info.label && *n.info.label == label) {
                out.push_back(&n);
            }
        }
        // Sorting by top edge gives front() and back() a fixed meaning: the highest and the lowest
        // control with that label.
        std::sort(out.begin(), out.end(), [](const AccessNode* a, const AccessNode* b) {
            return a->rect.min.y < b->rect.min.y;
        });
        return out;
    }

    Commands click_at(Vec2 at) {
        ui.click(at);
        return frames();
    }
    // The lowest control with `label` (a footer button under the header's).
    Commands click(std::string_view label) {
        // A missing label is recorded as a failure and gives an empty command list, so the test
        // can go on without reading from an empty vector.
        const auto found = nodes(label);
        EXPECT_FALSE(found.empty()) << label;
        return found.empty() ? Commands{} : click_at(found.back()->rect.center());
    }
    // Finds its target by painted text, which suits segments and list entries that are recognised
    // by their wording. It takes the first match, where click() takes the lowest.
    Commands click_text(std::string_view label) {
        const TextShape* t = text(label);
        EXPECT_NE(t, nullptr) << label;
        if (t == nullptr) {
            return {};
        }
        // The position is the top left corner of the text. Text at (100, 50) with size 40 by 20 is
        // clicked at (120, 60).
        return click_at(Rect::from_min_size(t->pos, t->galley->size()).center());
    }
    Commands escape() {
        ui.key_press(Key::Escape);
        return frames();
    }
    // Frames after the fade-ins have finished: a dialog closed in the last pass is gone.
    void settle() {
        // The first frame takes in the change just made, so a fade that it starts is already under
        // way when the clock moves.
        frame();
        // Moves the scripted clock by one second; the test does not wait.
        ui.advance_time(1.0);
        frames();
    }

    // Owns the shapes that the pointers from texts() and text() refer to.
    std::vector<kestro_core::toolkit::ClippedShape> shapes;
};

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates.
bool valid_utf8(std::string_view text) {
    // Always stands on the first byte of a character. That byte decides how many more belong to
    // it, and the loop then skips them all at once.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<uint8_t>(text[i]);
        std::size_t extra = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0Fu;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07u;
        } else {
            // Reached for 80 to BF, which can only continue a character, for C0 and C1, which
            // could only begin overlong forms, and for F5 and above, which would lie beyond
            // U+10FFFF.
            return false;
        }
        // i + extra is the index of the last byte needed. For a lone C3 that is 1 in a text of
        // size 1, so the cut-off character is refused before anything past the end is read.
        if (i + extra >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<uint8_t>(text[i + k]);
            // A continuation byte has 10 as its top two bits.
            if ((c & 0xC0u) != 0x80u) {
                return false;
            }
            // Each continuation byte adds six bits. For E2 80 94 the value goes from 2 to 0x80 and
            // then to 0x2014, the em dash.
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // Two-byte forms need no check here, since a lead byte of C2 or more already gives at
        // least 0x80. E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// These two lines exclude each other: the saved flag decides which is painted. Both are compared
// as whole strings.
const std::string_view REMEMBERED = "Tavrin opens this way next time.";
const std::string_view SAVE_FAILED =
    "This machine would not keep the choice, so Tavrin opens the way it did before.";

// ---- Settings ----

TEST(SettingsDialog, TheSubtitleOrTheWarningFollowTheSavedFlag) {
    Screen s;
    s.app->view.settings_open = true;
    s.frames();
    EXPECT_TRUE(s.shows("Settings"));
    EXPECT_TRUE(s.shows(REMEMBERED));
    EXPECT_FALSE(s.shows(SAVE_FAILED));

    // Changes the flag while the dialog is open, so the text has to follow it on the next frame
    // and not just when the dialog opens.
    s.app->view.preferences_saved = false;
    s.frames();
    EXPECT_FALSE(s.shows(REMEMBERED));
    const TextShape* warning = s.text(SAVE_FAILED);
    ASSERT_NE(warning, nullptr);
    // Takes the theme from the same appearance the window uses, so the test holds whichever
    // appearance is the default.
    const auto th = tavrin::ui::main_window_theme(s.app->view.appearance, std::nullopt);
    EXPECT_EQ(warning->galley->formats.at(0).color, th.warning);
}

TEST(SettingsDialog, LightWritesTheDraftAndTheChosenSegmentChangesNothing) {
    Screen s;
    s.app->view.settings_open = true;
    // Starts from Dark so that the click on Light has a visible effect.
    s.app->view.appearance = Appearance::Dark;
    s.frames();
    // No command is expected: the choice reaches the view through the draft alone.
    EXPECT_TRUE(s.click_text("Light").empty());
    EXPECT_EQ(s.app->view.appearance, Appearance::Light);
    EXPECT_TRUE(s.app->view.settings_open);
    // Clicking the chosen segment again must leave it chosen and not switch it off.
    s.click_text("Light");
    EXPECT_EQ(s.app->view.appearance, Appearance::Light);
    s.click_text("System");
    EXPECT_EQ(s.app->view.appearance, Appearance::System);
}

TEST(SettingsDialog, TheBackdropDoesNotCloseItEscapeAndCloseDo) {
    Screen s;
    s.app->view.settings_open = true;
    s.frames();
    // A point near the left edge of the 1200 by 800 window, outside the dialog.
    s.click_at({20.0f, 400.0f});
    EXPECT_TRUE(s.app->view.settings_open);
    EXPECT_TRUE(s.escape().empty());
    EXPECT_FALSE(s.app->view.settings_open);

    s.app->view.settings_open = true;
    s.frames();
    // Several controls can be labelled "Close"; click() takes the lowest, which is the footer
    // button.
    EXPECT_TRUE(s.click("Close").empty());
    EXPECT_FALSE(s.app->view.settings_open);

    // Escape with the language list open closes the list, not the dialog.
    s.app->view.settings_open = true;
    s.frames();
    // The field shows the current language, so clicking its name opens the list. "Deutsch" being
    // visible then proves that the list is open, and after Escape its absence proves that it
    // closed.
    s.click_text("English");
    ASSERT_TRUE(s.shows("Deutsch"));
    s.escape();
    EXPECT_TRUE(s.app->view.settings_open);
    EXPECT_FALSE(s.shows("Deutsch"));
    s.escape();
    EXPECT_FALSE(s.app->view.settings_open);
}

TEST(SettingsDialog, ALowWindowLimitsTheDialogAndTheRowsScroll) {
    // Builds a new screen for each height, so no layout from an earlier window size is carried
    // over.
    const auto dialog_height = [](float window_height) {
        Screen s({800.0f, window_height});
        s.app->view.settings_open = true;
        s.settle();
        // The id has to be put together just as the dialog does it; with another path no rectangle
        // is found and the expectation below fails.
        const auto dialog =
            s.ui.ctx().area_rect(kestro_core::toolkit::Id::root("tavrin-settings").with("dialog"));
        EXPECT_TRUE(dialog.has_value());
        return dialog ? dialog->height() : 0.0f;
    };
    // Below 188 points of content the limit is 140 (the area adds the frame's outline).
    EXPECT_LE(dialog_height(180.0f), 145.0f);
    // Shows that in a tall window the dialog is higher than 200, so the small result above comes
    // from the limit and not from short content.
    EXPECT_GT(dialog_height(800.0f), 200.0f);

    // In a window where the rows do not fit, the body scrolls them.
    Screen s({800.0f, 260.0f});
    s.app->view.settings_open = true;
    s.settle();
    const TextShape* label = s.text("Appearance");
    ASSERT_NE(label, nullptr);
    const float before = label->pos.y;
    // The pointer must be over the rows, because the wheel acts on what lies under it.
    s.ui.move_pointer({400.0f, 120.0f});
    s.frame();
    // A negative y scrolls down, so the label moves up and its y gets smaller.
    s.ui.wheel({0.0f, -5.0f});
    s.frames();
    // Looked up again because the earlier pointer refers to shapes that have been replaced.
    label = s.text("Appearance");
    ASSERT_NE(label, nullptr);
    EXPECT_LT(label->pos.y, before);
}

TEST(SettingsDialog, ChoosingALanguageSwitchesTheTextsAndSurvivesARestart) {
    // Declared first so that the folder outlives both screens that use the state file.
    base_core::testing::TemporaryFolder folder{"tavrin-language"};
    const auto state = folder / "state.txt";
    {
        Screen s({1200.0f, 800.0f}, state);
        s.app->view.settings_open = true;
        s.frames();
        // The first click opens the list and the second picks from it.
        s.click_text("English");
        s.click_text("Deutsch");
        EXPECT_EQ(kestro_core::i18n::active_language(s.ui.ctx()), Language::German);
        // The stored selection is the language code, not the name shown in the list.
        EXPECT_EQ(kestro_core::i18n::saved_selection(s.ui.ctx()), std::optional<std::string>("de"));
        s.frames();
        EXPECT_TRUE(s.shows("Einstellungen"));
        EXPECT_TRUE(s.shows("Darstellung"));
        EXPECT_TRUE(s.shows("Deutsch"));
        EXPECT_FALSE(s.shows("Settings"));
        // The list keeps each language's own name.
        s.click_text("Deutsch");
        for (const char* name : {"English", "简体中文", "Français"}) {
            EXPECT_TRUE(s.shows(name)) << name;
        }
        // Ends the first context before the second one opens the same state file.
        s.ui.shutdown();
    }
    // No language is chosen on this screen, so German has to come from the saved state.
    Screen fresh({1200.0f, 800.0f}, state);
    EXPECT_EQ(kestro_core::i18n::active_language(fresh.ui.ctx()), Language::German);
}

// ---- About and notices ----

TEST(AboutDialog, ShowsTheVersionAndOpensTheNoticesWhileStayingOpen) {
    Screen s;
    s.app->view.about_open = true;
    s.frames();
    EXPECT_TRUE(s.shows("Tavrin"));
    EXPECT_TRUE(s.shows("Put a score in, hear it play."));
    const TextShape* version = s.text("Version 0.1.3");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->galley->formats.at(0).color,
              tavrin::ui::main_window_theme(s.app->view.appearance, std::nullopt).muted_text);
    EXPECT_TRUE(s.shows("Nothing is uploaded. Everything happens on this machine."));

    // Opening the notices is reported as a command, and the about flag stays set so that the
    // dialog can return afterwards.
    EXPECT_EQ(tags(s.click("Third-party notices")), std::vector<UiTag>{UiTag::OpenNotices});
    EXPECT_TRUE(s.app->view.about_open);

    // The title is the product's name in every language.
    kestro_core::i18n::set_active_language(s.ui.ctx(), Language::German);
    s.frames();
    EXPECT_TRUE(s.shows("Tavrin"));
    EXPECT_TRUE(s.shows("Version 0.1.3"));
}

TEST(AboutDialog, WhileTheNoticesAreOpenOnlyTheyShowAndEscapeClosesOneAtATime) {
    Screen s;
    s.app->view.about_open = true;
    // With both flags set the notices win, and the about text is not painted although its flag
    // remains true.
    s.app->view.notices_open = true;
    s.frames();
    EXPECT_TRUE(s.shows("Licences"));
    EXPECT_FALSE(s.shows("Version 0.1.3"));
    EXPECT_EQ(tags(s.escape()), std::vector<UiTag>{UiTag::CloseNotices});
    EXPECT_FALSE(s.app->view.notices_open);
    EXPECT_TRUE(s.app->view.about_open);
    // Lets the fades finish, so that the next check sees the about dialog after the notices have
    // gone.
    s.settle();
    EXPECT_TRUE(s.shows("Version 0.1.3"));
    // This Escape reaches the about dialog, which closes through the view and pushes no command.
    EXPECT_TRUE(s.escape().empty());
    EXPECT_FALSE(s.app->view.about_open);
}

TEST(NoticesDialog, EveryWayOfClosingPushesOneCloseNotices) {
    enum class Way { Footer, Header, Escape, Backdrop };
    // Each way gets its own screen, so commands or fades from one cannot affect the next. The
    // number printed on failure is the position in the enum, from 0 for Footer to 3 for Backdrop.
    for (const Way way : {Way::Footer, Way::Header, Way::Escape, Way::Backdrop}) {
        Screen s;
        s.app->view.notices_open = true;
        s.frames();
        ASSERT_TRUE(s.shows("Licences"));
        Commands commands;
        switch (way) {
        case Way::Footer:
            commands = s.click("Close");
            break;
        case Way::Header: {
            // The dialog's two, not the window's close control in the title bar.
            auto closes = s.nodes("Close");
            // Drops controls whose lower edge is at 44 or above, which removes the one in the
            // title bar. Erasing keeps the order, so front() is the header's button and the
            // footer's comes last.
            std::erase_if(closes, [](const auto* n) { return n->rect.max.y <= 44.0f; });
            ASSERT_EQ(closes.size(), 2u);
            commands = s.click_at(closes.front()->rect.center());
            break;
        }
        case Way::Escape:
            commands = s.escape();
            break;
        case Way::Backdrop:
            commands = s.click_at({10.0f, 790.0f});
            break;
        }
        EXPECT_EQ(tags(commands), std::vector<UiTag>{UiTag::CloseNotices}) << int(way);
        EXPECT_FALSE(s.app->view.notices_open) << int(way);
        // The text may still be painted while the dialog fades, so its absence is checked after
        // the fade has ended.
        s.settle();
        EXPECT_FALSE(s.shows("Licences")) << int(way);
    }
}

TEST(NoticesDialog, TheCommittedTextIsShownWholeAndScrolls) {
    Screen s({900.0f, 400.0f});
    s.app->view.notices_open = true;
    s.frames();
    // The whole text must be one shape, since text() compares complete strings. A shortened or
    // split text would give null.
    const std::string whole(tavrin::ui::workspace::notices_text());
    const TextShape* body = s.text(whole);
    ASSERT_NE(body, nullptr);
    const float before = body->pos.y;
    s.ui.move_pointer({450.0f, 200.0f});
    s.ui.wheel({0.0f, -10.0f});
    s.frames();
    body = s.text(whole);
    ASSERT_NE(body, nullptr);
    EXPECT_LT(body->pos.y, before);
}

TEST(NoticesText, HasTheSixPartsAndOneLinePerPackage) {
    const std::string_view text = tavrin::ui::workspace::notices_text();
    // Must hold before back() is called below.
    ASSERT_FALSE(text.empty());
    // Valid UTF-8 throughout, every line ended by a line feed, no carriage return.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    EXPECT_TRUE(valid_utf8(text));
    // Tests the checker itself with a cut-off character and an overlong form, so that its approval
    // of the text above means something.
    EXPECT_FALSE(valid_utf8("\xC3"));
    EXPECT_FALSE(valid_utf8("\xE0\x80\x80"));
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    // getline drops the line feeds and adds no empty line after the last one, so the number of
    // lines can be compared exactly below.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Tavrin 0.1.3 \u2014 Third-party notices");
    // Looks for a complete line. Phrases that are part of a line or run over two lines are
    // searched for in the text itself.
    const auto has = [&](std::string_view wanted) {
        return std::find(lines.begin(), lines.end(), wanted) != lines.end();
    };
    EXPECT_TRUE(has("Assets that are not packages:"));
    EXPECT_NE(text.find("SIL OPEN FONT LICENSE Version 1.1"), std::string_view::npos);
    EXPECT_NE(text.find("Reserved Font Name \"Bravura\""), std::string_view::npos);
    EXPECT_NE(text.find("Apache License\n                           Version 2.0, January 2004"),
              std::string_view::npos);
    EXPECT_NE(text.find("Linux x86-64"), std::string_view::npos);

    const std::regex heading(R"(^Packages \(([0-9]+)\):$)");
    std::size_t at = 0;
    std::smatch match;
    // Stops at the first heading that matches and leaves the package count in `match`. The lines
    // must not change until that count has been read.
    while (at < lines.size() && !std::regex_match(lines[at], match, heading)) {
        ++at;
    }
    ASSERT_LT(at, lines.size()) << "no package heading";
    const std::size_t count = std::stoul(match[1].str());
    ASSERT_GT(count, 0u);
    // The heading is followed by one empty line and then one row per package. With the heading at
    // index 40 and a count of 3, the rows are 42 to 44 and there are 45 lines in all.
    ASSERT_EQ(lines.size(), at + 2 + count) << "the list runs to the end";
    EXPECT_EQ(lines[at + 1], "");
    // A row is two words without spaces, an em dash between spaces, and then some text that does
    // not begin with a space.
    const std::regex row("^[^ ]+ [^ ]+ \u2014 [^ ].*$");
    for (std::size_t i = at + 2; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], row)) << lines[i];
    }
    // The space at the end of each name makes the match cover the full first word, so a longer
    // name with the same beginning does not count.
    for (const char* package : {"libsdl2-2.0-0 ", "@vexflow-fonts/bravura ", "onnxruntime-node "}) {
        EXPECT_TRUE(std::any_of(lines.begin() + at + 2, lines.end(), [&](const std::string& l) {
            return l.starts_with(package);
        })) << package;
    }
}

// ---- Unsaved-changes prompt ----

TEST(UnsavedPrompt, TheMessageFollowsTheRequestAndTheFooterHasThreeAnswers) {
    Screen s;
    // The prompt is open as long as this text is set, not through a flag in the view. Answering
    // does not close it here, so all three buttons can be clicked in turn on one screen.
    s.inputs.prompt_text = "Close Tavrin? Your unsaved corrections will be lost.";
    s.frames();
    EXPECT_TRUE(s.shows("Unsaved corrections"));
    EXPECT_TRUE(s.shows("Close Tavrin? Your unsaved corrections will be lost."));
    const auto keep = s.nodes("Keep editing");
    const auto discard = s.nodes("Discard corrections");
    const auto save = s.nodes("Save and continue\u2026");
    // "Keep editing" may appear more than once because the header's close button shares the label;
    // back() is the footer's.
    ASSERT_FALSE(keep.empty());
    ASSERT_EQ(discard.size(), 1u);
    ASSERT_EQ(save.size(), 1u);
    // Right to left: keep, discard, save.
    EXPECT_GT(keep.back()->rect.min.x, discard[0]->rect.max.x - 0.5f);
    EXPECT_GT(discard[0]->rect.min.x, save[0]->rect.max.x - 0.5f);

    EXPECT_EQ(tags(s.click("Keep editing")), std::vector<UiTag>{UiTag::KeepEditing});
    EXPECT_EQ(tags(s.click("Discard corrections")), std::vector<UiTag>{UiTag::DiscardAndContinue});
    EXPECT_EQ(tags(s.click("Save and continue\u2026")), std::vector<UiTag>{UiTag::SaveAndContinue});
}

TEST(UnsavedPrompt, EscapeAndTheHeaderKeepEditingTheBackdropDoesNothing) {
    Screen s;
    s.inputs.prompt_text = "Open another score? Your unsaved corrections will be lost.";
    s.frames();
    EXPECT_TRUE(s.shows("Open another score? Your unsaved corrections will be lost."));
    // The prompt text is still set after the answer, so the dialog stays and the next two ways can
    // be tried on the same screen.
    EXPECT_EQ(tags(s.escape()), std::vector<UiTag>{UiTag::KeepEditing});
    // The header's close button carries the keep label as its hover text: the upper one.
    const auto keep = s.nodes("Keep editing");
    ASSERT_EQ(keep.size(), 2u);
    EXPECT_EQ(tags(s.click_at(keep.front()->rect.center())),
              std::vector<UiTag>{UiTag::KeepEditing});
    // A click outside gives no answer at all, not even to keep editing, and the prompt remains.
    EXPECT_TRUE(s.click_at({10.0f, 790.0f}).empty());
    EXPECT_TRUE(s.shows("Open another score? Your unsaved corrections will be lost."));
}

} // namespace

} // namespace settings_dialog_test

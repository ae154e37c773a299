/*
 * Draws one pass of the window and returns the commands it raised. show_main_window cuts strips
 * off one shrinking rectangle, the title bar from the top, then the status bar, transport bar and
 * notice row from the bottom, and leaves the rest to the workspace body. The app state is
 * read-only here: view changes go straight into the frame's draft, other requests leave as
 * commands. Shortcuts and most dialogs run before the body, the palette, Space key and prompt or
 * start-up dialog after it, so the order of steps decides who sees a key or a changed draft first.
 */
#include "ui/main_window.hpp"

#include "app/app.hpp"
#include "app/catalog.hpp"
#include "ui/bar_picker.hpp"
#include "ui/key_input.hpp"
#include "ui/settings_dialog.hpp"
#include "ui/unsaved_prompt.hpp"
#include "ui/voice_dialog.hpp"
#include "ui/workspace/drop_overlay.hpp"
#include "ui/workspace/notices_dialog.hpp"
#include "ui/workspace/open_screens.hpp"
#include "ui/workspace/start_screen.hpp"
#include "ui/workspace/title_bar.hpp"
#include "ui/workspace/transport.hpp"
#include "ui/workspace/workspace_body.hpp"

#include "kestro_core/animation/transition.hpp"
#include "kestro_core/components/notification_body.hpp"
#include "kestro_core/components/status_bar.hpp"
#include "kestro_core/components/window_chrome/chrome.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/theme/style_set.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include <variant>

namespace tavrin::ui {

namespace {

namespace tk = kestro_core::toolkit;
namespace theme = kestro_core::theme;
using tavrin_engine::domain::Notice;
using tk::Key;
using tk::Rect;

// The casts keep the low eight bits of each shift: 0x0284C7 becomes red 2, green 132, blue 199.
constexpr tk::Color32 hex(uint32_t rgb) {
    return tk::Color32::from_rgb(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                 static_cast<uint8_t>(rgb));
}

// Height of the notice row when fully shown: the card and the row's margins.
constexpr float NOTICE_ROW_HEIGHT = 60.0f;

// A child area over `rect` with its own Id salt.
tk::Ui region(tk::Ui& root, std::string_view salt, Rect rect) {
    return root.new_child(tk::UiBuilder()
                              .with_id_salt(std::string(salt))
                              .with_max_rect(rect)
                              .with_clip_rect(root.clip_rect().intersect(rect)));
}

// Cuts a strip off the top of `space` and shrinks `space` to what is left: 40 from a range of 0 to
// 600 returns 0 to 40 and leaves 40 to 600. A height beyond the rest is cut to the rest, which
// leaves `space` with no height.
Rect take_top(Rect& space, float height) {
    const Rect strip{space.min, {space.max.x, std::min(space.max.y, space.min.y + height)}};
    space.min.y = strip.max.y;
    return strip;
}

// The mirror of take_top: 60 from a range of 0 to 600 returns 540 to 600 and leaves 0 to 540.
// Successive calls therefore stack strips upwards.
Rect take_bottom(Rect& space, float height) {
    const Rect strip{{space.min.x, std::max(space.min.y, space.max.y - height)}, space.max};
    space.max.y = strip.min.y;
    return strip;
}

bool document_ready(const App& app) {
    return app.session.document != nullptr && !app.session.wait.has_value();
}

// The status bar along the bottom of `space`; while a notice shows, a click on it dismisses
// the notice.
void show_status_bar(tk::Ui& root, Rect& space, const App& app, const FrameDrawInputs& inputs,
                     Commands& commands) {
    namespace status_bar = kestro_core::components::status_bar;
    // The first strip taken from the bottom, so the status bar keeps the window's lower edge and
    // the transport bar and notice row stack above it.
    const Rect strip = take_bottom(space, status_bar::BAR_HEIGHT);
    tk::Ui area = region(root, "tavrin-statusbar-area", strip);
    status_bar::StatusBarSpec spec;
    spec.id = tk::Id::root("tavrin-statusbar");
    spec.message = inputs.footer_status;
    spec.summary_items = {inputs.tempo_caption};
    const tk::Response bar = status_bar::show(area, spec);
    // Any kind of notice can be dismissed from the status bar, whereas show_notice_row shows only
    // refused edits.
    if (!app.session.notice) {
        return;
    }
    const tk::Response target = area.interact(bar.rect, tk::Id::root("tavrin-status-dismiss"),
                                              tk::Sense::click_focusable());
    const kestro_core::i18n::Catalog catalog = app::app_catalog(root.ctx());
    tk::on_hover_text(area, target, std::string(catalog.text("edit.dismiss")));
    if (target.clicked()) {
        commands.push_back(UiCommand::dismiss_notice());
    }
}

// The refused-edit notice, sliding in above the transport bar.
void show_notice_row(tk::Ui& root, Rect& space, const App& app, Commands& commands) {
    const std::optional<Notice>& notice = app.session.notice;
    const bool refused = notice && std::holds_alternative<Notice::EditRefused>(notice->value);
    const theme::Theme th = theme::current(root);
    // Animated on every pass, before the early return, so that the value falls back while no
    // refusal shows and the next one slides in again. A dismissed row disappears at once, because
    // `refused` is then false.
    const float shown = kestro_core::animation::animate_bool(
        th, root.ctx(), tk::Id::root("tavrin_notice_row"), refused, 0.2f,
        kestro_core::animation::TransitionCurve::EaseOutCubic);
    if (!refused || shown <= 0.0f) {
        return;
    }
    // The strip grows with the animation: at 0.5 it takes 30 of the 60, and the workspace body,
    // laid out later from the same `space`, shrinks by that much.
    const Rect strip = take_bottom(space, NOTICE_ROW_HEIGHT * shown);
    tk::Ui row = region(root, "tavrin_notice_row", strip);
    const Rect inner{{strip.min.x + 22.0f, strip.min.y + 6.0f},
                     {strip.max.x - 22.0f, strip.max.y - 6.0f}};
    tk::Ui content =
        row.new_child(tk::UiBuilder().with_id_salt("tavrin_notice").with_max_rect(inner));
    namespace notification = kestro_core::components::notification;
    notification::NotificationSpec spec;
    // The notice's own text until the localized notice texts are built.
    spec.title = notice->text();
    spec.tone = theme::Tone::Warning;
    spec.icon = kestro_core::icons::Icon::AlertCircle;
    spec.id_salt = 0x7461'7672'696e; // "tavrin"
    spec.dismiss_label =
        std::string(kestro_core::i18n::kit_text(root.ctx(), "notification.dismiss"));
    if (notification::show(content, spec).dismissed) {
        commands.push_back(UiCommand::dismiss_notice());
    }
}

bool any_dialog_flag(const ViewState& draft) {
    return draft.notices_open || draft.settings_open || draft.about_open || draft.voice_dialog_open;
}

// The start-up dialog gives way to any other dialog and needs an idle session without a page set.
// The draft's startup_open is left as it is, so the dialog can come back when the other one
// closes.
bool startup_wanted(const App& app, const ViewState& draft) {
    using tavrin_engine::domain::OpenState;
    return draft.startup_open && !any_dialog_flag(draft) &&
           std::holds_alternative<OpenState::Idle>(app.session.open_state.value) &&
           app.session.page_set == nullptr;
}

} // namespace

// Chooses what fills the workspace from the open state: the reading screen while opening, the
// failure screen after a failed open without a document, and the blank sheet when there is simply
// no document. With a document loaded and nothing opening, only the drop overlay can be drawn
// here.
void show_workspace_before_score(tk::Ui& ui, const App& app, Commands& commands, ViewState& draft,
                                 bool startup, bool dialog_open,
                                 const std::optional<workspace::DropSummary>& hovered) {
    using tavrin_engine::domain::OpenState;
    // Read before the screens below use up space, so the drop overlay covers the whole workspace.
    const Rect area = ui.available_rect();
    const auto& session = app.session;
    if (const auto* opening = std::get_if<OpenState::Opening>(&session.open_state.value)) {
        workspace::show_reading_screen(
            ui, opening->title,
            workspace::stop_reading_allowed(session.progress_expected, session.wait.has_value()),
            session.progress, commands);
        if (!session.document) {
            workspace::show_blank_sheet_column(ui, app, draft, true, commands);
        }
    } else if (const auto* failed = std::get_if<OpenState::Failed>(&session.open_state.value);
               failed && !session.document) {
        // Reached only without a document. A failed open while a score is loaded matches neither
        // this branch nor the next.
        workspace::show_read_failure(ui, failed->title, failed->reason, commands);
        if (session.page_set) {
            workspace::show_pages_frame(ui, app, draft, commands);
        }
    } else if (!session.document) {
        workspace::show_blank_sheet_column(ui, app, draft, startup, commands);
    }
    // Drawn last so that it lies over the screens, and held back while a dialog is open.
    if (!dialog_open && hovered) {
        workspace::show_drop_overlay(ui, area, *hovered);
    }
}

namespace {

std::optional<uint64_t> show_bar_palette(tk::Ui& root, const App& app, ViewState& draft) {
    const auto& document = app.session.document;
    if (!document) {
        return std::nullopt;
    }
    return show_go_to_bar_palette(root.ctx(), "tavrin-bar-picker", draft.bar_query,
                                  document->timeline.bar_spans, app.session.playing_bar());
}

void show_voice(tk::Ui& root, ViewState& draft, Commands& commands) {
    show_voice_dialog(root.ctx(), draft, commands);
}

void show_startup(tk::Ui& root, const App&, ViewState& draft, Commands& commands) {
    workspace::show_startup_dialog(root.ctx(), draft, commands);
}

// The borderless window's resize borders: the kit starts the native resize.
void show_window_chrome(tk::Ui& root) {
    kestro_core::window_chrome::resize_borders(root.ctx());
}

} // namespace

// The screens are held as replaceable callables, so a caller of the longer show_main_window can
// pass its own set. The status bar, transport bar and notice row are called directly and are not
// part of it.
MainWindowScreens MainWindowScreens::standard() {
    MainWindowScreens screens;
    screens.title_bar = workspace::show_title_bar;
    screens.notices_dialog = workspace::show_notices_dialog;
    screens.settings_and_about = show_settings_and_about;
    screens.voice_dialog = show_voice;
    screens.workspace_body = show_workspace_body;
    screens.go_to_bar_palette = show_bar_palette;
    screens.unsaved_prompt = show_unsaved_dialog;
    screens.startup_dialog = show_startup;
    screens.window_chrome = show_window_chrome;
    return screens;
}

// Only Light, or System with a report of a light system, gives the light theme; System without a
// report falls back to dark.
theme::Theme main_window_theme(theme::Appearance appearance, std::optional<bool> system_dark) {
    bool dark = true;
    if (appearance == theme::Appearance::Light) {
        dark = false;
    } else if (appearance == theme::Appearance::System) {
        dark = system_dark.value_or(true);
    }
    theme::Theme t = dark ? theme::Theme::dark_preset() : theme::Theme::light_preset();
    t.reduced_motion = false;
    t.comfortable = true;
    // The colours below overwrite those of the preset; a field that is not assigned here keeps the
    // preset's value, so both branches should set the same fields.
    if (dark) {
        t.background = hex(0x0E1016);
        t.surface = hex(0x151820);
        t.raised = hex(0x1D212C);
        t.text = hex(0xF3F5FA);
        t.muted_text = hex(0x9AA2B4);
        t.border = hex(0x2C3241);
        t.accent = hex(0x0284C7);
        t.accent_strong = hex(0x70D6FF);
        t.text_on_accent = hex(0xFFFFFF);
        t.accent_soft = hex(0x172838);
        t.hover = hex(0x242936);
        t.danger = hex(0xFB7185);
        t.success = hex(0x34D399);
        t.warning = hex(0xFBBF24);
    } else {
        t.background = hex(0xF5F7FB);
        t.surface = hex(0xEDF1F8);
        t.raised = hex(0xFFFFFF);
        t.text = hex(0x141820);
        t.muted_text = hex(0x5E6676);
        t.border = hex(0xD8DEEA);
        t.accent = hex(0x0369A1);
        t.accent_strong = hex(0x0284C7);
        t.text_on_accent = hex(0xFFFFFF);
        t.accent_soft = hex(0xE0F2FE);
        t.hover = hex(0xE5EAF4);
        t.danger = hex(0xC41A38);
        t.success = hex(0x0A7248);
        t.warning = hex(0xA44800);
    }
    return t;
}

std::optional<bool> system_dark_report(tk::Context& ctx) {
    const auto& mode = theme::style_set(ctx).system_mode;
    // No report stays distinct from a light system, since main_window_theme treats the two
    // differently.
    if (!mode) {
        return std::nullopt;
    }
    return *mode == theme::ThemeMode::Dark;
}

bool note_menu_open(const tk::Context& ctx) {
    // This literal has to match note_menu_popup_key, under which the note menu stores its popup
    // Id. The Id stays stored after the menu closes, so the context is asked as well.
    const auto popup = ctx.memory().get_temp<tk::Id>(tk::Id::root("tavrin-note-context-menu"));
    return popup && ctx.is_popup_open(*popup);
}

// Turns key presses into commands or draft changes. The Ctrl shortcuts come first and do not look
// at `text_focus`; the note edits after them need a focused note and no text focus. A press that
// is taken is gone for the rest of the pass.
void handle_shortcuts(tk::Context& ctx, const App& app, Commands& commands, ViewState& draft,
                      bool text_focus) {
    const auto& session = app.session;
    const auto* document = session.document.get();
    const HeldKeys ctrl{false, true, false};
    // Ctrl+Shift+Z takes its press whether or not there is something to redo, so it never
    // also counts as Ctrl+Z.
    if (take_exact_press(ctx, Key::Z, {false, true, true})) {
        if (document && !document->history.redo.empty()) {
            commands.push_back(UiCommand::redo());
        }
    } else if (take_exact_press(ctx, Key::Z, ctrl)) {
        if (document && !document->history.undo.empty()) {
            commands.push_back(UiCommand::undo());
        }
    }
    if (take_exact_press(ctx, Key::Num0, ctrl)) {
        draft.staff_zoom = 1000;
    }
    // The press is tested first, so Ctrl+S is taken from the input even when a wait or a missing
    // document keeps it from saving. Ctrl+G below works the same way.
    if (take_exact_press(ctx, Key::S, ctrl) && !session.wait && document) {
        commands.push_back(UiCommand::save_music_xml());
    }
    if (take_exact_press(ctx, Key::O, ctrl)) {
        commands.push_back(UiCommand::open_score());
    }
    if (take_exact_press(ctx, Key::Comma, ctrl)) {
        draft.settings_open = true;
    }
    if (take_exact_press(ctx, Key::G, ctrl) && !session.wait && document &&
        workspace::bar_pass_count(session) > 0) {
        // An empty string, not an empty optional: a held value means the palette is open, and it
        // is drawn later in this same pass.
        draft.bar_query = std::string{};
    }

    // Returning before any key is tested leaves the plain keys in the input, so a focused text
    // field can still receive letters, Backspace and arrows.
    if (text_focus || session.wait || !document || !document->focus_note) {
        return;
    }
    const uint64_t note = *document->focus_note;
    // From here one chain handles the focused note, so at most one note command is raised per
    // pass. If Delete was pressed, the Backspace test is skipped and its press stays in the input.
    if (take_any_press(ctx, Key::Delete) || take_any_press(ctx, Key::Backspace)) {
        commands.push_back(UiCommand::delete_event(note));
    } else if (take_exact_press(ctx, Key::R, {})) {
        commands.push_back(UiCommand::toggle_rest(note));
    } else if (take_exact_press(ctx, Key::T, {})) {
        commands.push_back(UiCommand::toggle_tie(note));
    } else if (take_exact_press(ctx, Key::Period, {})) {
        commands.push_back(UiCommand::toggle_dot(note));
    } else if (take_exact_press(ctx, Key::ArrowUp, {false, false, true})) {
        commands.push_back(UiCommand::shift_octave(1, note));
    } else if (take_exact_press(ctx, Key::ArrowDown, {false, false, true})) {
        commands.push_back(UiCommand::shift_octave(-1, note));
    } else if (take_exact_press(ctx, Key::ArrowUp, {true, false, false}) ||
               take_exact_press(ctx, Key::ArrowUp, {true, false, true})) {
        // Alt moves by a semitone with or without Shift, so both exact patterns are listed. Shift
        // alone means an octave and no modifier means a step.
        commands.push_back(UiCommand::shift_semitones(1, note));
    } else if (take_exact_press(ctx, Key::ArrowDown, {true, false, false}) ||
               take_exact_press(ctx, Key::ArrowDown, {true, false, true})) {
        commands.push_back(UiCommand::shift_semitones(-1, note));
    } else if (take_exact_press(ctx, Key::ArrowUp, {})) {
        commands.push_back(UiCommand::move_by_steps(1, note));
    } else if (take_exact_press(ctx, Key::ArrowDown, {})) {
        commands.push_back(UiCommand::move_by_steps(-1, note));
    }
}

Commands show_main_window(tk::Ui& root, const App& app, const FrameDrawInputs& inputs,
                          LogicalFrame& frame) {
    // Built on the first call and reused by later passes.
    static const MainWindowScreens screens = MainWindowScreens::standard();
    return show_main_window(root, app, inputs, frame, screens);
}

Commands show_main_window(tk::Ui& root, const App& app, const FrameDrawInputs& inputs,
                          LogicalFrame& frame, const MainWindowScreens& screens) {
    tk::Context& ctx = root.ctx();
    // The draft must be set, as it is dereferenced without a check. Changes written to it are
    // visible to the later steps of this pass.
    ViewState& draft = *frame.draft;
    Commands commands;

    // 1. The theme.
    theme::install_for_ui(main_window_theme(draft.appearance, system_dark_report(ctx)), root);
    const theme::Theme th = theme::current(root);
    root.painter().rect_filled(root.max_rect(), {}, th.background);

    // 2. What is open.
    const bool prompt = inputs.prompt_text.has_value();
    // Taken before the title bar and the dialogs run. A dialog opened later in this pass counts
    // here from the next pass on, and one closed in this pass still blocks the steps below until
    // then.
    const bool dialog_open = prompt || any_dialog_flag(draft);
    Rect space = root.max_rect();

    // 3. Title bar.
    {
        tk::Ui bar = region(root, "tavrin-title-area", take_top(space, TITLE_BAR_HEIGHT));
        if (screens.title_bar(bar, app, inputs, draft, commands)) {
            commands.push_back(UiCommand::request_close());
        }
    }
    // 4. Status bar, 5. transport bar, 6. notice row.
    show_status_bar(root, space, app, inputs, commands);
    {
        tk::Ui area = region(root, "tavrin-transport-area", space);
        // The bar's height is known only after it is drawn, so it gets all the remaining space,
        // and the strip it used is cut off afterwards.
        const float height =
            workspace::show_transport_bar(area, app.session, inputs.audio, draft, commands);
        take_bottom(space, height);
    }
    show_notice_row(root, space, app, commands);

    // 7. Dialogs.
    if (!prompt) {
        // While the notices are open, the shortcuts, settings, about and voice steps are all
        // skipped.
        if (draft.notices_open) {
            screens.notices_dialog(root, draft, commands);
        } else {
            // The flags are read afresh, since the title bar may have just opened a dialog. An
            // open dialog, palette or note menu keeps its keys from also editing the score.
            if (!any_dialog_flag(draft) && !draft.bar_query && !note_menu_open(ctx)) {
                handle_shortcuts(ctx, app, commands, draft, ctx.wants_keyboard_input());
            }
            screens.settings_and_about(root, draft, commands);
            screens.voice_dialog(root, draft, commands);
        }
    }
    // Decided after the dialogs, which may have changed the draft, and then kept for the body, the
    // palette, the key block and the start-up dialog, so that these agree within the pass.
    const bool wants_startup = startup_wanted(app, draft);

    // 8. Workspace body.
    const bool query_before_body = draft.bar_query.has_value();
    {
        tk::Ui body = region(root, "tavrin-workspace", space);
        body.painter().rect_filled(space, {}, th.background);
        const Rect inner{{space.min.x + 12.0f, space.min.y + 8.0f},
                         {space.max.x - 12.0f, space.max.y - 8.0f}};
        tk::Ui content =
            body.new_child(tk::UiBuilder().with_id_salt("content").with_max_rect(inner));
        screens.workspace_body(content, app, commands, inputs, draft, wants_startup, dialog_open);
    }

    // 9. Go-to-bar palette.
    if (dialog_open || wants_startup) {
        // Dropped instead of hidden, so the palette does not reappear when the dialog closes.
        draft.bar_query.reset();
    } else if (draft.bar_query) {
        // The query can outlast its score: a wait may have begun or the document may have no bar
        // passes, and then there are no rows to offer.
        if (!document_ready(app) || workspace::bar_pass_count(app.session) == 0) {
            draft.bar_query.reset();
        } else if (const auto chosen = screens.go_to_bar_palette(root, app, draft)) {
            // Put back to its default value along with the jump, so earlier follow state does not
            // carry over to the chosen bar.
            draft.follow = {};
            commands.push_back(UiCommand::go_to_bar(*chosen));
        }
    }

    // 10. Space and arrows.
    const bool blocked = dialog_open || wants_startup || query_before_body || note_menu_open(ctx);
    if (const auto command =
            workspace::space_key_command(ctx, app.session, inputs.audio, blocked)) {
        commands.push_back(*command);
    }

    // 11. The unsaved-changes prompt, else the start-up dialog.
    if (prompt) {
        // A true result means that the prompt was closed in favour of going on with the edit;
        // other answers are left to the command list it receives.
        if (screens.unsaved_prompt(root, *inputs.prompt_text, commands)) {
            commands.push_back(UiCommand::keep_editing());
        }
    } else if (wants_startup) {
        screens.startup_dialog(root, app, draft, commands);
    }

    // 12. Window chrome.
    screens.window_chrome(root);
    return commands;
}

} // namespace tavrin::ui

/*
 * Turns the open session into menu rows, and a click on a row into a queued command or a field set
 * in the view draft. Data goes one way: a state function reduces the session to a few plain
 * values, an entries function builds the rows from those values and the catalogs, and
 * show_menu_entries draws the rows and handles their clicks. The first two steps take no Ui, so
 * the rules for which rows appear and which are enabled stay apart from drawing. The bar function
 * at the end takes its look from the current theme and lays out the headings.
 */
#include "ui/menus.hpp"

#include "app/catalog.hpp"
#include "ui/workspace/title_bar.hpp"
#include "ui/workspace/transport.hpp"

#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/menu/behavior_bar.hpp"
#include "kestro_core/menu/behavior_keyboard.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include "tavrin_engine/domain/session.hpp"

#include <array>

namespace tavrin::ui {

namespace {

namespace tk = kestro_core::toolkit;
namespace behavior_menu = kestro_core::menu::behavior_menu;
using kestro_core::icons::Icon;
using tk::Key;
using tk::KeyboardShortcut;
using tk::Modifiers;

// The flags are positional: the two constants share the fifth and differ just in the third, which
// is shift.
constexpr Modifiers COMMAND{false, false, false, false, true};
constexpr Modifiers COMMAND_SHIFT{false, false, true, false, true};

// Key and label are copied into the entry's own strings, so a row can outlive the views passed in.
// The action keeps its default, Command; a row that opens a dialog or palette must have its action
// set by the caller afterwards.
MenuEntry entry(std::string_view key, std::string_view label, bool enabled,
                std::optional<KeyboardShortcut> shortcut = std::nullopt, Icon icon = Icon::None) {
    MenuEntry e;
    e.key = std::string(key);
    e.item.label = std::string(label);
    e.item.enabled = enabled;
    e.item.shortcut = shortcut;
    e.item.icon = icon;
    return e;
}

// The key serves twice, as the row's key and as the lookup key for its label, so the catalog
// passed must be the one that holds it.
MenuEntry command_entry(std::string_view key, const Catalog& catalog, bool enabled,
                        UiCommand command, std::optional<KeyboardShortcut> shortcut = std::nullopt,
                        Icon icon = Icon::None) {
    MenuEntry e = entry(key, catalog.text(key), enabled, shortcut, icon);
    e.command = command;
    return e;
}

MenuEntry separator() {
    MenuEntry e;
    e.separator = true;
    return e;
}

} // namespace

FileMenuState file_menu_state(const DocumentSession& session, bool idle, bool shown) {
    FileMenuState s;
    s.document = session.document != nullptr;
    s.page_set = session.page_set != nullptr;
    // Testing s.document first keeps a null document from being read; this field and the take are
    // then simply false.
    s.from_pages = s.document && !session.document->score.pages.empty();
    s.take = s.document && session.document->playback_prepared != 0;
    s.idle = idle;
    s.shown = shown;
    return s;
}

EditMenuState edit_menu_state(const DocumentSession& session) {
    EditMenuState s;
    s.document = session.document != nullptr;
    s.undo = s.document && !session.document->history.undo.empty();
    s.redo = s.document && !session.document->history.redo.empty();
    return s;
}

PlayMenuState play_menu_state(const DocumentSession& session, app::AudioState audio) {
    PlayMenuState s;
    // Idle is derived here from the session having no pending wait, while the File menu receives
    // its idle flag from the caller.
    const bool idle = !session.wait.has_value();
    const auto clock = session.playback_clock();
    s.playing = clock.playing != 0;
    s.at_end = workspace::clock_at_end(clock);
    s.bar_passes = workspace::bar_pass_count(session);
    // With no document, can_play, go_to_bar and playing_bar keep their defaults, which disables
    // every row of the Play menu, whatever the clock and pass count read above say.
    if (session.document) {
        s.playing_bar = session.playing_bar();
        s.can_play = workspace::playback_readiness(session, audio).can_play && idle;
        s.go_to_bar = idle && s.bar_passes > 0;
    }
    return s;
}

std::vector<MenuEntry> file_menu_entries(const FileMenuState& s, const Catalog& app) {
    std::vector<MenuEntry> out;
    out.push_back(command_entry("file.open", app, true, UiCommand::open_score(),
                                KeyboardShortcut{COMMAND, Key::O}, Icon::FolderOpen));
    // The command is the same in both cases; an open document changes just the wording of the row.
    out.push_back(command_entry(s.document ? "file.reference" : "file.page", app, true,
                                UiCommand::open_pages(), std::nullopt, Icon::DocumentImage));
    // This row is left out rather than disabled when there are no pages to add to, so the menu has
    // seven rows, or eight with it. Code that finds a row should go by key, not by position.
    if (s.page_set || (s.document && s.from_pages)) {
        out.push_back(command_entry("file.append", app, s.idle, UiCommand::add_pages(),
                                    std::nullopt, Icon::DocumentImage));
    }
    out.push_back(separator());
    out.push_back(command_entry("file.save", app, s.shown && s.idle, UiCommand::save_music_xml(),
                                KeyboardShortcut{COMMAND, Key::S}));
    out.push_back(separator());
    out.push_back(command_entry("file.midi", app, s.shown && s.idle, UiCommand::export_midi()));
    if (s.document && s.take) {
        out.push_back(command_entry("file.wav", app, s.idle, UiCommand::export_wav()));
    } else {
        // Without a take the row stays in place, disabled, under a label of its own. The command
        // it carries is never pushed, because show_menu_entries skips disabled rows.
        out.push_back(command_entry("file.no_audio", app, false, UiCommand::export_wav()));
    }
    return out;
}

std::vector<MenuEntry> edit_menu_entries(const EditMenuState& s, const Catalog& app,
                                         const Catalog& kit) {
    std::vector<MenuEntry> out;
    out.push_back(command_entry("edit.undo", app, s.document && s.undo, UiCommand::undo(),
                                KeyboardShortcut{COMMAND, Key::Z}));
    out.push_back(command_entry("edit.redo", app, s.document && s.redo, UiCommand::redo(),
                                KeyboardShortcut{COMMAND_SHIFT, Key::Z}));
    out.push_back(separator());
    // The label comes from the kit catalog, unlike undo and redo above. The row acts through its
    // action, so its default-constructed command is not used.
    MenuEntry settings = entry("settings.open", kit.text("settings.open"), true,
                               KeyboardShortcut{COMMAND, Key::Comma}, Icon::Gear);
    settings.action = MenuAction::OpenSettings;
    out.push_back(std::move(settings));
    return out;
}

std::vector<MenuEntry> play_menu_entries(const PlayMenuState& s, const Catalog& app,
                                         const Catalog& kit) {
    std::vector<MenuEntry> out;
    // Playing is tested before at_end, so a clock still running close to the end offers pause. The
    // replay row sends the same play command as the play row and differs in its label alone.
    const std::string_view play_key = s.playing  ? "transport.pause"
                                      : s.at_end ? "transport.replay"
                                                 : "transport.play";
    out.push_back(command_entry(play_key, kit, s.can_play,
                                s.playing ? UiCommand::pause() : UiCommand::play(),
                                KeyboardShortcut{Modifiers::none(), Key::Space}));
    out.push_back(command_entry("transport.stop", kit, s.can_play, UiCommand::stop()));
    out.push_back(separator());
    MenuEntry go =
        entry("bar.go", app.text("bar.go"), s.go_to_bar, KeyboardShortcut{COMMAND, Key::G});
    go.action = MenuAction::OpenBarQuery;
    out.push_back(std::move(go));
    // Bar passes count from 0. Playing pass 3 gives a target of 2; at pass 0, or with no playing
    // bar, the row is disabled and its target is 0, which keeps the unsigned subtraction from
    // wrapping and an empty optional from being read.
    const std::optional<uint64_t> b = s.playing_bar;
    const bool previous = s.go_to_bar && b && *b >= 1;
    out.push_back(command_entry("bar.previous", app, previous,
                                UiCommand::go_to_bar(previous ? *b - 1 : 0),
                                KeyboardShortcut{Modifiers::none(), Key::ArrowLeft}));
    // With 5 passes, playing pass 3 enables the row with target 4, while pass 4 fails 5 < 5 and
    // disables it. With no playing bar the row leads to pass 0.
    const bool next = s.go_to_bar && (b ? *b + 1 < s.bar_passes : s.bar_passes > 0);
    out.push_back(command_entry("bar.next", app, next, UiCommand::go_to_bar(b ? *b + 1 : 0),
                                KeyboardShortcut{Modifiers::none(), Key::ArrowRight}));
    return out;
}

std::vector<MenuEntry> help_menu_entries(const Catalog& kit) {
    std::vector<MenuEntry> out;
    // The title takes the product name as a format argument, so the label is built here instead of
    // by the plain lookup in command_entry.
    const std::array args{kestro_core::i18n::FormatArgument{"product", "Tavrin"}};
    MenuEntry about =
        entry("about.title", kit.format("about.title", args), true, std::nullopt, Icon::InfoCircle);
    about.action = MenuAction::OpenAbout;
    out.push_back(std::move(about));
    out.push_back(command_entry("about.notices", kit, true, UiCommand::open_notices()));
    return out;
}

void show_menu_entries(tk::Ui& ui, const MenuLevel& level, std::span<const MenuEntry> entries,
                       Commands& commands, app::ViewState& draft) {
    kestro_core::menu::behavior_keyboard::show_menu_content(ui, level, [&](tk::Ui& rows) {
        for (const MenuEntry& e : entries) {
            if (e.separator) {
                tk::separator(rows);
                continue;
            }
            const tk::Response r = kestro_core::menu::menu_row(e.item, rows);
            // Disabled rows are drawn, but a click on one goes no further: no command, no draft
            // change and no closing of the popup.
            if (!e.item.enabled || !r.clicked()) {
                continue;
            }
            switch (e.action) {
            case MenuAction::Command:
                commands.push_back(e.command);
                break;
            case MenuAction::OpenSettings:
                draft.settings_open = true;
                break;
            case MenuAction::OpenAbout:
                draft.about_open = true;
                break;
            case MenuAction::OpenBarQuery:
                draft.bar_query = std::string{};
                break;
            }
            // Runs for every action, so a new MenuAction needs just its own case above and must
            // leave the switch with break, not continue.
            rows.ctx().close_popup();
        }
    });
}

void file_menu_items(tk::Ui& ui, const MenuLevel& level, const DocumentSession& session, bool idle,
                     bool shown, Commands& commands) {
    const auto entries =
        file_menu_entries(file_menu_state(session, idle, shown), app::app_catalog(ui.ctx()));
    // File rows all keep the Command action, so nothing is written to this draft. A File row with
    // another action would set its field here and lose it on return.
    app::ViewState unused;
    show_menu_entries(ui, level, entries, commands, unused);
}

void edit_menu_items(tk::Ui& ui, const MenuLevel& level, const DocumentSession& session,
                     app::ViewState& draft, Commands& commands) {
    const auto entries = edit_menu_entries(edit_menu_state(session), app::app_catalog(ui.ctx()),
                                           kestro_core::i18n::kit_catalog(ui.ctx()));
    show_menu_entries(ui, level, entries, commands, draft);
}

void play_menu_items(tk::Ui& ui, const MenuLevel& level, const DocumentSession& session,
                     app::AudioState audio, app::ViewState& draft, Commands& commands) {
    const auto entries =
        play_menu_entries(play_menu_state(session, audio), app::app_catalog(ui.ctx()),
                          kestro_core::i18n::kit_catalog(ui.ctx()));
    show_menu_entries(ui, level, entries, commands, draft);
}

void help_menu_items(tk::Ui& ui, const MenuLevel& level, app::ViewState& draft,
                     Commands& commands) {
    const auto entries = help_menu_entries(kestro_core::i18n::kit_catalog(ui.ctx()));
    show_menu_entries(ui, level, entries, commands, draft);
}

kestro_core::theme::Shadow menu_popup_shadow(bool dark) {
    // Alpha 145 of 255 is about 57 percent black, against about 15 percent for 38.
    return dark ? kestro_core::theme::Shadow{0, 14, 34, 0, tk::Color32::from_black_alpha(145)}
                : kestro_core::theme::Shadow{0, 10, 28, 0, tk::Color32::from_black_alpha(38)};
}

behavior_menu::MenuConfig menu_config(const kestro_core::theme::Theme& theme) {
    behavior_menu::MenuConfig config;
    // The style functions below are kept in shared pointers inside the returned config, so they
    // capture a copy of the theme; a captured reference could dangle once the caller's theme is
    // gone.
    const kestro_core::theme::Theme th = theme;
    config.bar_style =
        std::make_shared<const std::function<void(tk::Style&)>>([th](tk::Style& style) {
            style.spacing.interact_size.y = 26.0f;
            style.spacing.button_padding = {7.0f, 3.0f};
            style.spacing.item_spacing.x = 1.0f;
            style.visuals.hovered.weak_bg_fill = th.hover;
            style.visuals.open.weak_bg_fill = th.accent_soft;
            style.visuals.selection_bg = th.accent_soft;
            style.visuals.selection_stroke = {1.0f, th.accent_strong};
        });
    config.popup_style =
        std::make_shared<const std::function<void(tk::Style&)>>([th](tk::Style& style) {
            style.spacing.interact_size.y = 28.0f;
            style.spacing.button_padding = {8.0f, 4.0f};
            style.spacing.item_spacing.y = 2.0f;
            style.spacing.window_margin = {6.0f, 6.0f};
            style.visuals.window_fill = th.raised;
            style.visuals.window_stroke = {1.0f, th.border};
            style.visuals.menu_rounding = tk::CornerRadius::same(10);
            style.visuals.hovered.weak_bg_fill = th.accent_soft;
            style.visuals.open.weak_bg_fill = th.accent_soft;
            style.visuals.hovered.rounding = tk::CornerRadius::same(6);
        });
    // The frame repeats the fill, border, radius 10 and margin 6 that popup_style sets, so change
    // both places together. The heading colours below likewise match those in bar_style.
    config.frame.fill = th.raised;
    config.frame.stroke = {1.0f, th.border};
    config.frame.corner_radius = 10.0f;
    config.frame.margin = 6.0f;
    config.frame.shadow = menu_popup_shadow(th.dark);
    config.heading_hover = th.hover;
    config.heading_open = th.accent_soft;
    config.heading_open_stroke = {1.0f, th.accent_strong};
    config.heading_text = th.text;
    config.focus_ring = th.accent_strong;
    return config;
}

void show_menu_bar_frame(tk::Ui& area, MenuBarData& data) {
    // The config is rebuilt from the current theme on each call, so a theme change shows at the
    // next draw.
    const behavior_menu::MenuConfig config = menu_config(kestro_core::theme::current(area));
    const auto help = [&](tk::Ui& bar) {
        behavior_menu::show_menu(bar, kestro_core::i18n::kit_text(bar.ctx(), "menu.help"),
                                 [&](tk::Ui& popup, const MenuLevel& level) {
                                     help_menu_items(popup, level, data.draft, data.commands);
                                 });
    };
    // The callbacks capture `data` and `help` by reference and are handed to show_bar before this
    // function returns; they must not be kept beyond it.
    const std::array<kestro_core::menu::behavior_bar::BarMenu, 4> menus{
        [&](tk::Ui& bar) {
            // This call takes shown before idle, whereas file_menu_items and file_menu_state take
            // idle before shown. All are bools, so a swap would compile without complaint.
            workspace::show_file_menu(bar, data.session, data.shown, data.idle, data.commands);
        },
        [&](tk::Ui& bar) {
            workspace::show_edit_menu(bar, data.session, data.draft, data.commands);
        },
        [&](tk::Ui& bar) {
            workspace::show_play_menu(bar, data.session, data.inputs, data.draft, data.commands);
        },
        help,
    };
    const tk::Rect rect = area.available_rect();
    // The row's height of 26 equals the heading height set in bar_style; change the two together.
    tk::Ui row =
        area.new_child(tk::UiBuilder()
                           .with_id_salt("tavrin-menu-bar")
                           .with_max_rect(tk::Rect::from_min_size(rect.min, {rect.width(), 26.0f}))
                           .with_layout(tk::Layout::left_to_right(tk::Align::Center)));
    kestro_core::menu::behavior_bar::show_bar(row, config, menus);
}

} // namespace tavrin::ui

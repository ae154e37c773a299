#pragma once

#include "app/frame_transaction.hpp"
#include "app/view_state.hpp"
#include "ui/ui_command.hpp"

#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/menu/behavior_menu.hpp"
#include "kestro_core/menu/menu_row.hpp"
#include "kestro_core/theme/style_set.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestro_core::theme {
struct Theme;
}
namespace tavrin_engine::domain {
class DocumentSession;
}

// The four menus of the title bar (File, Edit, Play, Help): their entries under the
// session's state, the entries' commands, the bar and popup looks, and the bar itself.
namespace tavrin::ui {

using kestro_core::i18n::Catalog;
using kestro_core::menu::behavior_state::MenuLevel;
using tavrin_engine::domain::DocumentSession;
using Commands = std::vector<UiCommand>;

// What choosing an entry does besides closing the menu.
enum class MenuAction : uint8_t { Command = 0, OpenSettings, OpenAbout, OpenBarQuery };

// One row of a menu, or a separator.
struct MenuEntry {
    bool separator = false;
    // The label's catalog key (which catalog depends on the menu).
    std::string key;
    kestro_core::menu::MenuItem item;
    MenuAction action = MenuAction::Command;
    UiCommand command;
};

struct FileMenuState {
    bool document = false;
    bool page_set = false;
    // The open score was read from page images.
    bool from_pages = false;
    // The open document has a playable take.
    bool take = false;
    bool idle = false;
    // An installed document is shown under its name.
    bool shown = false;
    bool operator==(const FileMenuState&) const = default;
};

struct EditMenuState {
    bool document = false;
    bool undo = false;
    bool redo = false;
    bool operator==(const EditMenuState&) const = default;
};

struct PlayMenuState {
    bool can_play = false;
    bool go_to_bar = false;
    // The playback clock plays.
    bool playing = false;
    // Stopped at (or within 0.05 s of) the end.
    bool at_end = false;
    std::optional<uint64_t> playing_bar;
    uint64_t bar_passes = 0;
    bool operator==(const PlayMenuState&) const = default;
};

FileMenuState file_menu_state(const DocumentSession& session, bool idle, bool shown);
EditMenuState edit_menu_state(const DocumentSession& session);
// Can play: a document with a take, the audio output running and the session idle. Go to
// bar: idle, a document and at least one bar pass.
PlayMenuState play_menu_state(const DocumentSession& session, app::AudioState audio);

// The entries of each menu, top to bottom, texts from the catalogs given.
std::vector<MenuEntry> file_menu_entries(const FileMenuState& state, const Catalog& app);
std::vector<MenuEntry> edit_menu_entries(const EditMenuState& state, const Catalog& app,
                                         const Catalog& kit);
std::vector<MenuEntry> play_menu_entries(const PlayMenuState& state, const Catalog& app,
                                         const Catalog& kit);
std::vector<MenuEntry> help_menu_entries(const Catalog& kit);

// Draws the entries with the kit's keyboard menu behaviour; a chosen entry pushes its
// command or sets its draft field, and closes the menu.
void show_menu_entries(kestro_core::toolkit::Ui& ui, const MenuLevel& level,
                       std::span<const MenuEntry> entries, Commands& commands,
                       app::ViewState& draft);

// The items functions of the four menus.
void file_menu_items(kestro_core::toolkit::Ui& ui, const MenuLevel& level,
                     const DocumentSession& session, bool idle, bool shown, Commands& commands);
void edit_menu_items(kestro_core::toolkit::Ui& ui, const MenuLevel& level,
                     const DocumentSession& session, app::ViewState& draft, Commands& commands);
void play_menu_items(kestro_core::toolkit::Ui& ui, const MenuLevel& level,
                     const DocumentSession& session, app::AudioState audio, app::ViewState& draft,
                     Commands& commands);
void help_menu_items(kestro_core::toolkit::Ui& ui, const MenuLevel& level, app::ViewState& draft,
                     Commands& commands);

// The popups' shadow: dark black at alpha 145, offset (0, 14), blur 34; light black at
// alpha 38, offset (0, 10), blur 28.
kestro_core::theme::Shadow menu_popup_shadow(bool dark);
// The bar's headings and popups in the theme: 26 px headings padded 7 by 3 px, 1 px apart;
// 28 px entries padded 8 by 4 px, 2 px apart, in a 6 px margin of the raised surface with
// a 1 px border, corner radius 10 and the popup shadow.
kestro_core::menu::behavior_menu::MenuConfig menu_config(const kestro_core::theme::Theme& theme);

// What the menu bar hands to its menus.
struct MenuBarData {
    const DocumentSession& session;
    bool shown = false;
    bool idle = false;
    Commands& commands;
    const app::FrameDrawInputs& inputs;
    app::ViewState& draft;
};

// The menu bar in `area` (the title bar's menu region).
void show_menu_bar_frame(kestro_core::toolkit::Ui& area, MenuBarData& data);

} // namespace tavrin::ui

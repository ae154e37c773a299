/*
 * Two secondary-click menus share one popup: show_popup_menu styles and frames the kit's context
 * menu, and a callback from the caller fills it. The entries run inside the kit's keyboard menu
 * behaviour and report through the caller's command list instead of changing anything directly.
 * The note menu also leaves its popup Id in the context's temporary memory, where the main window
 * looks it up to learn whether the menu is open.
 */
#include "ui/context_menus.hpp"

#include "ui/menus.hpp"
#include "ui/workspace/note_menu.hpp"

#include "kestro_core/menu/behavior_keyboard.hpp"
#include "kestro_core/menu/behavior_menu.hpp"
#include "kestro_core/menu/context_menu.hpp"
#include "kestro_core/menu/menu_row.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/memory.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace tavrin::ui {

namespace {

namespace tk = kestro_core::toolkit;
namespace behavior_menu = kestro_core::menu::behavior_menu;
using kestro_core::menu::behavior_state::MenuLevel;

// The kit's context menu on `response`, in the menu popup look, with `content` inside.
bool show_popup_menu(tk::Ui& ui, const tk::Response& response,
                     const std::function<void(tk::Ui&, const MenuLevel&)>& content) {
    const behavior_menu::MenuConfig config = menu_config(kestro_core::theme::current(ui));
    // The popup Id is the response's Id with "popup", the same derivation that show_context_menu
    // stores for the note menu, so the two places have to agree.
    const MenuLevel level{response.id, response.id.with("popup"), tk::Id{}, tk::Id{}};
    return kestro_core::menu::show_context_menu(ui.ctx(), response, [&](tk::Ui& area) {
        area.set_style(behavior_menu::styled(area, config.popup_style));
        behavior_menu::popup_frame(area, config.frame,
                                   [&](tk::Ui& inside) { content(inside, level); });
    });
}

} // namespace

tk::Id note_menu_popup_key() {
    return tk::Id::root("tavrin-note-context-menu");
}

bool show_context_menu(tk::Ui& ui, const tk::Response& response, const NoteMenuData& data) {
    // Written on each call, whether or not the menu is open, so a stored Id alone does not mean an
    // open menu; a reader still has to ask the context about that popup.
    ui.ctx().memory().insert_temp(note_menu_popup_key(), response.id.with("popup"));
    return show_popup_menu(ui, response, [&](tk::Ui& inside, const MenuLevel& level) {
        note_menu_items(inside, level, data);
    });
}

bool show_tempo_context_menu(tk::Ui& ui, const tk::Response& response,
                             const kestro_core::i18n::Catalog& catalog, Commands& commands) {
    return show_popup_menu(ui, response, [&](tk::Ui& inside, const MenuLevel& level) {
        tempo_menu_items(inside, level, catalog, commands);
    });
}

void note_menu_items(tk::Ui& ui, const MenuLevel& level, const NoteMenuData& data) {
    kestro_core::menu::behavior_keyboard::show_menu_content(ui, level, [&](tk::Ui& rows) {
        // Both pointers default to null in NoteMenuData. Without a document or a command list
        // there is nothing to act on, so the popup closes before either is dereferenced.
        if (data.document == nullptr || data.commands == nullptr) {
            rows.ctx().close_popup();
            return;
        }
        workspace::note_context_menu(rows, *data.document, data.target, data.audio, *data.commands);
    });
}

void tempo_menu_items(tk::Ui& ui, const MenuLevel& level, const kestro_core::i18n::Catalog& catalog,
                      Commands& commands) {
    kestro_core::menu::behavior_keyboard::show_menu_content(ui, level, [&](tk::Ui& rows) {
        kestro_core::menu::MenuItem item;
        item.label = std::string(catalog.text("note.restore"));
        if (kestro_core::menu::menu_item(std::move(item), rows).clicked()) {
            commands.push_back(UiCommand::restore_written_tempo());
            rows.ctx().close_popup();
        }
    });
}

} // namespace tavrin::ui

#pragma once

#include "app/frame_transaction.hpp"
#include "ui/ui_command.hpp"

#include "kestro_core/components/staff/interaction.hpp"
#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/menu/behavior_state.hpp"

#include <vector>

namespace kestro_core::toolkit {
class Ui;
struct Response;
} // namespace kestro_core::toolkit
namespace tavrin_engine::domain {
struct ScoreDocument;
}

// The two menus a secondary click opens: the note menu on a note of the notation view
// (playback from the note and four quick corrections) and the tempo menu on the tempo field
// (restore the written tempo).
namespace tavrin::ui {

// What the note menu acts on and with: the open document, the view's target (its bar pass,
// none when playback skips the note's bar; its part; the note's stable id), the audio
// output's state and the frame's commands.
struct NoteMenuData {
    const tavrin_engine::domain::ScoreDocument* document = nullptr;
    kestro_core::staff::NoteMenuTarget target;
    app::AudioState audio = app::AudioState::Off;
    std::vector<UiCommand>* commands = nullptr;
};

// The toolkit Id under which the open note menu's popup Id is kept.
kestro_core::toolkit::Id note_menu_popup_key();

// The note menu on the notation view's response (it opens on a secondary click or a long
// touch); whether its content ran.
bool show_context_menu(kestro_core::toolkit::Ui& ui, const kestro_core::toolkit::Response& response,
                       const NoteMenuData& data);
// The tempo menu on the tempo field's response.
bool show_tempo_context_menu(kestro_core::toolkit::Ui& ui,
                             const kestro_core::toolkit::Response& response,
                             const kestro_core::i18n::Catalog& catalog,
                             std::vector<UiCommand>& commands);

// The keyboard menu behaviour around each menu's entries.
void note_menu_items(kestro_core::toolkit::Ui& ui,
                     const kestro_core::menu::behavior_state::MenuLevel& level,
                     const NoteMenuData& data);
void tempo_menu_items(kestro_core::toolkit::Ui& ui,
                      const kestro_core::menu::behavior_state::MenuLevel& level,
                      const kestro_core::i18n::Catalog& catalog, std::vector<UiCommand>& commands);

} // namespace tavrin::ui

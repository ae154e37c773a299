#pragma once

#include "app/frame_transaction.hpp"
#include "ui/ui_command.hpp"

#include "kestro_core/components/staff/interaction.hpp"
#include "kestro_core/i18n/catalog.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kestro_core::toolkit {
class Ui;
}
namespace tavrin_engine::domain {
struct ScoreDocument;
}

// The entries of the note context menu.
namespace tavrin::ui::workspace {

// The note's heading, "C#4 · dotted quarter"; none when the document has no such note.
std::optional<std::string> note_menu_heading(const kestro_core::i18n::Catalog& catalog,
                                             const tavrin_engine::domain::ScoreDocument& document,
                                             uint64_t note);

// Draws the note menu's entries for one pass: closes the menu and draws nothing when the
// target's note is gone.
void note_context_menu(kestro_core::toolkit::Ui& ui,
                       const tavrin_engine::domain::ScoreDocument& document,
                       const kestro_core::staff::NoteMenuTarget& target, app::AudioState audio,
                       std::vector<UiCommand>& commands);

} // namespace tavrin::ui::workspace

#pragma once

#include "app/view_state.hpp"
#include "ui/ui_command.hpp"
#include "ui/workspace/studio_rows.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestro_core::i18n {
struct Catalog;
}
namespace kestro_core::toolkit {
class Ui;
}
namespace tavrin::app {
class App;
}
namespace tavrin_engine::domain {
class DocumentSession;
struct ScoreDocument;
} // namespace tavrin_engine::domain

// The note inspector: a one-line tool strip above the workspace split with the most frequent
// edits of the selected note and quick edits of the editor bar.
namespace tavrin::ui::workspace {

// The bar the editor works on: the selected note's bar; else the selected bar when the shown
// part has it; else the bar under the playback cursor; else bar 0.
uint64_t editor_bar(const tavrin_engine::domain::DocumentSession& session,
                    const app::ViewState& draft);

// What the inspector reads each frame.
struct NoteInspectorInputs {
    bool idle = false;
    std::optional<uint64_t> selected;
    // Facts of the selected event when the score still holds it.
    std::optional<studio::NoteFacts> note;
    uint64_t part = 0;
    uint64_t bar = 0;
    // The shown part's bar count; none when the part does not exist.
    std::optional<uint64_t> part_bar_count;
    uint8_t entry_staff = 1;
    uint16_t entry_voice = 1;
};

// From the session, the open document (none counts as no selection) and the draft.
NoteInspectorInputs note_inspector_inputs(const tavrin_engine::domain::DocumentSession& session,
                                          const tavrin_engine::domain::ScoreDocument* document,
                                          const app::ViewState& draft);

// The controls in order, separators included.
studio::ButtonRow note_inspector_row(const NoteInspectorInputs& inputs,
                                     const kestro_core::i18n::Catalog& catalog);

// The panel: a surface-coloured frame around the body, then a rule.
void show_note_inspector_panel(kestro_core::toolkit::Ui& ui, const app::App& app,
                               const tavrin_engine::domain::ScoreDocument* document,
                               app::ViewState& draft, std::vector<UiCommand>& commands);
void show_note_inspector_panel(kestro_core::toolkit::Ui& ui, const NoteInspectorInputs& inputs,
                               std::vector<UiCommand>& commands);
// The body under a theme of compact density.
void show_note_inspector_body(kestro_core::toolkit::Ui& ui, const NoteInspectorInputs& inputs,
                              std::vector<UiCommand>& commands);
void show_note_inspector_row(kestro_core::toolkit::Ui& ui, const NoteInspectorInputs& inputs,
                             std::vector<UiCommand>& commands);

} // namespace tavrin::ui::workspace

namespace tavrin::ui {

// The inspector's controls, 3 px apart across and 4 px between lines.
void show_note_inspector(kestro_core::toolkit::Ui& ui, const workspace::NoteInspectorInputs& inputs,
                         std::vector<UiCommand>& commands);

} // namespace tavrin::ui

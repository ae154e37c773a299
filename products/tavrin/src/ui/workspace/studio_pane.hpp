#pragma once

#include "app/view_state.hpp"
#include "ui/ui_command.hpp"
#include "ui/workspace/check_list.hpp"
#include "ui/workspace/studio_rows.hpp"

#include "kestro_core/toolkit/geometry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestro_core::toolkit {
class TextureHandle;
class Ui;
} // namespace kestro_core::toolkit
namespace tavrin::app {
class App;
}
namespace tavrin_engine::domain {
struct ScoreDocument;
}

// The studio pane at the right of the studio split: its header with the mode switch and, in
// the checks mode, the check filter; below, a scroll area with the check list, the editor of
// the selected note and the editor bar, or the reference pages.
namespace tavrin::ui::workspace {

using tavrin_engine::domain::ScoreDocument;

// What the pane reads each frame besides the working draft.
struct StudioPaneInputs {
    const DocumentSession* session = nullptr;
    const ScoreDocument* document = nullptr;
    std::optional<PageTexture> page_texture;
    // The same page's texture for the pages view.
    const kestro_core::toolkit::TextureHandle* page_handle = nullptr;
    // The page's picture had its empty margins cut away.
    bool page_trimmed = false;
    uint64_t part = 0;
    uint64_t editor_bar = 0;
};

// The split's slot: the pane in `pane`, with a command list of its own, returned.
std::vector<UiCommand> run_studio_pane(kestro_core::toolkit::Ui& ui,
                                       kestro_core::toolkit::Rect pane, const app::App& app,
                                       app::ViewState& draft, uint64_t part, uint64_t editor_bar);

// The pane frame and its content.
void show_studio_pane(kestro_core::toolkit::Ui& ui, const app::App& app,
                      const ScoreDocument* document, app::ViewState& draft, uint64_t part,
                      uint64_t editor_bar, std::vector<UiCommand>& commands);
void show_studio_pane(kestro_core::toolkit::Ui& ui, const StudioPaneInputs& inputs,
                      app::ViewState& draft, std::vector<UiCommand>& commands);

// The page texture of the App as the check list uses it; none while no page is shown.
std::optional<PageTexture> page_texture_of(const app::App& app);

// The filter area: the counts with "Resolve all", then the three filter buttons.
void show_check_filter_bar(kestro_core::toolkit::Ui& ui, const DocumentSession& session,
                           uint8_t& filter, std::vector<UiCommand>& commands);
void show_check_filter(kestro_core::toolkit::Ui& ui, const DocumentSession& session,
                       std::vector<UiCommand>& commands);
void show_check_filter_buttons(kestro_core::toolkit::Ui& ui, uint8_t& filter);

// The first row of the filter area as a model: the counts caption, then "Resolve all" while
// anything is open.
studio::ButtonRow check_filter_row(const DocumentSession& session,
                                   const kestro_core::i18n::Catalog& catalog);
studio::ButtonRow check_filter_buttons(uint8_t filter, const kestro_core::i18n::Catalog& catalog);

} // namespace tavrin::ui::workspace

namespace tavrin::ui::studio {

// "Check (3)" with open findings, else "Check".
std::string check_title(const tavrin_engine::domain::DocumentSession& session,
                        const kestro_core::i18n::Catalog& catalog);

// The content of the pane at exactly `size`: header, rules, filter area and scroll area.
void show_check_view(kestro_core::toolkit::Ui& ui, kestro_core::toolkit::Vec2 size,
                     const workspace::StudioPaneInputs& inputs, app::ViewState& draft,
                     std::vector<UiCommand>& commands);

// The mode switch buttons: checks, editor and, with a page set open, pages.
ButtonRow mode_switch_buttons(const std::string& check_label, uint8_t mode, bool pages_open,
                              const kestro_core::i18n::Catalog& catalog);
void show_mode_switch(kestro_core::toolkit::Ui& ui, const std::string& check_label,
                      app::ViewState& draft, bool pages_open);

void show_studio_scroll(kestro_core::toolkit::Ui& ui, const workspace::StudioPaneInputs& inputs,
                        app::ViewState& draft, std::vector<UiCommand>& commands);
void show_editor_sections(kestro_core::toolkit::Ui& ui, const workspace::StudioPaneInputs& inputs,
                          app::ViewState& draft, std::vector<UiCommand>& commands);
void show_editor(kestro_core::toolkit::Ui& ui, const workspace::StudioPaneInputs& inputs,
                 app::ViewState& draft, std::vector<UiCommand>& commands);

// A 6 px space, then the text in the "score-caption" style in `colour`.
void show_section_caption(kestro_core::toolkit::Ui& ui, std::string_view text,
                          kestro_core::toolkit::Color32 colour);

// The entry staff within 1..staff count and the entry voice within 1..4.
void clamp_entry(app::ViewState& draft, uint8_t staff_count);

} // namespace tavrin::ui::studio

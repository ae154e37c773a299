#pragma once

#include "app/view_state.hpp"
#include "ui/ui_command.hpp"

#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/toolkit/color.hpp"

#include "score_core/model/pitch.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestro_core::toolkit {
class Ui;
}
namespace kestro_core::theme {
struct Theme;
}
namespace tavrin_engine::domain {
class DocumentSession;
struct ScoreDocument;
} // namespace tavrin_engine::domain
namespace tavrin::app {
class App;
}

// The band above the workspace split: the toolbar (title and summary, zoom, quick note
// tools, part selector, reference and studio toggles) and, with the studio on, the note
// inspector and the score map.
namespace tavrin::ui::workspace {

using Commands = std::vector<UiCommand>;

// "Composer · 24 bars · 310 notes · 3 parts": the composer when there is one, the part
// count only with more than one part.
std::string score_summary(const kestro_core::i18n::Catalog& app,
                          const tavrin_engine::domain::ScoreDocument& document);

// The note value's words: "quarter", "dotted quarter", "double-dotted half", "quarter ···"
// for three dots; "Custom length" for another type or none.
std::string note_value_text(const kestro_core::i18n::Catalog& app,
                            const std::optional<score_core::model::NoteValue>& value);

// The part selector's labels: each part's name, else its id.
std::vector<std::string> part_display_names(const tavrin_engine::domain::ScoreDocument& document);

// Per bar of the part: 0 no finding, 1 all resolved, 2 an open check, 3 an open severity-2
// check (the highest wins).
std::vector<uint8_t> bar_check_states(const tavrin_engine::domain::DocumentSession& session,
                                      uint64_t part, uint64_t bar_count);

// The cells of the map: the pitch (at least 2) and how many cells start inside the strip.
struct MapCells {
    float pitch = 0.0f;
    uint64_t drawn = 0;
};
MapCells score_map_cells(float inner_width, uint64_t bars);
// The bar under `x` of a strip starting at `inner_left`, over all bars.
uint64_t score_map_bar_at(float x, float inner_left, float inner_width, uint64_t bars);
// The first played bar of the written bar, none when it is never played.
std::optional<uint64_t> first_pass_of_bar(const tavrin_engine::domain::ScoreDocument& document,
                                          uint64_t bar);

// The score map for the shown part: caption and strip; a click goes to the bar's first pass.
void show_score_map(kestro_core::toolkit::Ui& ui,
                    const tavrin_engine::domain::DocumentSession& session,
                    const tavrin_engine::domain::ScoreDocument& document, uint64_t part,
                    uint64_t editor_bar, Commands& commands);

// The quick note tools of the selected note: its name and value, then lower, raise,
// shorter, longer and clear.
void show_note_value_tools(kestro_core::toolkit::Ui& ui, const app::App& app,
                           const tavrin_engine::domain::ScoreDocument& document,
                           Commands& commands);

// The toolbar, from the right edge leftwards.
void show_score_toolbar(kestro_core::toolkit::Ui& ui, const app::App& app,
                        const tavrin_engine::domain::ScoreDocument& document,
                        std::string_view title, app::ViewState& draft, Commands& commands);

// The title, the check-source label and the summary.
void show_score_title(kestro_core::toolkit::Ui& ui, const app::App& app,
                      const tavrin_engine::domain::ScoreDocument& document, std::string_view title);

// The whole band.
void show_score_band(kestro_core::toolkit::Ui& ui, const app::App& app,
                     const tavrin_engine::domain::ScoreDocument& document, std::string_view title,
                     app::ViewState& draft, Commands& commands);

} // namespace tavrin::ui::workspace

#pragma once

#include "app/frame_transaction.hpp"
#include "app/view_state.hpp"
#include "ui/ui_command.hpp"

#include "kestro_core/components/staff/staff_view.hpp"
#include "kestro_core/toolkit/geometry.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestro_core::toolkit {
class Context;
class Id;
class Ui;
} // namespace kestro_core::toolkit
namespace tavrin_engine::domain {
class DocumentSession;
struct Notice;
struct ScoreDocument;
} // namespace tavrin_engine::domain
namespace tavrin::app {
class App;
}

// The workspace between the title bar and the transport: the notice panel, the screen the
// open state chooses and, with a score open, the band above the split of the score pane
// against the studio pane or the reference pages.
namespace tavrin::ui::workspace {

using Commands = std::vector<UiCommand>;

// One of the two splits: its Id, the right pane's least and largest stored width and the
// width a double click on the handle restores.
struct SplitSpec {
    std::string_view id;
    float min = 0.0f;
    float max = 0.0f;
    float fallback = 0.0f;
};
inline constexpr SplitSpec STUDIO_SPLIT{"tavrin-studio-split", 290.0f, 560.0f, 364.0f};
inline constexpr SplitSpec REFERENCE_SPLIT{"tavrin-reference-split", 220.0f, 480.0f, 280.0f};
inline constexpr float SPLIT_HANDLE = 8.0f;

// The width both panes share in an area `width` wide: at least 2.
float split_total(float width);
// The right pane's width for a stored width: within the split's limits, leaving the score
// pane at least 440 when there is room, never more than half the total below the minimum.
float split_right_width(float total, float stored, const SplitSpec& split);
// The right pane's width after a handle drag of `dx` (positive to the right).
float split_dragged_width(float total, float width, float dx, const SplitSpec& split);
// The width stored back: the drawn width within the split's minimum and maximum.
float split_stored_width(float width, const SplitSpec& split);

// The command a notation event asks for: a note click selects, a committed drag moves the
// note by staff steps, a bar click goes to the bar, a double click starts there. While
// `busy` only the click and the drag map (the drag is then dropped with the edit).
std::optional<UiCommand> notation_event_command(const kestro_core::staff::StaffEvent& event,
                                                bool busy);

// The notice panel above the screen, for the notices that offer a way on; the export
// details of a written file as a disclosure.
void show_notice_panel(kestro_core::toolkit::Ui& ui, const tavrin_engine::domain::Notice& notice,
                       Commands& commands);

// What the score pane draws with.
struct ScorePaneInputs {
    const tavrin_engine::domain::DocumentSession* session = nullptr;
    const tavrin_engine::domain::ScoreDocument* document = nullptr;
    uint64_t shown_part = 0;
    std::optional<uint64_t> current_pass;
    bool checks_open = false;
    bool in_studio_split = false;
    // The audio output's state, for what the note menu offers.
    app::AudioState audio = app::AudioState::Off;
};

// The score pane: the "No bars in this score" state, or the notation host in a centred
// column.
void show_score_pane(kestro_core::toolkit::Ui& ui, const ScorePaneInputs& inputs,
                     app::ViewState& draft, Commands& commands);

// The band, then the studio split, the reference split or the score pane alone.
void show_split_panes(kestro_core::toolkit::Ui& ui, const app::App& app,
                      const app::FrameDrawInputs& inputs, std::string_view title,
                      app::ViewState& draft, Commands& commands);

// The reference pane of the split: the pages view in a scroll area.
void show_reference_pane(kestro_core::toolkit::Ui& ui, const app::App& app,
                         const app::FrameDrawInputs& inputs, app::ViewState& draft,
                         Commands& commands);

} // namespace tavrin::ui::workspace

namespace tavrin::ui {

// The body in its inner area: the notice panel, the screen of the open state, the drop
// target.
void show_workspace_body(kestro_core::toolkit::Ui& ui, const app::App& app,
                         std::vector<UiCommand>& commands, const app::FrameDrawInputs& inputs,
                         app::ViewState& draft, bool startup, bool dialog_open);

// The notation host: the playback checks (outside the studio split), the zoom gesture and
// the notation area "tavrin-notation", editable while the session is idle.
void show_notation_view(kestro_core::toolkit::Ui& ui, const workspace::ScorePaneInputs& inputs,
                        app::ViewState& draft, std::vector<UiCommand>& commands);

} // namespace tavrin::ui

#pragma once

#include "app/view_state.hpp"
#include "ui/ui_command.hpp"

#include "kestro_core/components/staff/notation_model.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/geometry.hpp"

#include "score_core/model/score.hpp"
#include "score_core/timeline/timeline.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kestro_core::toolkit {
class Context;
class Painter;
class Ui;
} // namespace kestro_core::toolkit
namespace tavrin::app {
class App;
}

// What the window shows before anything is open: the start-up dialog with its animated
// illustration, and the blank grand-staff sheet in a centred column under an open card.
namespace tavrin::ui::workspace {

using Commands = std::vector<UiCommand>;

// The start-up dialog for this pass; clears `draft.startup_open` when it is dismissed.
void show_startup_dialog(kestro_core::toolkit::Context& ctx, app::ViewState& draft,
                         Commands& commands);

// The illustration's resting phase (the third note is the current one).
inline constexpr float ILLUSTRATION_REST_PHASE = 0.32f;

// The dialog's illustration: a 48 px strip at least 200 px wide, animated while hovered.
void paint_open_illustration(kestro_core::toolkit::Ui& ui);
// The illustration in `strip` at `phase` (0..1).
void paint_open_illustration_at(kestro_core::toolkit::Painter& painter,
                                kestro_core::toolkit::Rect strip, float phase,
                                const kestro_core::theme::Theme& theme);

// The empty sheet: a two-staff piano part of fourteen bars of rests, and its timeline.
struct BlankSheet {
    score_core::model::Score score;
    score_core::timeline::Timeline timeline;
};

BlankSheet build_blank_sheet();

// Sizes of the column, the card and the sheet region.
float blank_column_width(float available_width);
float open_card_width(float column_width);
float open_card_content_width(float card_width);
float sheet_region_width(float column_width);

// Where the column put its parts (for callers that place things beside them).
struct BlankColumnLayout {
    float column_width = 0.0f;
    // The card's first rule and its frame; none while the start-up dialog shows.
    std::optional<kestro_core::toolkit::Rect> card_rule;
    std::optional<kestro_core::toolkit::Rect> card_frame;
    kestro_core::toolkit::Rect sheet_region;
};

// The column: the open card (hidden while the start-up dialog shows) above the blank sheet.
// With a page set open, `pages_frame` is drawn instead.
BlankColumnLayout show_blank_sheet_column(kestro_core::toolkit::Ui& ui, const app::App& app,
                                          app::ViewState& draft, bool startup_shows,
                                          Commands& commands);

// The card and the sheet region inside a column of `column_width`.
BlankColumnLayout show_open_card(kestro_core::toolkit::Ui& ui, float column_width,
                                 app::ViewState& draft, bool startup_shows, Commands& commands);

// The framed blank sheet; pinch and Ctrl+wheel over it change `staff_zoom`.
void show_blank_sheet(kestro_core::toolkit::Ui& ui, kestro_core::staff::FollowRecord& follow,
                      uint16_t& staff_zoom);

} // namespace tavrin::ui::workspace

namespace tavrin::ui {

// The context's blank sheet, built on first use and kept with its temporary data.
std::shared_ptr<const workspace::BlankSheet> cached_blank_sheet(kestro_core::toolkit::Context& ctx);

} // namespace tavrin::ui

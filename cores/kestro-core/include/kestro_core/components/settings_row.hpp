#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/appearance.hpp"
#include "kestro_core/toolkit/response.hpp"

namespace kestro_core::toolkit {
class Ui;
}

// One line of a settings screen: a label at the left and its control at the right edge, or
// the control under the label when the area is narrow; and the kit's two ready-made rows,
// the interface language and the appearance.
namespace kestro_core::settings_row {

// Below this width (points) the control goes under the label; with a description the limit
// is `WIDE_WITH_DESCRIPTION`.
inline constexpr float WIDE_FROM = 360.0f;
inline constexpr float WIDE_WITH_DESCRIPTION = 560.0f;
// Between the control and the label in the one-line arrangement, item spacing included.
inline constexpr float CONTROL_GAP = 12.0f;
// The narrow arrangement: between the label and the control's row, and that row's least
// height (or the interaction height when larger).
inline constexpr float NARROW_GAP = 8.0f;
inline constexpr float CONTROL_ROW_HEIGHT = 32.0f;

struct SettingsRowSpec {
    // The row's title, in the kit's emphasis font at 13.5 points.
    std::string label;
    // Under the title at 12 points in the muted colour, 2 points apart.
    std::optional<std::string> description;
    // A 28-point tile with radius 7 and the icon at 14.5 points before the texts; none: no tile.
    icons::Icon icon = icons::Icon::None;
    // Shown while the pointer is over the row.
    std::optional<std::string> hover_text;
};

// Whether a row `available` points wide puts its control beside the label.
bool is_wide(float available, bool has_description);

// Draws the row; `control` draws the control in the place the arrangement gives it and
// returns its response, which is returned here.
toolkit::Response show(toolkit::Ui& ui, const SettingsRowSpec& spec,
                       const std::function<toolkit::Response(toolkit::Ui&)>& control);

// The interface language: a select box of the ten languages, each under its own name, with
// the active one chosen; a choice becomes the active language at once and is kept as the
// saved selection. The response is changed in the pass a language was chosen.
toolkit::Response show_language(toolkit::Ui& ui, std::string_view id);

// The appearance in a card: System, Light and Dark as a segmented control (any byte above 1
// shows Dark); a choice rewrites `appearance`. Returns the control's response.
toolkit::Response show_appearance(toolkit::Ui& ui, std::string_view id,
                                  theme::Appearance& appearance);

} // namespace kestro_core::settings_row

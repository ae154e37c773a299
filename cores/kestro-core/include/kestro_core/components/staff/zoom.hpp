#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestro_core/i18n/catalog_language.hpp"
#include "kestro_core/toolkit/geometry.hpp"

namespace kestro_core::toolkit {
class Ui;
struct Response;
} // namespace kestro_core::toolkit

// The notation view's zoom: a whole number of thousandths (permille) that the caller keeps,
// changed by the zoom buttons, the percentage (back to 100 %) and a pinch or Ctrl + wheel
// over the notation area.
namespace kestro_core::staff::zoom {

// The stops of the zoom buttons, in permille.
inline constexpr std::array<uint16_t, 8> ZOOM_STEPS{550, 750, 1000, 1250, 1500, 1750, 2000, 2400};

// The permille clamped to 550..2400, as a factor (0.55..2.4).
float zoom_factor(uint16_t permille);

// Where one zoom button leads from `permille`: in, the smallest stop above it; out, the
// largest stop below it (2400 above the range). None when the button is disabled (in at
// 2400 or more, out at 550 or less).
std::optional<uint16_t> zoom_step_target(uint16_t permille, bool zoom_in);

// The percentage's text: round(clamped permille / 10) and "%", with a no-break space
// between them when the stored language is German, French, Spanish or Russian.
std::string percent_text(uint16_t permille, i18n::Language stored);

// One zoom step button: the kit's icon button (zoom in or zoom out, the kit's text as its
// hover text), disabled where the step leads nowhere; a click sets `permille` to the step.
toolkit::Response zoom_button(toolkit::Ui& ui, uint16_t& permille, bool zoom_in);

// The zoom controls in a row: zoom out, the percentage (a quiet button at least 48 px wide,
// `reset_hint` as its hover text; a click goes back to 100 %), zoom in. Zoom out stays on
// the left in a right-to-left row too. A changed value asks for a repaint.
void show_zoom_controls(toolkit::Ui& ui, uint16_t& permille, std::string_view reset_hint);

// Called each frame before the notation view: while the pointer is over `area` (within the
// area's clip rectangle, on its layer) applies this frame's pinch or Ctrl + wheel zoom to
// `permille`. A change takes the frame's wheel movement, so the scroll area does not
// scroll as well.
void apply_pinch_zoom(toolkit::Ui& ui, toolkit::Rect area, uint16_t& permille);

} // namespace kestro_core::staff::zoom

#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kestro_core/theme/style_set.hpp"
#include "kestro_core/toolkit/painter.hpp"

namespace kestro_core::theme {
struct Theme;
}
namespace kestro_core::toolkit {
class Ui;
struct Response;
struct Style;
} // namespace kestro_core::toolkit

// Painting routines that kit controls and screens share: drop shadows, focus halos,
// vertical gradients, the drop-target hint bubble and key hints.
namespace kestro_core::components::controls {

// The area's style with its item spacing changed on the axes given, to set on the area.
std::shared_ptr<const toolkit::Style>
with_item_spacing(const toolkit::Ui& ui, std::optional<float> x, std::optional<float> y);

// The width of a field that asks for `requested` (`fallback` when absent) in an area
// `available` wide: within a finite area at most max(available, 24), a non-finite request
// taking that cap; in an unbounded area max(requested, `least`), or 240 without a finite
// request; never below min(cap, `least`).
float field_width(std::optional<float> requested, float available, float fallback, float least);

// Each corner's radius plus `amount`, staying at 255.
toolkit::CornerRadius grow_radius(toolkit::CornerRadius radius, uint8_t amount);

// The most shapes a shadow takes.
constexpr std::size_t MAX_SHADOW_SHAPES = 9;

// A rounded rectangle's shadow: the rectangle moved by the offset and grown by the spread
// (corner radius + spread), its edge softened over the blur width by stacked rounded
// rectangles of the shadow's colour (the painter has no blur). None for a rectangle at
// most 1 point wide or high, or a transparent colour.
std::vector<toolkit::RectShape> shadow_shapes(toolkit::Rect rect, toolkit::CornerRadius radius,
                                              const theme::Shadow& shadow);
// Paints `shadow_shapes`.
void paint_shadow(toolkit::Painter& painter, toolkit::Rect rect, toolkit::CornerRadius radius,
                  const theme::Shadow& shadow);

// A 3-point halo outside the rectangle grown by 1.5 (corner radius + 2) in the colour at
// alpha 44, then a 1.5-point stroke inside the rectangle in the full colour.
void paint_focus_halo(toolkit::Painter& painter, toolkit::Rect rect, toolkit::CornerRadius radius,
                      toolkit::Color32 color);

// A rounded rectangle filled from `top` to `bottom` (smoothstep), as one mesh of rows; a
// plain rounded rectangle when the colours are equal; nothing when the rectangle is at
// most half a point wide or high.
void paint_vertical_gradient(toolkit::Painter& painter, toolkit::Rect rect,
                             toolkit::CornerRadius radius, toolkit::Color32 top,
                             toolkit::Color32 bottom);

// The drop-target highlight over `rect`: scrim, accent gradient and outline, and, for a
// non-empty text, a centred bubble with its shadow holding the text.
void paint_hint_bubble(toolkit::Painter& painter, toolkit::Rect rect, toolkit::CornerRadius radius,
                       bool dark, toolkit::Color32 accent, std::string_view text);

// The keyboard-focus ring of a kit control (a menu heading): with `drop_focus_on_click`, a
// primary click in this pass gives the focus up (pointer use leaves no ring); while the
// control has the focus and is not hovered, a 1-point outline in accent strong inside the
// rectangle shrunk by 0.75, corner radius 5.
void paint_focus_ring(toolkit::Ui& ui, const toolkit::Response& response, const theme::Theme& theme,
                      bool drop_focus_on_click);

// The width of a key hint: the text's width at 10.5 points plus 10, at least 20.
float key_hint_width(toolkit::Context& ctx, std::string_view text);

// A key cap 18 points high whose right edge is at `right_x`, centred on `center_y`: filled
// with the surface mixed 55 % towards the hover colour (corner radius 5), the text at 10.5
// points in the muted text colour centred in it. Returns its width.
float paint_key_hint(toolkit::Painter& painter, const theme::Theme& theme, float right_x,
                     float center_y, std::string_view text);

} // namespace kestro_core::components::controls

/*
 * Paints the look of the search field around an editor that has already run. The backing shapes go
 * together into a slot reserved before the editor, so they lie beneath its text, while the icon
 * and the key hint are painted directly and come later. The focus amount t drives the ring, the
 * border and the icon colour, so one animated number moves them in step.
 */
#include "kestro_core/components/search_field/frame.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::search_field {

namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;
using toolkit::Vec2;

constexpr float DARK_FILL_MIX = 0.34f;
constexpr float DARK_IDLE_BORDER_MIX = 0.45f;
constexpr float LIGHT_IDLE_BORDER_MIX = 0.55f;
constexpr float RING_MIN_T = 0.02f;
constexpr float RING_ALPHA = 38.0f;
constexpr float RING_GROW = 1.5f;
constexpr uint8_t RING_RADIUS_GROW = 2;
constexpr float RING_WIDTH = 3.0f;
constexpr uint8_t HIGHLIGHT_ALPHA = 12;
constexpr float DISABLED_ICON = 0.45f;
constexpr float ICON_SIZE = 14.5f;
constexpr float ICON_CENTER_X = 15.0f;
constexpr float KEY_HINT_MIN_WIDTH = 96.0f;
constexpr float KEY_HINT_INSET = 6.0f;

} // namespace

void paint_frame(const toolkit::Ui& ui, const FrameArgs& a) {
    toolkit::Painter painter = ui.painter();
    // Returning here leaves the reserved slot unfilled, which is fine because nothing of this
    // painter would show.
    if (!painter.is_visible()) {
        return;
    }
    // The disabled look is spelled out below, not left to the area's fade.
    painter.set_fade_to_color(std::nullopt);
    const theme::Theme& th = a.theme;
    const bool enabled = ui.is_enabled();
    const float t = std::clamp(a.t, 0.0f, 1.0f);
    const Rect box = a.box;
    const CornerRadius radius = CornerRadius::same(a.radius);

    Color32 fill = th.surface;
    if (enabled) {
        fill = th.dark ? theme::mix(th.background, th.surface, DARK_FILL_MIX) : th.raised;
    }
    // The idle border is mixed from the fill chosen above, so it keeps its contrast in dark, light
    // and disabled looks alike.
    const Color32 idle_border =
        theme::mix(fill, th.border, th.dark ? DARK_IDLE_BORDER_MIX : LIGHT_IDLE_BORDER_MIX);
    const Color32 border = theme::mix(idle_border, th.accent, t);
    // The width runs from 1 to 1.5 with focus. The stroke is drawn inside the box, so the field
    // does not grow.
    const float border_width = 1.0f + 0.5f * t;

    // The order of the shapes is their paint order: ring, fill, highlight, then the border over
    // the edges of the fill.
    std::vector<toolkit::Shape> shapes;
    if (enabled && t > RING_MIN_T) {
        // At t = 0.5 this gives 38 * 0.5 = 19. The clamp keeps the cast within a byte if the
        // constant is raised.
        const auto alpha =
            static_cast<uint8_t>(std::clamp(std::round(RING_ALPHA * t), 0.0f, 255.0f));
        const Color32 ring = Color32::from_rgba_unmultiplied(border.r, border.g, border.b, alpha);
        shapes.emplace_back(
            toolkit::RectShape{box.expand(RING_GROW),
                               components::controls::grow_radius(radius, RING_RADIUS_GROW),
                               Color32::transparent(),
                               {RING_WIDTH, ring},
                               toolkit::StrokeKind::Outside});
    }
    shapes.emplace_back(toolkit::RectShape{box, radius, fill, toolkit::Stroke::none()});
    if (th.dark && enabled) {
        // Half a unit above the bottom edge keeps the line, which is one unit wide, wholly inside
        // the box. Its ends stop short by the corner radius, where the edge starts to curve.
        const float y = box.max.y - 0.5f;
        shapes.emplace_back(toolkit::LineSegmentShape{
            {box.min.x + a.radius, y},
            {box.max.x - a.radius, y},
            {1.0f, Color32::from_rgba_premultiplied(HIGHLIGHT_ALPHA, HIGHLIGHT_ALPHA,
                                                    HIGHLIGHT_ALPHA, HIGHLIGHT_ALPHA)}});
    }
    shapes.emplace_back(toolkit::RectShape{
        box, radius, Color32::transparent(), {border_width, border}, toolkit::StrokeKind::Inside});
    painter.set_all(a.slot, std::move(shapes));

    if (a.show_icon) {
        const Color32 icon = enabled ? theme::mix(th.muted_text, th.accent_strong, t)
                                     : th.muted_text.multiply(DISABLED_ICON);
        const Vec2 centre{box.min.x + ICON_CENTER_X, (box.min.y + box.max.y) * 0.5f};
        icons::paint_icon(icons::Icon::Search, painter,
                          Rect::from_center_size(centre, {ICON_SIZE, ICON_SIZE}), icon);
    }
    // The hint gives way to focus, to text and to narrow fields, and the clip keeps a long one
    // from running out of the box.
    if (!a.focused && !a.has_text && a.width >= KEY_HINT_MIN_WIDTH && a.key_hint) {
        toolkit::Painter clipped = painter.with_clip_rect(box);
        components::controls::paint_key_hint(clipped, th, box.max.x - KEY_HINT_INSET,
                                             (box.min.y + box.max.y) * 0.5f, *a.key_hint);
    }
}

} // namespace kestro_core::search_field

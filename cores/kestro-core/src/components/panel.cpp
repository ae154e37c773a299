/*
 * Draws a panel along one side of a given area and remembers its rectangle by id. The size is
 * settled first, then the strip is cut from the area, stored, painted and filled with the caller's
 * content. Other code can look up the stored rectangle through the same id.
 */
#include "kestro_core/components/panel.hpp"

#include <algorithm>

#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::components::panel {

namespace {

using toolkit::Rect;

// The panel's rectangle, as stored under its Id.
struct PanelRect {
    Rect rect;
};

Rect strip(Rect space, Side side, float size) {
    switch (side) {
    case Side::Left:
        return {space.min, {space.min.x + size, space.max.y}};
    case Side::Right:
        return {{space.max.x - size, space.min.y}, space.max};
    case Side::Top:
        return {space.min, {space.max.x, space.min.y + size}};
    case Side::Bottom:
        return {{space.min.x, space.max.y - size}, space.max};
    }
    return space;
}

} // namespace

// Returns nullopt until a panel with this id has been shown. The "Panel" suffix must match the one
// used in show.
std::optional<Rect> stored_rect(const toolkit::Context& ctx, toolkit::Id id) {
    const auto stored = ctx.memory().get_temp<PanelRect>(id.with("Panel"));
    return stored ? std::optional(stored->rect) : std::nullopt;
}

toolkit::Response show(toolkit::Ui& area, const PanelConfig& config,
                       const std::function<void(toolkit::Ui&)>& add) {
    // The upper bound is raised to min_size because std::clamp needs ordered bounds. With a
    // minimum of 200 and a maximum of 150, the size is 200.
    const float size = std::clamp(config.default_size.value_or(config.min_size), config.min_size,
                                  std::max(config.min_size, config.max_size));
    const Rect rect = strip(area.max_rect(), config.side, size);
    // Stored before the content runs, so add can already look up this pass's rectangle.
    area.ctx().memory().insert_temp(config.id.with("Panel"), PanelRect{rect});
    const toolkit::Response response = area.interact(rect, config.id, toolkit::Sense::hover());
    toolkit::Painter painter = area.painter();
    painter.rect(rect, {}, config.frame.fill, config.frame.stroke);
    const Margin& m = config.frame.inner_margin;
    const Rect inner{{rect.min.x + m.left, rect.min.y + m.top},
                     {rect.max.x - m.right, rect.max.y - m.bottom}};
    // Content is laid out inside the margins but clipped to the whole panel, so it can overflow
    // into the margin but not beyond the strip.
    toolkit::Ui content = area.new_child(toolkit::UiBuilder()
                                             .with_id_salt("panel-content")
                                             .with_max_rect(inner)
                                             .with_clip_rect(area.clip_rect().intersect(rect)));
    add(content);
    return response;
}

} // namespace kestro_core::components::panel

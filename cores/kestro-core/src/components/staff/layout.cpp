/*
 * Places a single music glyph by its baseline and a horizontal alignment, and finds the bar under
 * a point. The rectangle returned for a glyph lets callers attach further marks to its edges.
 */
#include "kestro_core/components/staff/layout.hpp"

#include <string>

#include "kestro_core/fonts/music_font.hpp"
#include "kestro_core/toolkit/painter.hpp"

namespace kestro_core::staff::layout {

toolkit::Rect draw_music_glyph(toolkit::Painter& painter, std::string_view text, float x,
                               float baseline, float space, uint8_t alignment,
                               toolkit::Color32 color) {
    const toolkit::FontId font{4.0f * space,
                               toolkit::FontFamily::named(std::string(fonts::MUSIC_FAMILY))};
    auto galley = painter.layout_no_wrap(std::string(text), font, color);
    // With nothing laid out there is no first row to take a baseline from.
    if (galley->glyph_count() == 0 || galley->rows.empty()) {
        return toolkit::Rect::nothing();
    }
    const float factor = alignment == 1 ? 0.5f : (alignment == 2 ? 1.0f : 0.0f);
    const toolkit::Rect r = galley->rect;
    // Taking off r.min.x puts the rectangle's own edge or centre on x. For a rectangle from 2 to
    // 12, centred, the left edge lands at x - 5.
    const toolkit::Vec2 pos{x - factor * r.width() - r.min.x,
                            baseline - galley->rows.front().baseline};
    const toolkit::Rect placed = r.translate(pos);
    painter.galley(pos, std::move(galley));
    return placed;
}

std::optional<uint64_t>
hit_bar_area(std::span<const notation_core::placement::EngravedSystem> systems,
             toolkit::Vec2 point) {
    for (const auto& system : systems) {
        for (const auto& bar : system.bars) {
            // Edges are inclusive, so a point shared by two bars goes to the one listed first.
            if (point.x >= bar.left && point.x <= bar.right && point.y >= bar.top &&
                point.y <= bar.bottom) {
                return bar.bar;
            }
        }
    }
    return std::nullopt;
}

} // namespace kestro_core::staff::layout

#pragma once

// Music-font text measured by its ink, shared by the staff view's painters.
#include <memory>
#include <string>

#include "kestro_core/fonts/music_font.hpp"
#include "kestro_core/toolkit/painter.hpp"

namespace kestro_core::staff::paint::detail {

// The font of music glyphs at an em size in px.
inline toolkit::FontId music_font(float size) {
    return {size, toolkit::FontFamily::named(std::string(fonts::MUSIC_FAMILY))};
}

// The box of the galley's visible glyphs, relative to the galley's top-left; nothing when
// it has none.
inline toolkit::Rect ink_rect(const toolkit::Galley& galley) {
    toolkit::Rect ink = toolkit::Rect::nothing();
    for (const auto& row : galley.rows) {
        for (const auto& g : row.glyphs) {
            if (g.visible) {
                ink = ink.union_with(g.rect);
            }
        }
    }
    return ink;
}

} // namespace kestro_core::staff::paint::detail

/*
 * Passes a string on to the painter's text call, reordering the arguments, and returns the
 * rectangle that call gives back.
 */
#include "kestro_core/text/paint_display.hpp"

namespace kestro_core::text {

toolkit::Rect paint_str(toolkit::Painter& painter, toolkit::Vec2 pos, toolkit::Align2 anchor,
                        const toolkit::FontId& font, toolkit::Color32 color,
                        std::string_view text) {
    return painter.text(pos, anchor, text, font, color);
}

} // namespace kestro_core::text

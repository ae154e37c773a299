#pragma once

#include <charconv>
#include <concepts>
#include <string_view>

#include "kestro_core/toolkit/painter.hpp"

// One line of text painted at an anchor point.
namespace kestro_core::text {

// Lays `text` out in one row in `font` and paints it so that the point of its rectangle
// named by `anchor` lies at `pos`; returns the painted rectangle.
toolkit::Rect paint_str(toolkit::Painter& painter, toolkit::Vec2 pos, toolkit::Align2 anchor,
                        const toolkit::FontId& font, toolkit::Color32 color, std::string_view text);

// The same for a displayable value: a text as it is, a number in decimal.
inline toolkit::Rect paint_display(toolkit::Painter& painter, toolkit::Vec2 pos,
                                   toolkit::Align2 anchor, const toolkit::FontId& font,
                                   toolkit::Color32 color, std::string_view text) {
    return paint_str(painter, pos, anchor, font, color, text);
}

template <class T>
requires std::integral<T> toolkit::Rect paint_display(toolkit::Painter& painter, toolkit::Vec2 pos,
                                                      toolkit::Align2 anchor,
                                                      const toolkit::FontId& font,
                                                      toolkit::Color32 color, T value) {
    char buffer[24];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return paint_str(painter, pos, anchor, font, color,
                     std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
}

} // namespace kestro_core::text

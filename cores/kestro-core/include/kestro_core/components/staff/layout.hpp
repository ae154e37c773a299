#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kestro_core/toolkit/color.hpp"
#include "kestro_core/toolkit/geometry.hpp"
#include "notation_core/placement/engraving.hpp"

namespace kestro_core::toolkit {
class Painter;
}

// Music glyphs placed on the measured staff, and the bar hit test over the measured systems.
// Lengths are px; S is the staff space (8.5 px at zoom 1).
namespace kestro_core::staff::layout {

// Paints music-font text at em size 4 S, its left edge (alignment 0), centre (1) or right
// edge (2) at x and its first glyph's baseline at `baseline`; returns its rectangle.
// Text without glyphs paints nothing and returns the empty rectangle.
toolkit::Rect draw_music_glyph(toolkit::Painter& painter, std::string_view text, float x,
                               float baseline, float space, uint8_t alignment,
                               toolkit::Color32 color);

// The written bar index of the first bar whose rectangle holds the point.
std::optional<uint64_t>
hit_bar_area(std::span<const notation_core::placement::EngravedSystem> systems,
             toolkit::Vec2 point);

} // namespace kestro_core::staff::layout

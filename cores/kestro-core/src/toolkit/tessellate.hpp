#pragma once

// Turns recorded shapes into the text engine's triangle lists (anti-aliased).

#include <span>
#include <vector>

#include "kestro_core/toolkit/shapes.hpp"

struct ImDrawList;

namespace kestro_core::toolkit::detail {

// Appends `shapes` to `out`, each under its clip rectangle (intersected with `screen`).
// `font_texture` is the engine's texture handle of the glyph atlas.
void tessellate(ImDrawList& out, const std::vector<ClippedShape>& shapes, Rect screen,
                void* font_texture);

// Twice the signed area of a polygon; positive for clockwise order on the screen (y down).
double signed_area2(std::span<const Vec2> points);
// Whether a polygon turns one way only (collinear points allowed).
bool is_convex(std::span<const Vec2> points);

} // namespace kestro_core::toolkit::detail

#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kestro_core/icons/icon.hpp"
#include "kestro_core/toolkit/painter.hpp"

// The drawing context of one icon and the primitives every icon family draws with.
// Grid points are in design units (the square spans 0..20 on both axes, y down); screen
// points are in pixels. Arithmetic is in single precision, in the order each step names.
namespace kestro_core::icons {

using toolkit::Vec2;

// The icon stroke, in design units.
inline constexpr float STROKE_UNITS = 1.42f;
inline constexpr float PI = 3.1415927f;
inline constexpr float TWO_PI = 6.2831855f;
inline constexpr float HALF_PI = 1.5707964f;
// No dot is smaller than this radius, and no segment thinner than twice this half width.
inline constexpr float DOT_FLOOR_PX = 0.75f;
inline constexpr float SEGMENT_HALF_WIDTH_FLOOR_PX = 0.45f;
// The largest corner radius of a box, in pixels.
inline constexpr int BOX_RADIUS_LIMIT_PX = 127;

// What `paint_icon` hands the families for one call. Both colours hold the one colour
// the icon is drawn in.
struct IconCanvas {
    toolkit::Painter painter;
    Vec2 origin;        // top-left corner of the icon square, px
    float stroke_width; // unit x 1.42, px
    toolkit::Color32 stroke_color;
    float unit; // px per design unit
    toolkit::Color32 fill_color;
};

// The canvas of a square of `side` px at `origin`.
IconCanvas make_canvas(const toolkit::Painter& painter, Vec2 origin, float side,
                       toolkit::Color32 color);

// origin + unit x p.
Vec2 to_screen(const IconCanvas& canvas, Vec2 grid);

// ---- Corner rounding and paths ----

// Replaces each corner of a polyline by a six-point circular arc of radius at most
// `radius`; a corner takes at most 0.45 of either edge. Degenerate corners (coincident
// neighbours, nearly straight or reversing) stay sharp; an open path keeps its ends.
std::vector<Vec2> rounded_path(std::span<const Vec2> points, float radius, bool closed);
// A rounded, closed, stroked outline (nothing when fewer than 3 points remain).
void stroke_closed_path(IconCanvas& canvas, std::span<const Vec2> points, float radius);
// A rounded, closed, filled area without stroke.
void fill_path(IconCanvas& canvas, std::span<const Vec2> points, float radius);
// An open stroked polyline through screen points; an opaque colour adds round caps.
void stroke_path(IconCanvas& canvas, std::vector<Vec2> points);
// `rounded_path` of an open polyline, mapped to the screen and stroked.
void open_path(IconCanvas& canvas, std::span<const Vec2> points, float radius);
// One straight stroke of `width` design units as a filled capsule (never thinner than
// 0.9 px); a zero-length one is a dot.
void stroke_segment(IconCanvas& canvas, Vec2 a, Vec2 b, float width = STROKE_UNITS);

// ---- Point generators (screen points) ----

// n points around the ellipse, the first not repeated at the end.
std::vector<Vec2> ellipse_points(const IconCanvas& canvas, Vec2 centre, float rx, float ry,
                                 uint32_t n);
// n + 1 points from angle a0 to angle a1 (radians; y down, so growing angles turn
// clockwise on the screen). n = 0 gives the start point alone.
std::vector<Vec2> arc_points(const IconCanvas& canvas, Vec2 centre, float r, float a0, float a1,
                             uint32_t n);
std::vector<Vec2> elliptic_arc_points(const IconCanvas& canvas, Vec2 centre, float rx, float ry,
                                      float a0, float a1, uint32_t n);
// n + 1 points of the cubic curve at t = k / n; the ends are p0 and p3 exactly.
std::vector<Vec2> bezier_points(const IconCanvas& canvas, Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3,
                                uint32_t n);
// The cubic curve at t, in design units.
Vec2 bezier_at(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, float t);

// The cloud outline around (10, dy) in design units: 37 points closed; open, 39 points
// that leave the bottom open between x = 6.6 and 13.4.
std::vector<Vec2> cloud_points(float dy, bool open);
// Strokes the cloud outline (corner radius 0.35).
void cloud_outline(IconCanvas& canvas, float dy, bool open);

// ---- Shapes added directly ----

// A circle outline with the icon stroke centred on it.
void ring(IconCanvas& canvas, Vec2 centre, float r);
// A filled circle of radius max(k x unit, 0.75 px).
void dot(IconCanvas& canvas, Vec2 centre, float k);
enum class BoxStroke : uint8_t { Inside = 0, Centred = 1 };
// A rectangle outline with corners of c x unit rounded to whole pixels (0..127).
void box(IconCanvas& canvas, Vec2 p0, Vec2 p1, float c, BoxStroke stroke = BoxStroke::Inside);
// The same rectangle filled, without stroke.
void solid(IconCanvas& canvas, Vec2 p0, Vec2 p1, float c);
// The whole-pixel corner radius of a box: c x unit rounded half away from zero, 0..127.
uint8_t box_radius(float c, float unit);
// Generator points stroked as an open path without rounding.
void arc_stroke(IconCanvas& canvas, Vec2 centre, float r, float a0, float a1, uint32_t n);
void elliptic_arc_stroke(IconCanvas& canvas, Vec2 centre, float rx, float ry, float a0, float a1,
                         uint32_t n);
void bezier_stroke(IconCanvas& canvas, Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, uint32_t n);
// The ellipse's points as one closed stroked path without rounding.
void ellipse_outline(IconCanvas& canvas, Vec2 centre, float rx, float ry, uint32_t n);

// ---- The families, in the order `paint_icon` asks them ----
// Each draws an id of its range and returns true, or adds nothing and returns false.

bool family_0(Icon icon, IconCanvas& canvas);
bool family_30(Icon icon, IconCanvas& canvas);
bool family_50(Icon icon, IconCanvas& canvas);
bool family_74(Icon icon, IconCanvas& canvas);
bool family_100(Icon icon, IconCanvas& canvas);
bool family_131(Icon icon, IconCanvas& canvas);
bool family_153(Icon icon, IconCanvas& canvas);
bool family_177(Icon icon, IconCanvas& canvas);
bool family_195(Icon icon, IconCanvas& canvas);
bool family_213(Icon icon, IconCanvas& canvas);

} // namespace kestro_core::icons

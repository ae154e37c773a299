#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "kestro_core/icons/canvas.hpp"

// The icon families as constant tables: each icon is a list of drawing operations, written
// as its family's rows are (`op::seg`, `op::open`, `op::ring`, ...), and `draw_ops` runs
// them through the primitives in order.
namespace kestro_core::icons {

enum class OpKind : uint8_t {
    Open,              // open r: points
    Closed,            // closed r: points
    Fill,              // fill r: points
    Segment,           // seg a-b, width
    Ring,              // ring centre r
    Dot,               // dot centre k
    Box,               // box p0-p1 c, stroke inside
    BoxCentred,        // box p0-p1 c, stroke centred
    Solid,             // solid p0-p1 c
    ArcStroke,         // arc-stroke centre r a0 to a1 / n
    EllipticArcStroke, // elliptic-arc-stroke centre rx ry a0 to a1 / n
    EllipseOutline,    // ellipse centre rx ry / n
    BezierStroke,      // bezier-stroke p0 p1 p2 p3 / n
    Cloud,             // cloud dy open / closed
    Computed,          // points worked out at draw time by a function of the family
};

// The most points a table row lists for one path.
inline constexpr std::size_t OP_POINTS = 10;

// One operation. `value` is the corner radius, width, radius, dot factor, box corner
// factor or cloud offset; `points` the row's points (for arcs: centre, then (rx, ry) when
// elliptic, then (a0, a1)); `steps` a generator's n.
struct Op {
    OpKind kind = OpKind::Open;
    uint8_t count = 0;
    uint16_t steps = 0;
    float value = 0.0f;
    std::array<Vec2, OP_POINTS> points{};
    void (*computed)(IconCanvas&) = nullptr;
};

using IconOps = std::span<const Op>;

void draw_ops(IconCanvas& canvas, IconOps ops);

// Draws `icon` when it lies in first .. first + icons.size() - 1.
bool draw_family(IconCanvas& canvas, Icon icon, uint8_t first, std::span<const IconOps> icons);

// Angles written in degrees, converted in single precision.
constexpr float degrees(float deg) {
    return deg * PI / 180.0f;
}

// The point at angle `a` (radians) on the circle of radius r around c, in design units.
inline Vec2 on_circle(Vec2 c, float r, float a) {
    return {c.x + r * std::cos(a), c.y + r * std::sin(a)};
}

namespace op {

constexpr Op with_points(OpKind kind, float value, std::initializer_list<Vec2> points) {
    if (points.size() > OP_POINTS) {
        throw "too many points for one table row";
    }
    Op o{kind, static_cast<uint8_t>(points.size()), 0, value, {}, nullptr};
    std::size_t i = 0;
    for (const Vec2& p : points) {
        o.points[i++] = p;
    }
    return o;
}

constexpr Op open(float r, std::initializer_list<Vec2> points) {
    return with_points(OpKind::Open, r, points);
}
constexpr Op closed(float r, std::initializer_list<Vec2> points) {
    return with_points(OpKind::Closed, r, points);
}
constexpr Op fill(float r, std::initializer_list<Vec2> points) {
    return with_points(OpKind::Fill, r, points);
}
constexpr Op seg(float x0, float y0, float x1, float y1, float width = STROKE_UNITS) {
    return with_points(OpKind::Segment, width, {{x0, y0}, {x1, y1}});
}
constexpr Op ring(float cx, float cy, float r) {
    return with_points(OpKind::Ring, r, {{cx, cy}});
}
constexpr Op dot(float cx, float cy, float k) {
    return with_points(OpKind::Dot, k, {{cx, cy}});
}
constexpr Op box(float x0, float y0, float x1, float y1, float c) {
    return with_points(OpKind::Box, c, {{x0, y0}, {x1, y1}});
}
constexpr Op box_centred(float x0, float y0, float x1, float y1, float c) {
    return with_points(OpKind::BoxCentred, c, {{x0, y0}, {x1, y1}});
}
constexpr Op solid(float x0, float y0, float x1, float y1, float c) {
    return with_points(OpKind::Solid, c, {{x0, y0}, {x1, y1}});
}
constexpr Op arc_stroke(float cx, float cy, float r, float a0, float a1, uint16_t n) {
    Op o = with_points(OpKind::ArcStroke, r, {{cx, cy}, {a0, a1}});
    o.steps = n;
    return o;
}
constexpr Op elliptic_arc_stroke(float cx, float cy, float rx, float ry, float a0, float a1,
                                 uint16_t n) {
    Op o = with_points(OpKind::EllipticArcStroke, 0.0f, {{cx, cy}, {rx, ry}, {a0, a1}});
    o.steps = n;
    return o;
}
constexpr Op ellipse(float cx, float cy, float rx, float ry, uint16_t n) {
    Op o = with_points(OpKind::EllipseOutline, 0.0f, {{cx, cy}, {rx, ry}});
    o.steps = n;
    return o;
}
constexpr Op bezier_stroke(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, uint16_t n) {
    Op o = with_points(OpKind::BezierStroke, 0.0f, {p0, p1, p2, p3});
    o.steps = n;
    return o;
}
constexpr Op cloud(float dy, bool open) {
    Op o = with_points(OpKind::Cloud, dy, {});
    o.count = open ? 1 : 0;
    return o;
}
constexpr Op computed(void (*draw)(IconCanvas&)) {
    Op o{};
    o.kind = OpKind::Computed;
    o.computed = draw;
    return o;
}

} // namespace op

} // namespace kestro_core::icons

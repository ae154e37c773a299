/*
 * Draws the basic shapes that icons are made of. Callers give positions and sizes in design units
 * on a grid 20 units wide; to_screen and the canvas's unit turn them into screen coordinates, and
 * the result goes to the canvas's painter as a path, circle or rectangle. Paths with corners are
 * rounded by rounded_path first and mapped afterwards, so corner radii scale with the icon. The
 * point generators for arcs, ellipses and curves map as they go, so their output must not be
 * mapped again. Open lines end in stroke_path, which adds the round caps.
 */
#include <algorithm>
#include <cmath>

#include "base_core/arith.hpp"
#include "kestro_core/icons/canvas.hpp"

namespace kestro_core::icons {

using toolkit::CircleShape;
using toolkit::Color32;
using toolkit::PathShape;
using toolkit::RectShape;
using toolkit::Stroke;

namespace {

float length(Vec2 v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}

// The icon stroke for paths: a stroke with no width or no colour is no stroke at all.
Stroke path_stroke(const IconCanvas& canvas) {
    if (!(canvas.stroke_width > 0.0f) || canvas.stroke_color == Color32::transparent()) {
        return Stroke::none();
    }
    return {canvas.stroke_width, canvas.stroke_color};
}

// Passes width and colour on untested, unlike path_stroke; ring and box use it for shapes that are
// not paths.
Stroke icon_stroke(const IconCanvas& canvas) {
    return {canvas.stroke_width, canvas.stroke_color};
}

// Changes the points in place, so it must run just once per list and after any rounding.
void map_to_screen(const IconCanvas& canvas, std::vector<Vec2>& points) {
    for (Vec2& p : points) {
        p = to_screen(canvas, p);
    }
}

// Appends the corner at `p` between its neighbours `prev` and `next`: six arc points, or
// `p` itself when the corner cannot be rounded.
void round_corner(std::vector<Vec2>& out, Vec2 prev, Vec2 p, Vec2 next, float radius) {
    // Both vectors point away from the corner, so the angle between them is the inner angle: a
    // cosine near -1 means the path runs straight on, and one near 1 that it folds back on itself.
    const Vec2 a = prev - p;
    const Vec2 b = next - p;
    const float la = length(a);
    const float lb = length(b);
    // A repeated point leaves an arm without a direction, and dividing by its length would give
    // values that are not finite.
    if (la < 1e-4f || lb < 1e-4f) {
        out.push_back(p);
        return;
    }
    const Vec2 ua = a / la;
    const Vec2 ub = b / lb;
    // Rounding errors can push the dot product of two unit vectors just past 1, where acos would
    // return NaN.
    const float c = std::clamp(toolkit::dot(ua, ub), -1.0f, 1.0f);
    // Within about 5 degrees of straight or of a full fold the point stays as it is, since the
    // tangent below becomes extreme there.
    if (std::abs(c) > 0.996f) {
        out.push_back(p);
        return;
    }
    const float half = std::acos(c) / 2.0f;
    const float t = std::tan(half);
    const float s = std::sin(half);
    if (std::abs(t) < 1e-4f || std::abs(s) < 1e-4f) {
        out.push_back(p);
        return;
    }
    // fmin passes a NaN over.
    const float d = std::fmin(std::fmin(radius / t, 0.45f * la), 0.45f * lb);
    // The radius that fits after the cut d has been limited to 45% of each arm, so that the cuts
    // of two neighbouring corners cannot overlap on their shared edge. At a right angle with
    // radius 0.38 and long arms, t is 1 and both d and r are 0.38; if one arm is only 0.5 long,
    // both shrink to 0.225.
    const float r = t * d;
    if (!(r >= 0.03f)) {
        out.push_back(p);
        return;
    }
    // The sum of two unit vectors points along the middle of the inner angle, where the arc's
    // centre lies at distance r / s from the corner.
    const Vec2 bisector = ua + ub;
    const float lbis = length(bisector);
    if (lbis < 1e-4f) {
        out.push_back(p);
        return;
    }
    const Vec2 t1 = p + ua * d;
    const Vec2 t2 = p + ub * d;
    const Vec2 centre = p + (bisector / lbis) * (r / s);
    const float a0 = std::atan2(t1.y - centre.y, t1.x - centre.x);
    const float a1 = std::atan2(t2.y - centre.y, t2.x - centre.x);
    // Both angles come from atan2, so their difference may go the long way round. From 3.0 to -3.0
    // it is -6.0, which becomes about 0.28 after one turn is added.
    float sweep = a1 - a0;
    while (sweep > PI) {
        sweep -= TWO_PI;
    }
    while (sweep < -PI) {
        sweep += TWO_PI;
    }
    // Six points, with both tangent points included, so the straight edges run into the arc
    // without a gap.
    for (int j = 0; j <= 5; ++j) {
        const float angle = (static_cast<float>(j) / 5.0f) * sweep + a0;
        out.push_back({centre.x + r * std::cos(angle), centre.y + r * std::sin(angle)});
    }
}

// Shared end of stroke_closed_path and fill_path. Fewer than three points enclose nothing and are
// dropped; the radius is in design units because rounding comes before the mapping.
void add_closed_path(IconCanvas& canvas, std::span<const Vec2> points, float radius, bool fill) {
    std::vector<Vec2> r = rounded_path(points, radius, true);
    if (r.size() < 3) {
        return;
    }
    map_to_screen(canvas, r);
    if (fill) {
        canvas.painter.add(PathShape{std::move(r), true, canvas.fill_color, Stroke::none()});
    } else {
        canvas.painter.add(
            PathShape{std::move(r), true, Color32::transparent(), path_stroke(canvas)});
    }
}

// The corners are passed on in the order given and are not sorted.
toolkit::Rect screen_rect(const IconCanvas& canvas, Vec2 p0, Vec2 p1) {
    return {to_screen(canvas, p0), to_screen(canvas, p1)};
}

} // namespace

// One colour serves for both stroke and fill. With side 24 the unit is 1.2, so grid point (10, 10)
// lands 12 to the right of and 12 below the origin, the middle of the square.
IconCanvas make_canvas(const toolkit::Painter& painter, Vec2 origin, float side,
                       toolkit::Color32 color) {
    const float unit = side / 20.0f;
    return {painter, origin, unit * STROKE_UNITS, color, unit, color};
}

Vec2 to_screen(const IconCanvas& canvas, Vec2 grid) {
    return {canvas.origin.x + canvas.unit * grid.x, canvas.origin.y + canvas.unit * grid.y};
}

// Works in whatever units the points have. In an open path the two end points stay put, as they
// have only one neighbour; in a closed one the first and last points are corners too. A closed
// square whose corners can all be rounded comes out as 24 points.
std::vector<Vec2> rounded_path(std::span<const Vec2> points, float radius, bool closed) {
    if (points.size() < 3 || radius <= 0.02f) {
        return {points.begin(), points.end()};
    }
    const std::size_t n = points.size();
    std::vector<Vec2> out;
    out.reserve(n * 5);
    for (std::size_t i = 0; i < n; ++i) {
        if (!closed && (i == 0 || i + 1 == n)) {
            out.push_back(points[i]);
            continue;
        }
        // The neighbours wrap round the ends of the list, which matters for closed paths only:
        // open ones have skipped their end points above.
        const Vec2 prev = points[i == 0 ? n - 1 : i - 1];
        const Vec2 next = points[i + 1 == n ? 0 : i + 1];
        round_corner(out, prev, points[i], next, radius);
    }
    return out;
}

void stroke_closed_path(IconCanvas& canvas, std::span<const Vec2> points, float radius) {
    add_closed_path(canvas, points, radius, false);
}

void fill_path(IconCanvas& canvas, std::span<const Vec2> points, float radius) {
    add_closed_path(canvas, points, radius, true);
}

// Expects points already in screen coordinates and takes the list by value so that it can be moved
// into the shape.
void stroke_path(IconCanvas& canvas, std::vector<Vec2> points) {
    if (points.size() < 2) {
        return;
    }
    // Copied before the move below, which leaves the list without usable contents.
    const Vec2 first = points.front();
    const Vec2 last = points.back();
    canvas.painter.add(
        PathShape{std::move(points), false, Color32::transparent(), path_stroke(canvas)});
    // The caps overlap the ends of the line. In a translucent colour the overlap would show as
    // darker spots, so caps are drawn only when the colour is fully opaque.
    if (canvas.fill_color.a == 255) {
        const float cap = canvas.stroke_width / 2.0f;
        canvas.painter.add(CircleShape{first, cap, canvas.fill_color, Stroke::none()});
        canvas.painter.add(CircleShape{last, cap, canvas.fill_color, Stroke::none()});
    }
}

void open_path(IconCanvas& canvas, std::span<const Vec2> points, float radius) {
    std::vector<Vec2> r = rounded_path(points, radius, false);
    map_to_screen(canvas, r);
    stroke_path(canvas, std::move(r));
}

// Draws the line as one filled outline with round ends instead of a stroke plus caps, so nothing
// overlaps and translucent colours stay even. The width is in design units.
void stroke_segment(IconCanvas& canvas, Vec2 a, Vec2 b, float width) {
    const Vec2 pa = to_screen(canvas, a);
    const Vec2 pb = to_screen(canvas, b);
    // The floor keeps thin lines from fading away when the icon is small.
    const float h = std::max(width * 0.5f * canvas.unit, SEGMENT_HALF_WIDTH_FLOOR_PX);
    const Vec2 d = pb - pa;
    // Two ends at the same place give no direction, so the line becomes a dot.
    if (length(d) < 0.001f) {
        canvas.painter.add(CircleShape{pa, h, canvas.fill_color, Stroke::none()});
        return;
    }
    const float phi = std::atan2(d.y, d.x);
    std::vector<Vec2> points;
    points.reserve(14);
    // Half a circle round b, then half a circle round a; the long sides are the edges that join
    // them. For a line to the right, phi is 0: the first half goes from above b past its right to
    // below it, the second from below a past its left to above it.
    for (int i = 0; i <= 6; ++i) {
        const float angle = phi - HALF_PI + (static_cast<float>(i) / 6.0f) * PI;
        points.push_back({pb.x + h * std::cos(angle), pb.y + h * std::sin(angle)});
    }
    for (int i = 0; i <= 6; ++i) {
        const float angle = phi + HALF_PI + (static_cast<float>(i) / 6.0f) * PI;
        points.push_back({pa.x + h * std::cos(angle), pa.y + h * std::sin(angle)});
    }
    canvas.painter.add(PathShape{std::move(points), true, canvas.fill_color, Stroke::none()});
}

// The start is not repeated at the end, because the caller closes the path. With n = 0 the list is
// empty.
std::vector<Vec2> ellipse_points(const IconCanvas& canvas, Vec2 centre, float rx, float ry,
                                 uint32_t n) {
    std::vector<Vec2> out;
    out.reserve(n);
    const float count = static_cast<float>(n);
    for (uint32_t k = 0; k < n; ++k) {
        const float a = (static_cast<float>(k) / count) * TWO_PI;
        out.push_back(
            to_screen(canvas, {centre.x + rx * std::cos(a), centre.y + ry * std::sin(a)}));
    }
    return out;
}

// Gives n + 1 points with both ends included, since the arc stays open. The direction follows from
// the order of a0 and a1: the angle falls when a1 is smaller.
std::vector<Vec2> elliptic_arc_points(const IconCanvas& canvas, Vec2 centre, float rx, float ry,
                                      float a0, float a1, uint32_t n) {
    std::vector<Vec2> out;
    out.reserve(static_cast<std::size_t>(n) + 1);
    const float count = static_cast<float>(n);
    for (uint32_t k = 0; k <= n; ++k) {
        // With n = 0 this avoids 0 / 0 and yields the single point at a0, which stroke_path then
        // ignores.
        const float t = n == 0 ? 0.0f : static_cast<float>(k) / count;
        // Blending the two ends this way hits a0 exactly at t = 0 and a1 exactly at t = 1.
        const float a = t * a1 + (1.0f - t) * a0;
        out.push_back(
            to_screen(canvas, {centre.x + rx * std::cos(a), centre.y + ry * std::sin(a)}));
    }
    return out;
}

std::vector<Vec2> arc_points(const IconCanvas& canvas, Vec2 centre, float r, float a0, float a1,
                             uint32_t n) {
    return elliptic_arc_points(canvas, centre, r, r, a0, a1, n);
}

// The four weights add up to 1, so the result is p0 at t = 0, p3 at t = 1 and a blend of the four
// points in between.
Vec2 bezier_at(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, float t) {
    const float g = 1.0f - t;
    const float w0 = g * g * g;
    const float w1 = 3.0f * g * g * t;
    const float w2 = 3.0f * g * t * t;
    const float w3 = t * t * t;
    return {w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x,
            w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y};
}

// Samples the curve at n + 1 even steps of t, which are not even steps in length.
std::vector<Vec2> bezier_points(const IconCanvas& canvas, Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3,
                                uint32_t n) {
    std::vector<Vec2> out;
    out.reserve(static_cast<std::size_t>(n) + 1);
    const float count = static_cast<float>(n);
    for (uint32_t k = 0; k <= n; ++k) {
        const float t = n == 0 ? 0.0f : static_cast<float>(k) / count;
        out.push_back(to_screen(canvas, bezier_at(p0, p1, p2, p3, t)));
    }
    return out;
}

// Three arcs of 12, 14 and 11 points make up the 37; the open form adds a stub at either end for
// 39. dy is the height of the left lobe's centre, and the flat base lies 3.2 below it.
std::vector<Vec2> cloud_points(float dy, bool open) {
    std::vector<Vec2> points;
    points.reserve(open ? 39 : 37);
    // The stubs run inwards along the base to x = 6.6 and x = 13.4, leaving a gap between them. In
    // the closed form the closing edge draws the whole base.
    if (open) {
        points.push_back({6.6f, dy + 3.2f});
    }
    for (int i = 0; i <= 11; ++i) {
        const float a = (static_cast<float>(i) / 11.0f) * 3.2170033f + HALF_PI;
        points.push_back({5.8f + 3.2f * std::cos(a), dy + 3.2f * std::sin(a)});
    }
    const float cy2 = dy - 2.6f;
    // Starts at k = 1 because k = 0 would repeat the end of the left lobe, near (6.04, dy - 3.19).
    // The third arc skips its start near (14.6, dy - 2.6) likewise. The odd angles are what make
    // the lobes meet, so they must change together with centres and radii.
    for (int k = 1; k <= 14; ++k) {
        const float a = (static_cast<float>(k) / 14.0f) * 3.0036855f + 3.2795f;
        points.push_back({10.3f + 4.3f * std::cos(a), cy2 + 4.3f * std::sin(a)});
    }
    const float cy3 = dy + 0.3f;
    for (int l = 1; l <= 11; ++l) {
        const float a = (static_cast<float>(l) / 11.0f) * 3.1070962f - 1.5363f;
        points.push_back({14.5f + 2.9f * std::cos(a), cy3 + 2.9f * std::sin(a)});
    }
    if (open) {
        points.push_back({13.4f, dy + 3.2f});
    }
    return points;
}

void cloud_outline(IconCanvas& canvas, float dy, bool open) {
    const std::vector<Vec2> points = cloud_points(dy, open);
    if (open) {
        open_path(canvas, points, 0.35f);
    } else {
        stroke_closed_path(canvas, points, 0.35f);
    }
}

void ring(IconCanvas& canvas, Vec2 centre, float r) {
    canvas.painter.add(CircleShape{to_screen(canvas, centre), r * canvas.unit,
                                   Color32::transparent(), icon_stroke(canvas)});
}

// The floor on the radius keeps small dots visible in small icons.
void dot(IconCanvas& canvas, Vec2 centre, float k) {
    canvas.painter.add(CircleShape{to_screen(canvas, centre),
                                   std::max(k * canvas.unit, DOT_FLOOR_PX), canvas.fill_color,
                                   Stroke::none()});
}

// The clamp comes before the narrowing, since a larger number would wrap in eight bits. A factor
// of 2.5 at unit 1.2 gives a radius of 3 pixels.
uint8_t box_radius(float c, float unit) {
    const int32_t px = base_core::round_to_i32(static_cast<double>(c * unit));
    return static_cast<uint8_t>(std::clamp(px, 0, BOX_RADIUS_LIMIT_PX));
}

// With an inside stroke p0 and p1 mark the outer edge of the line; with a centred one they mark
// its middle, so the box looks half a stroke larger on each side.
void box(IconCanvas& canvas, Vec2 p0, Vec2 p1, float c, BoxStroke stroke) {
    canvas.painter.add(RectShape{
        screen_rect(canvas, p0, p1), toolkit::CornerRadius::same(box_radius(c, canvas.unit)),
        Color32::transparent(), icon_stroke(canvas),
        stroke == BoxStroke::Centred ? toolkit::StrokeKind::Middle : toolkit::StrokeKind::Inside});
}

void solid(IconCanvas& canvas, Vec2 p0, Vec2 p1, float c) {
    canvas.painter.add(RectShape{screen_rect(canvas, p0, p1),
                                 toolkit::CornerRadius::same(box_radius(c, canvas.unit)),
                                 canvas.fill_color, Stroke::none(), toolkit::StrokeKind::Inside});
}

void arc_stroke(IconCanvas& canvas, Vec2 centre, float r, float a0, float a1, uint32_t n) {
    stroke_path(canvas, arc_points(canvas, centre, r, a0, a1, n));
}

void elliptic_arc_stroke(IconCanvas& canvas, Vec2 centre, float rx, float ry, float a0, float a1,
                         uint32_t n) {
    stroke_path(canvas, elliptic_arc_points(canvas, centre, rx, ry, a0, a1, n));
}

void bezier_stroke(IconCanvas& canvas, Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, uint32_t n) {
    stroke_path(canvas, bezier_points(canvas, p0, p1, p2, p3, n));
}

// Closed, so it bypasses stroke_path and gets no caps. An n below 3 draws nothing.
void ellipse_outline(IconCanvas& canvas, Vec2 centre, float rx, float ry, uint32_t n) {
    std::vector<Vec2> points = ellipse_points(canvas, centre, rx, ry, n);
    if (points.size() < 3) {
        return;
    }
    canvas.painter.add(
        PathShape{std::move(points), true, Color32::transparent(), path_stroke(canvas)});
}

} // namespace kestro_core::icons

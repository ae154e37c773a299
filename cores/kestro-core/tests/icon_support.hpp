#pragma once

// Test helpers for the icons: painting into the toolkit's recording sink and reading the
// shapes back, and the area the shapes can ink.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/icons/canvas.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace icon_test {

using kestro_core::icons::Icon;
using kestro_core::icons::IconCanvas;
using kestro_core::toolkit::CircleShape;
using kestro_core::toolkit::Color32;
using kestro_core::toolkit::PathShape;
using kestro_core::toolkit::Rect;
using kestro_core::toolkit::RectShape;
using kestro_core::toolkit::Shape;
using kestro_core::toolkit::StrokeKind;
using kestro_core::toolkit::TestUi;
using kestro_core::toolkit::Ui;
using kestro_core::toolkit::Vec2;

inline const Color32 INK = Color32::from_rgb(30, 60, 90);

inline std::vector<Shape> presented(const TestUi& t) {
    std::vector<Shape> out;
    for (const auto& s : t.shapes()) {
        out.push_back(s.shape);
    }
    return out;
}

struct Painted {
    bool drew = false;
    std::vector<Shape> shapes;
};

// paint_icon into `rect` in one frame.
inline Painted paint(TestUi& t, Icon icon, Rect rect, Color32 color = INK) {
    Painted out;
    t.run([&](Ui& ui) {
        out.drew = kestro_core::icons::paint_icon(icon, ui.painter(), rect, color);
    });
    out.shapes = presented(t);
    return out;
}

// Runs `draw` with a canvas whose square sits at `origin` with `unit` px per design unit.
inline std::vector<Shape> record(TestUi& t, const std::function<void(IconCanvas&)>& draw,
                                 float unit = 1.0f, Color32 color = INK, Vec2 origin = {}) {
    t.run([&](Ui& ui) {
        IconCanvas canvas =
            kestro_core::icons::make_canvas(ui.painter(), origin, unit * 20.0f, color);
        draw(canvas);
    });
    return presented(t);
}

// A family asked directly: whether it claimed the id and what it added.
inline Painted ask_family(TestUi& t, bool (*family)(Icon, IconCanvas&), int id, float unit = 1.0f,
                          Color32 color = INK) {
    Painted out;
    out.shapes = record(
        t, [&](IconCanvas& c) { out.drew = family(static_cast<Icon>(id), c); }, unit, color);
    return out;
}

inline float dist(Vec2 a, Vec2 b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

inline Vec2 mid(Vec2 a, Vec2 b) {
    return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
}

// A segment's capsule: its end points and half width, from the two half circles.
struct Capsule {
    Vec2 a;
    Vec2 b;
    float half;
};

inline Capsule capsule_of(const Shape& s) {
    const auto& path = std::get<PathShape>(s);
    EXPECT_EQ(path.points.size(), 14u);
    EXPECT_TRUE(path.closed);
    const Vec2 b = mid(path.points[0], path.points[6]);
    const Vec2 a = mid(path.points[7], path.points[13]);
    return {a, b, dist(path.points[0], b)};
}

template <typename T> std::vector<T> all_of(const std::vector<Shape>& shapes) {
    std::vector<T> out;
    for (const Shape& s : shapes) {
        if (const auto* t = std::get_if<T>(&s)) {
            out.push_back(*t);
        }
    }
    return out;
}

// Whether the path is a segment's capsule (14 points, closed, filled).
inline bool is_capsule(const PathShape& p) {
    return p.closed && p.points.size() == 14 && p.fill.a > 0 && p.stroke.is_empty();
}

// What an icon's strokes are made of: open paths, segment capsules, the round caps of open
// paths (unit x 0.71 px) and the dots (every other filled circle, by radius).
struct StrokeParts {
    std::size_t open_paths = 0;
    std::size_t capsules = 0;
    std::size_t caps = 0;
    std::vector<float> dots;
};

inline StrokeParts stroke_parts(const std::vector<Shape>& shapes, float unit) {
    StrokeParts parts;
    for (const Shape& s : shapes) {
        if (const auto* p = std::get_if<PathShape>(&s)) {
            parts.open_paths += p->closed ? 0 : 1;
            parts.capsules += is_capsule(*p) ? 1 : 0;
        } else if (const auto* c = std::get_if<CircleShape>(&s); c && c->stroke.is_empty()) {
            if (c->radius == unit * 0.71f) {
                ++parts.caps;
            } else {
                parts.dots.push_back(c->radius);
            }
        }
    }
    return parts;
}

inline void expect_points_near(const std::vector<Vec2>& got, const std::vector<Vec2>& want,
                               float tol, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, tol) << what << " point " << i;
        EXPECT_NEAR(got[i].y, want[i].y, tol) << what << " point " << i;
    }
}

// Exact equality of two recorded shapes of the kinds icons add.
inline bool same_shape(const Shape& a, const Shape& b) {
    if (a.index() != b.index()) {
        return false;
    }
    if (const auto* p = std::get_if<PathShape>(&a)) {
        const auto& q = std::get<PathShape>(b);
        return p->points == q.points && p->closed == q.closed && p->fill == q.fill &&
               p->stroke == q.stroke;
    }
    if (const auto* c = std::get_if<CircleShape>(&a)) {
        const auto& d = std::get<CircleShape>(b);
        return c->center == d.center && c->radius == d.radius && c->fill == d.fill &&
               c->stroke == d.stroke;
    }
    if (const auto* r = std::get_if<RectShape>(&a)) {
        const auto& t = std::get<RectShape>(b);
        return r->rect == t.rect && r->rounding == t.rounding && r->fill == t.fill &&
               r->stroke == t.stroke && r->stroke_kind == t.stroke_kind;
    }
    return false;
}

// The points that describe where shapes lie: path points, a circle's centre and its four
// extreme points, a rectangle's corners.
inline std::vector<Vec2> feature_points(const std::vector<Shape>& shapes) {
    std::vector<Vec2> out;
    for (const Shape& s : shapes) {
        if (const auto* p = std::get_if<PathShape>(&s)) {
            out.insert(out.end(), p->points.begin(), p->points.end());
        } else if (const auto* c = std::get_if<CircleShape>(&s)) {
            const Vec2 m = c->center;
            const float r = c->radius;
            out.insert(out.end(),
                       {m, {m.x - r, m.y}, {m.x + r, m.y}, {m.x, m.y - r}, {m.x, m.y + r}});
        } else if (const auto* r = std::get_if<RectShape>(&s)) {
            out.insert(out.end(), {r->rect.min,
                                   r->rect.max,
                                   {r->rect.min.x, r->rect.max.y},
                                   {r->rect.max.x, r->rect.min.y}});
        }
    }
    return out;
}

// Whether two point lists hold the same points within `tol`, order aside.
inline bool same_point_set(std::vector<Vec2> a, std::vector<Vec2> b, float tol) {
    if (a.size() != b.size()) {
        return false;
    }
    std::vector<bool> used(b.size(), false);
    for (const Vec2& p : a) {
        bool found = false;
        for (std::size_t i = 0; i < b.size() && !found; ++i) {
            if (!used[i] && std::abs(p.x - b[i].x) <= tol && std::abs(p.y - b[i].y) <= tol) {
                used[i] = true;
                found = true;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// A cubic curve's point at t, worked out in double precision (for reference outlines).
inline Vec2 reference_bezier(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, double t) {
    const double g = 1 - t;
    const auto f = [&](double a, double b, double c, double d) {
        return static_cast<float>(g * g * g * a + 3 * g * g * t * b + 3 * g * t * t * c +
                                  t * t * t * d);
    };
    return {f(p0.x, p1.x, p2.x, p3.x), f(p0.y, p1.y, p2.y, p3.y)};
}

// A fixture that paints whole icons into a 20 x unit square at the origin.
class IconShapes : public ::testing::Test {
protected:
    TestUi ui;
    std::vector<Shape> icon(int id, float unit = 1.0f, Color32 color = INK) {
        const Painted p = paint(ui, static_cast<Icon>(id), {{0, 0}, {20 * unit, 20 * unit}}, color);
        EXPECT_TRUE(p.drew) << id;
        return p.shapes;
    }

    // Opaque, every open path has its two round caps; at alpha 254 none, while segments
    // stay capsules with round ends.
    void expect_caps_only_when_opaque(std::initializer_list<int> ids) {
        const Color32 nearly = Color32::from_rgba_premultiplied(30, 60, 90, 254);
        for (int id : ids) {
            for (const Color32 color : {INK, nearly}) {
                const StrokeParts parts = stroke_parts(icon(id, 1.0f, color), 1.0f);
                EXPECT_GT(parts.open_paths, 0u) << id;
                EXPECT_GT(parts.capsules, 0u) << id;
                EXPECT_EQ(parts.caps, color == INK ? 2 * parts.open_paths : 0u) << id;
            }
        }
    }

    // An icon's dots at a unit: how many, and all of one radius.
    struct DotCase {
        int id;
        float unit;
        std::size_t dots;
        float radius;
    };
    void expect_dots(std::initializer_list<DotCase> cases) {
        for (const DotCase& c : cases) {
            const StrokeParts parts = stroke_parts(icon(c.id, c.unit), c.unit);
            EXPECT_EQ(parts.dots.size(), c.dots) << c.id;
            for (float r : parts.dots) {
                EXPECT_NEAR(r, c.radius, 1e-6f) << c.id << " at " << c.unit;
            }
        }
    }
};

// The area the shapes can ink: points with half the stroke around them, circles with their
// radius (and half the stroke), rectangles by where their stroke lies.
inline Rect ink_extent(const std::vector<Shape>& shapes) {
    Rect r = Rect::nothing();
    const auto add = [&](Vec2 p, float grow) {
        r = r.union_with(Rect{{p.x - grow, p.y - grow}, {p.x + grow, p.y + grow}});
    };
    for (const Shape& s : shapes) {
        if (const auto* path = std::get_if<PathShape>(&s)) {
            const float grow = path->stroke.is_empty() ? 0.0f : path->stroke.width * 0.5f;
            if (path->stroke.is_empty() && path->fill.a == 0) {
                continue;
            }
            for (const Vec2& p : path->points) {
                add(p, grow);
            }
        } else if (const auto* circle = std::get_if<CircleShape>(&s)) {
            const float grow = circle->stroke.is_empty() ? 0.0f : circle->stroke.width * 0.5f;
            add(circle->center, circle->radius + grow);
        } else if (const auto* rect = std::get_if<RectShape>(&s)) {
            float grow = 0.0f;
            if (!rect->stroke.is_empty() && rect->stroke_kind == StrokeKind::Middle) {
                grow = rect->stroke.width * 0.5f;
            } else if (!rect->stroke.is_empty() && rect->stroke_kind == StrokeKind::Outside) {
                grow = rect->stroke.width;
            }
            r = r.union_with(rect->rect.expand(grow));
        }
    }
    return r;
}

} // namespace icon_test

#pragma once

// Test helpers for the icons: painting into the toolkit's recording sink and reading the
// shapes back, and the area the shapes can ink.

#include <algorithm>
#include <functional>
#include <vector>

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

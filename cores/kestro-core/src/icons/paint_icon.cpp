/*
 * Turns an icon id and a rectangle into drawing calls. paint_icon fits a centred square into the
 * rectangle, builds one canvas for it and offers the id to the families in turn. A family such as
 * family_74 passes its table to draw_family, which picks the row by its offset from the family's
 * first id, and draw_ops then runs that row's operations through the primitives. A false result
 * travels back up the same way and means that nothing claimed the id.
 */
#include <algorithm>
#include <cmath>

#include "kestro_core/icons/canvas.hpp"
#include "kestro_core/icons/icon.hpp"
#include "table.hpp"

namespace kestro_core::icons {

namespace {

using Family = bool (*)(Icon, IconCanvas&);

// Asked in id order; the first that claims the id draws it.
constexpr Family FAMILIES[] = {family_0,   family_30,  family_50,  family_74,  family_100,
                               family_131, family_153, family_177, family_195, family_213};

} // namespace

// Operations are painted in table order, so later ones lie on top. What value, points and steps
// mean depends on the kind, and each case here must unpack them just as the matching op:: builder
// packed them.
void draw_ops(IconCanvas& canvas, IconOps ops) {
    for (const Op& o : ops) {
        const auto& p = o.points;
        switch (o.kind) {
        case OpKind::Open:
            open_path(canvas, std::span(p.data(), o.count), o.value);
            break;
        case OpKind::Closed:
            stroke_closed_path(canvas, std::span(p.data(), o.count), o.value);
            break;
        case OpKind::Fill:
            fill_path(canvas, std::span(p.data(), o.count), o.value);
            break;
        case OpKind::Segment:
            stroke_segment(canvas, p[0], p[1], o.value);
            break;
        case OpKind::Ring:
            ring(canvas, p[0], o.value);
            break;
        case OpKind::Dot:
            dot(canvas, p[0], o.value);
            break;
        case OpKind::Box:
            box(canvas, p[0], p[1], o.value, BoxStroke::Inside);
            break;
        case OpKind::BoxCentred:
            box(canvas, p[0], p[1], o.value, BoxStroke::Centred);
            break;
        case OpKind::Solid:
            solid(canvas, p[0], p[1], o.value);
            break;
        case OpKind::ArcStroke:
            // The second point is no position: its x and y carry the start and end angle. The
            // elliptic case below has the radii there and the angles in the third point.
            arc_stroke(canvas, p[0], o.value, p[1].x, p[1].y, o.steps);
            break;
        case OpKind::EllipticArcStroke:
            elliptic_arc_stroke(canvas, p[0], p[1].x, p[1].y, p[2].x, p[2].y, o.steps);
            break;
        case OpKind::EllipseOutline:
            ellipse_outline(canvas, p[0], p[1].x, p[1].y, o.steps);
            break;
        case OpKind::BezierStroke:
            bezier_stroke(canvas, p[0], p[1], p[2], p[3], o.steps);
            break;
        case OpKind::Cloud:
            // A cloud lists no points, so its count serves as the flag for the open form.
            cloud_outline(canvas, o.value, o.count != 0);
            break;
        case OpKind::Computed:
            if (o.computed != nullptr) {
                o.computed(canvas);
            }
            break;
        }
    }
}

bool draw_family(IconCanvas& canvas, Icon icon, uint8_t first, std::span<const IconOps> icons) {
    const auto id = static_cast<std::size_t>(icon);
    // The lower bound is tested first so that the unsigned subtraction cannot wrap. With first 74
    // and 26 icons, id 81 gives row 7, while id 100 gives offset 26 and is refused.
    if (id < first || id - first >= icons.size()) {
        return false;
    }
    draw_ops(canvas, icons[id - first]);
    return true;
}

bool paint_icon(Icon icon, const toolkit::Painter& painter, toolkit::Rect rect,
                toolkit::Color32 color) {
    const float w = rect.max.x - rect.min.x;
    const float h = rect.max.y - rect.min.y;
    // The shorter side counts, and if one of the two is NaN the other is used. A 40 by 24
    // rectangle gives a square of side 24, set in 8 from the left and right.
    const float side = std::isnan(w) ? h : (std::isnan(h) ? w : std::min(w, h));
    // Written as a negated comparison so that NaN fails it as well as zero and negative sizes.
    if (!(side > 0.0f) || !std::isfinite(side)) {
        return false;
    }
    const Vec2 centre = rect.center();
    const Vec2 origin{centre.x - side / 2.0f, centre.y - side / 2.0f};
    // A square that does not lie in finite coordinates would hand the painter points that
    // are not numbers: nothing is drawn (the rule for rectangles of no usable size).
    if (!std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(origin.x + side) ||
        !std::isfinite(origin.y + side)) {
        return false;
    }
    IconCanvas canvas = make_canvas(painter, origin, side, color);
    // any_of stops at the first family that returns true, so an id is drawn once at most.
    return std::any_of(std::begin(FAMILIES), std::end(FAMILIES),
                       [&](Family family) { return family(icon, canvas); });
}

} // namespace kestro_core::icons

/*
 * Works out sizes and draws shared decoration for controls: focus marks, soft shadows, vertical
 * gradients, a hint bubble and small key caps. Each paint function adds its shapes to the painter
 * from the back forwards, so the order of the calls decides what covers what. The larger pieces
 * are built from the smaller ones: the hint bubble uses the gradient and the shadow, and the
 * gradient takes its outline from the corner arithmetic. No state is kept here between calls; what
 * a caller needs back, such as a width, is returned.
 */
#include "kestro_core/components/controls/controls.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/response.hpp"
#include "kestro_core/toolkit/style.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::components::controls {

namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;
using toolkit::Vec2;

constexpr float KEY_HINT_TEXT = 10.5f;
constexpr float KEY_HINT_HEIGHT = 18.0f;
constexpr float BUBBLE_TEXT = 15.0f;
constexpr uint8_t BUBBLE_RADIUS = 12;

// The colour's straight bytes at alpha `a`.
Color32 at_alpha(Color32 c, uint8_t a) {
    return c.with_alpha(a);
}

// The row colour: each byte top + (bottom - top) x s, rounded.
Color32 lerp_rounded(Color32 a, Color32 b, float s) {
    // Works in float because y - x may be negative, and clamps before narrowing to a byte. With x
    // = 10, y = 20 and s = 0.25 the value is 12.5, which rounds to 13. Alpha is blended like the
    // other channels, and the result goes back as premultiplied so that it isn't multiplied by
    // alpha again.
    const auto ch = [s](uint8_t x, uint8_t y) {
        const float v = static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * s;
        return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
    };
    return Color32::from_rgba_premultiplied(ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a));
}

// How far a corner circle of `radius` pushes the edge in at `depth` into the corner.
float corner_inset(float radius, float depth) {
    // The negated test also sends a NaN radius to 0. Beyond the corner the edge is straight, so
    // the inset is 0 there too.
    if (!(radius > 0.2f) || depth > radius) {
        return 0.0f;
    }
    // Pythagoras on the corner circle: radius 10 at depth 4 gives d = 6, a half chord of 8 and an
    // inset of 2. At depth 0 the inset is the full radius.
    const float d = radius - std::max(depth, 0.0f);
    return std::max(radius - std::sqrt(std::max(radius * radius - d * d, 0.0f)), 0.0f);
}

} // namespace

std::shared_ptr<const toolkit::Style>
with_item_spacing(const toolkit::Ui& ui, std::optional<float> x, std::optional<float> y) {
    // Changes a copy, so the style that `ui` holds stays as it was. An axis without a value keeps
    // its present spacing.
    auto style = std::make_shared<toolkit::Style>(ui.style());
    if (x) {
        style->spacing.item_spacing.x = *x;
    }
    if (y) {
        style->spacing.item_spacing.y = *y;
    }
    return style;
}

void paint_focus_ring(toolkit::Ui& ui, const toolkit::Response& response, const theme::Theme& theme,
                      bool drop_focus_on_click) {
    toolkit::Context& ctx = ui.ctx();
    bool focused = ctx.has_focus(response.id);
    if (drop_focus_on_click && response.clicked_with(toolkit::PointerButton::Primary)) {
        ctx.surrender_focus(response.id);
        // `focused` was read before the surrender, so it must be cleared here or the ring would
        // still be painted in this pass.
        focused = false;
    }
    if (focused && !response.hovered) {
        ui.painter().rect_stroke(response.rect.shrink(0.75f), CornerRadius::same(5),
                                 {1.0f, theme.accent_strong}, toolkit::StrokeKind::Inside);
    }
}

float field_width(std::optional<float> requested, float available, float fallback, float least) {
    constexpr float MIN_AVAILABLE = 24.0f;
    constexpr float UNBOUNDED_WIDTH = 240.0f;
    float w = requested.value_or(fallback);
    float cap = 0.0f;
    if (std::isfinite(available)) {
        // Below 24 the cap stops following the space, so the field may be wider than what is
        // available: 10 available still gives a cap of 24.
        cap = std::max(available, MIN_AVAILABLE);
        if (!std::isfinite(w)) {
            w = cap;
        }
    } else if (requested && std::isfinite(*requested)) {
        // With no bound, the cap is set so that it never cuts the request: the result is the
        // larger of `w` and `least`.
        cap = std::max(w, least);
    } else {
        // Without a bound and without a width of its own the field takes a fixed width.
        w = cap = UNBOUNDED_WIDTH;
    }
    // The cap wins over `least`. With 300 available, a request of 50 and a least of 80 the result
    // is 80; with 60 available it is 60.
    return std::min(cap, std::max(w, std::min(cap, least)));
}

CornerRadius grow_radius(CornerRadius r, uint8_t amount) {
    const auto add = [amount](uint8_t v) {
        // Adds as int and stops at 255, since a byte would wrap: 250 + 10 gives 255, not 4. A
        // square corner grows as well, from 0 to `amount`.
        return static_cast<uint8_t>(std::min(static_cast<int>(v) + amount, 255));
    };
    return {add(r.nw), add(r.ne), add(r.sw), add(r.se)};
}

// Returns the shapes in painting order without painting them. The list is empty for a rectangle no
// more than 1 wide or high and for a fully transparent colour.
std::vector<toolkit::RectShape> shadow_shapes(Rect rect, CornerRadius radius,
                                              const theme::Shadow& shadow) {
    std::vector<toolkit::RectShape> out;
    if (!(rect.width() > 1.0f) || !(rect.height() > 1.0f) || shadow.color.a == 0) {
        return out;
    }
    const Rect base =
        rect.translate({static_cast<float>(shadow.offset_x), static_cast<float>(shadow.offset_y)})
            .expand(static_cast<float>(shadow.spread));
    const CornerRadius base_radius = grow_radius(radius, shadow.spread);
    if (shadow.blur == 0) {
        out.push_back({base, base_radius, shadow.color, {}, toolkit::StrokeKind::Inside});
        return out;
    }
    // The edge fades through stacked rectangles from half the blur inside to half the blur
    // outside; each carries an equal share of the colour.
    const float blur = static_cast<float>(shadow.blur);
    // One layer pair per started 8 units of blur plus a middle one: blur 44 gives 2 x 6 + 1 = 13,
    // unless the limit is lower. Any nonzero blur asks for at least 3, which keeps `layers - 1`
    // below from being zero as long as the limit is above 1.
    const std::size_t layers = std::min<std::size_t>(
        2 * static_cast<std::size_t>(std::ceil(blur / 8.0f)) + 1, MAX_SHADOW_SHAPES);
    const Color32 share = shadow.color.multiply(1.0f / static_cast<float>(layers));
    for (std::size_t k = 0; k < layers; ++k) {
        // Runs evenly from -blur / 2 to +blur / 2. For blur 44 in 13 layers that is -22 to 22, so
        // the middle lies under all the layers that are kept, while a point 20 outside a straight
        // edge is reached only by the last one.
        const float e = blur * (static_cast<float>(k) / static_cast<float>(layers - 1) - 0.5f);
        const Rect layer = base.expand(e);
        // A negative `e` can turn a small rectangle inside out; such a layer is left out and the
        // others keep their share.
        if (!layer.is_positive()) {
            continue;
        }
        const auto shift = [e](uint8_t v) {
            // Moves the radius by the same amount as the edge, so the corners of all layers keep a
            // common centre until the clamp applies: radius 12 at e = -22 becomes 0.
            return static_cast<uint8_t>(std::clamp(static_cast<float>(v) + e, 0.0f, 255.0f));
        };
        out.push_back({layer,
                       {shift(base_radius.nw), shift(base_radius.ne), shift(base_radius.sw),
                        shift(base_radius.se)},
                       share,
                       {},
                       toolkit::StrokeKind::Inside});
    }
    return out;
}

// Call this before painting the body that casts the shadow, because the shapes are filled and
// would otherwise cover it.
void paint_shadow(toolkit::Painter& painter, Rect rect, CornerRadius radius,
                  const theme::Shadow& shadow) {
    for (toolkit::RectShape& shape : shadow_shapes(rect, radius, shadow)) {
        painter.add(std::move(shape));
    }
}

void paint_focus_halo(toolkit::Painter& painter, Rect rect, CornerRadius radius, Color32 color) {
    // The faint band starts 1.5 outside the rectangle and is 3 wide, so a caller needs about 4.5
    // of free space around it that isn't clipped. The radius grows by 2 to follow the wider
    // outline.
    painter.rect_stroke(rect.expand(1.5f), grow_radius(radius, 2), {3.0f, at_alpha(color, 44)},
                        toolkit::StrokeKind::Outside);
    painter.rect_stroke(rect, radius, {1.5f, color}, toolkit::StrokeKind::Inside);
}

// Builds a mesh of horizontal strips: choose the heights, sort and thin them, put one vertex on
// the left and right edge at each height, then join neighbouring rows. The rounded corners come
// from the inset of those edge vertices.
void paint_vertical_gradient(toolkit::Painter& painter, Rect rect, CornerRadius radius,
                             Color32 top_color, Color32 bottom_color) {
    const float w = rect.width();
    const float h = rect.height();
    if (!(w > 0.5f) || !(h > 0.5f)) {
        return;
    }
    if (top_color == bottom_color) {
        painter.rect_filled(rect, radius, top_color);
        return;
    }
    // Two corners on one side can't overlap once each radius is at most half the shorter side: in
    // a 100 x 20 rectangle a radius of 12 becomes 10.
    const float limit = std::min(w, h) * 0.5f;
    const auto clamp_r = [limit](uint8_t r) {
        return std::clamp(static_cast<float>(r), 0.0f, limit);
    };
    const float nw = clamp_r(radius.nw);
    const float ne = clamp_r(radius.ne);
    const float sw = clamp_r(radius.sw);
    const float se = clamp_r(radius.se);
    const float top = rect.min.y;
    const float bottom = rect.max.y;
    // Eight of these steps make a quarter turn, which is why the corner loops run from 0 to 8.
    const float quarter = std::numbers::pi_v<float> / 16.0f;

    std::vector<float> rows;
    // At most 9 rows for the top corners, 9 for the bottom ones and 31 between them.
    rows.reserve(49);
    const float a = std::max(nw, ne);
    float top_end = top;
    if (a > 0.5f) {
        for (int j = 0; j <= 8; ++j) {
            // Equal steps in angle put the rows closest together at the top, where the arc runs
            // flattest and the inset changes fastest. For a = 8 the rows go from 0 through about
            // 2.3 at j = 4 to 8.
            rows.push_back(top + (1.0f - std::cos(static_cast<float>(j) * quarter)) * a);
        }
        top_end = std::min(top + a, top + h * 0.5f);
    } else {
        rows.push_back(top);
    }
    const float d = std::max(sw, se);
    float bottom_start = bottom;
    if (d > 0.5f) {
        for (int j = 0; j <= 8; ++j) {
            // The same spacing mirrored: j = 0 lies `d` above the bottom and j = 8 on the bottom
            // itself.
            rows.push_back(bottom - (1.0f + std::sin(-static_cast<float>(j) * quarter)) * d);
        }
        bottom_start = std::max(bottom - d, top + h * 0.5f);
    } else {
        rows.push_back(bottom);
    }
    // The colour curve isn't straight, but a mesh blends linearly between vertices, so the band
    // between the corners is cut into 32 strips to follow it.
    if (bottom_start - top_end > 1.0f) {
        for (int j = 1; j <= 31; ++j) {
            rows.push_back(top_end + (bottom_start - top_end) * static_cast<float>(j) / 32.0f);
        }
    }
    // The middle rows were added after the bottom ones, and the strips below need ascending
    // heights.
    std::sort(rows.begin(), rows.end());
    std::vector<float> kept;
    kept.reserve(rows.size());
    for (float y : rows) {
        // Drops rows that coincide or nearly do, as where the top and bottom corners meet, so that
        // no strip is almost flat.
        if (kept.empty() || y - kept.back() >= 0.05f) {
            kept.push_back(y);
        }
    }

    toolkit::MeshShape mesh;
    mesh.solid = true;
    mesh.vertices.reserve(kept.size() * 2);
    for (float y : kept) {
        // Rows below the top corner are measured from the bottom. Between the corners that
        // distance exceeds the radius, so `corner_inset` returns 0 and the side stays straight.
        const float left_inset =
            y - top <= nw ? corner_inset(nw, y - top) : corner_inset(sw, bottom - y);
        const float right_inset =
            y - top <= ne ? corner_inset(ne, y - top) : corner_inset(se, bottom - y);
        const float t = std::clamp((y - top) / h, 0.0f, 1.0f);
        // Smoothstep: the colour changes slowly at both ends and fastest in the middle. t = 0.25
        // gives about 0.16, and t = 0.5 gives 0.5.
        const float s = (3.0f - 2.0f * t) * t * t;
        const Color32 c = lerp_rounded(top_color, bottom_color, s);
        // The left vertex goes first, then the right one. The index arithmetic below relies on
        // this pairing: row k owns vertices 2k and 2k + 1.
        mesh.vertices.push_back({{rect.min.x + left_inset, y}, {}, c});
        mesh.vertices.push_back({{rect.max.x - right_inset, y}, {}, c});
    }
    // Written as k + 1 < size because size - 1 would wrap on an empty list. Strip 1 uses the
    // triangles 2, 3, 5 and 2, 5, 4.
    for (uint32_t k = 0; k + 1 < kept.size(); ++k) {
        const uint32_t l0 = 2 * k;
        const uint32_t r0 = l0 + 1;
        const uint32_t l1 = l0 + 2;
        const uint32_t r1 = l0 + 3;
        mesh.indices.insert(mesh.indices.end(), {l0, r0, r1, l0, r1, l1});
    }
    painter.add(std::move(mesh));
}

void paint_hint_bubble(toolkit::Painter& painter, Rect rect, CornerRadius radius, bool dark,
                       Color32 accent, std::string_view text) {
    painter.rect_filled(rect, radius,
                        dark ? Color32::from_rgba_unmultiplied(11, 13, 18, 172)
                             : Color32::from_rgba_unmultiplied(242, 245, 250, 188));
    paint_vertical_gradient(painter, rect, radius, at_alpha(accent, dark ? 28 : 20),
                            at_alpha(accent, dark ? 8 : 6));
    painter.rect_stroke(rect, radius, {1.0f, at_alpha(accent, dark ? 110 : 130)},
                        toolkit::StrokeKind::Inside);
    // Without text only the tinted, outlined area is drawn.
    if (text.empty()) {
        return;
    }
    const Color32 ink = dark ? Color32::from_rgb(236, 240, 248) : Color32::from_rgb(24, 28, 36);
    const auto galley =
        painter.layout_no_wrap(std::string(text), toolkit::FontId::proportional(BUBBLE_TEXT), ink);
    // The bubble is sized by its text, with 20 of padding left and right and 11 above and below.
    // It isn't limited to `rect`, so long text can reach beyond it.
    const Vec2 size = galley->size() + Vec2{40.0f, 22.0f};
    const Rect bubble = Rect::from_center_size(rect.center(), size);
    const CornerRadius bubble_radius = CornerRadius::same(BUBBLE_RADIUS);
    paint_shadow(painter, bubble, bubble_radius,
                 dark ? theme::Shadow{0, 18, 44, 0, Color32::from_black_alpha(168)}
                      : theme::Shadow{0, 14, 36, 0, Color32::from_black_alpha(36)});
    painter.rect_filled(bubble, bubble_radius,
                        dark ? Color32::from_rgba_unmultiplied(28, 32, 42, 242)
                             : Color32::from_rgba_unmultiplied(255, 255, 255, 248));
    painter.rect_stroke(bubble, bubble_radius, {1.0f, at_alpha(accent, dark ? 125 : 145)},
                        toolkit::StrokeKind::Inside);
    painter.galley(Rect::from_center_size(bubble.center(), galley->size()).min, galley);
}

float key_hint_width(toolkit::Context& ctx, std::string_view text) {
    const auto galley = ctx.layout(toolkit::LayoutJob::simple(
        std::string(text), toolkit::FontId::proportional(KEY_HINT_TEXT), Color32::white()));
    // Must stay equal to the width in `paint_key_hint`, or space reserved with this function won't
    // fit the painted cap. The white colour serves only to fill in the layout job.
    return std::max(galley->size().x + 10.0f, 20.0f);
}

float paint_key_hint(toolkit::Painter& painter, const theme::Theme& theme, float right_x,
                     float center_y, std::string_view text) {
    const auto galley = painter.layout_no_wrap(
        std::string(text), toolkit::FontId::proportional(KEY_HINT_TEXT), theme.muted_text);
    // Text 8 wide gives 18, raised to 20. The cap extends leftwards from `right_x`, so the
    // returned width lets a caller place the next item to its left.
    const float width = std::max(galley->size().x + 10.0f, 20.0f);
    const Rect cap{{right_x - width, center_y - KEY_HINT_HEIGHT * 0.5f},
                   {right_x, center_y + KEY_HINT_HEIGHT * 0.5f}};
    painter.rect_filled(cap, CornerRadius::same(5), theme::mix(theme.surface, theme.hover, 0.55f));
    painter.galley(Rect::from_center_size(cap.center(), galley->size()).min, galley);
    return width;
}

} // namespace kestro_core::components::controls

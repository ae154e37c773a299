/*
 * Turns drawing calls into shapes appended to per-layer lists that the Context owns, each stored
 * with the clip rect in force. The shape helpers build one shape and pass it to add, which drops
 * it if the painter is invisible and otherwise applies fade and opacity before storing it. Text is
 * first laid out by the Context into a galley, then added like other shapes. A slot reserves a
 * list position now and is filled later through set or set_all. Copies of a painter write to the
 * same Context but carry their own clip, layer, opacity and fade.
 */
#include "kestro_core/toolkit/painter.hpp"

#include <algorithm>

#include "context_impl.hpp"
#include "kestro_core/toolkit/context.hpp"

namespace kestro_core::toolkit {

bool shape_checks_enabled() {
#ifdef KESTRO_SHAPE_CHECKS
    return true;
#else
    return false;
#endif
}

// The target first takes on the colour's alpha, so both ends of the halfway mix are equally opaque
// and only the tint moves. Setting alpha again afterwards keeps it exact whatever the mix rounds
// to.
Color32 tint_towards(Color32 color, Color32 target) {
    const auto t = target.to_unmultiplied();
    const Color32 at_alpha = Color32::from_rgba_unmultiplied(t[0], t[1], t[2], color.a);
    Color32 mixed = lerp_color(color, at_alpha, 0.5f);
    mixed.a = color.a;
    return mixed;
}

Painter::Painter(Context& ctx, LayerId layer, Rect clip_rect)
    : ctx_(&ctx), layer_(layer), clip_(clip_rect) {}

// The new clip is an intersection, so a derived painter can narrow the drawable area but not widen
// it.
Painter Painter::with_clip_rect(Rect rect) const {
    Painter p = *this;
    p.clip_ = clip_.intersect(rect);
    return p;
}

Painter Painter::with_layer_id(LayerId layer) const {
    Painter p = *this;
    p.layer_ = layer;
    return p;
}

void Painter::multiply_opacity(float factor) {
    // NaN is tested first because std::clamp would pass it through; here it hides the painter.
    // Factors accumulate: 0.5 twice leaves 0.25, and no factor can raise the opacity again.
    opacity_ *= std::clamp(std::isnan(factor) ? 0.0f : factor, 0.0f, 1.0f);
}

// Replaces the accumulated opacity, so unlike multiply_opacity it can also raise it.
void Painter::set_opacity(float opacity) {
    opacity_ = std::clamp(std::isnan(opacity) ? 0.0f : opacity, 0.0f, 1.0f);
}

bool Painter::is_visible() const {
    if (invisible_ || opacity_ <= 0.0f) {
        return false;
    }
    if (fade_ && fade_->is_transparent()) {
        return false;
    }
    return !ctx_->internals().is_sizing_layer(layer_);
}

// The tint keeps alpha, so opacity, applied last, is what makes the result fainter.
Color32 Painter::transform(Color32 color) const {
    if (fade_) {
        color = tint_towards(color, *fade_);
    }
    return color.multiply(opacity_);
}

// Must run once per shape: a second run would tint and fade the colours again. A shape type not
// named in the chain passes through unchanged and without a compile error, so a new coloured type
// needs a branch here.
void Painter::transform_shape(Shape& shape) const {
    if (opacity_ >= 1.0f && !fade_) {
        return;
    }
    std::visit(
        [this](auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, LineSegmentShape>) {
                s.stroke.color = transform(s.stroke.color);
            } else if constexpr (std::is_same_v<T, PathShape> || std::is_same_v<T, CircleShape> ||
                                 std::is_same_v<T, RectShape> ||
                                 std::is_same_v<T, CubicBezierShape> ||
                                 std::is_same_v<T, QuadraticBezierShape>) {
                s.fill = transform(s.fill);
                s.stroke.color = transform(s.stroke.color);
            } else if constexpr (std::is_same_v<T, TextShape>) {
                // A transparent override means the galley's own colours apply. The galley is
                // shared and const, so these cannot be recoloured here; opacity and fade travel on
                // the shape instead. With an override, its colour already takes both, and setting
                // them on the shape too would apply them twice.
                if (!s.override_color.is_transparent()) {
                    s.override_color = transform(s.override_color);
                } else {
                    s.opacity *= opacity_;
                    if (fade_) {
                        s.fade = fade_;
                    }
                }
            } else if constexpr (std::is_same_v<T, ImageShape>) {
                s.tint = transform(s.tint);
            } else if constexpr (std::is_same_v<T, MeshShape>) {
                for (auto& v : s.vertices) {
                    v.color = transform(v.color);
                }
            }
        },
        shape);
}

// The slot returned records the entry's index, so the shape can be replaced later through set.
ShapeSlot Painter::add(Shape shape) {
    if (!is_visible()) {
        return {};
    }
    transform_shape(shape);
    auto& list = ctx_->internals().layer_list(layer_);
    list.push_back({clip_, std::move(shape)});
    return {layer_, static_cast<uint32_t>(list.size() - 1), true};
}

std::size_t Painter::shape_count() const {
    return ctx_->internals().layer_list(layer_).size();
}

namespace {

// std::visit needs an overload for every alternative, so a shape type added without one here fails
// to compile.
struct ShapeMover {
    Vec2 by;
    void operator()(EmptyShape&) const {}
    void operator()(LineSegmentShape& s) const {
        s.a += by;
        s.b += by;
    }
    void operator()(PathShape& s) const {
        for (Vec2& p : s.points) {
            p += by;
        }
    }
    void operator()(CircleShape& s) const { s.center += by; }
    void operator()(RectShape& s) const { s.rect = s.rect.translate(by); }
    void operator()(CubicBezierShape& s) const {
        for (Vec2& p : s.points) {
            p += by;
        }
    }
    void operator()(QuadraticBezierShape& s) const {
        for (Vec2& p : s.points) {
            p += by;
        }
    }
    void operator()(TextShape& s) const { s.pos += by; }
    void operator()(ImageShape& s) const { s.rect = s.rect.translate(by); }
    void operator()(MeshShape& s) const {
        for (MeshVertex& v : s.vertices) {
            v.pos += by;
        }
    }
};

} // namespace

// mark is a shape_count taken earlier on the same layer. With a mark of 3 and five entries,
// entries 3 and 4 move. Their clips move along, or the shifted shapes would be cut at the old
// place.
void Painter::translate_since(std::size_t mark, Vec2 by) {
    auto& list = ctx_->internals().layer_list(layer_);
    for (std::size_t i = mark; i < list.size(); ++i) {
        list[i].clip = list[i].clip.translate(by);
        std::visit(ShapeMover{by}, list[i].shape);
    }
}

// The empty entry holds a place ahead of shapes added later, for example for a background whose
// size is known only after its content.
ShapeSlot Painter::add_slot() {
    if (!is_visible()) {
        return {};
    }
    auto& list = ctx_->internals().layer_list(layer_);
    list.push_back({clip_, EmptyShape{}});
    return {layer_, static_cast<uint32_t>(list.size() - 1), true};
}

// The slot decides the layer, but clip, opacity and fade are those of the painter calling set, not
// of the one that reserved the slot.
void Painter::set(ShapeSlot slot, Shape shape) {
    if (!slot.valid) {
        return;
    }
    auto& list = ctx_->internals().layer_list(slot.layer);
    // The index is only meaningful while the list still reaches that far; a slot beyond its end is
    // ignored.
    if (slot.index >= list.size()) {
        return;
    }
    transform_shape(shape);
    list[slot.index] = {clip_, std::move(shape)};
}

// An empty vector leaves the slot as it was. Of three shapes, the first fills the slot and the
// other two become its extras.
void Painter::set_all(ShapeSlot slot, std::vector<Shape> shapes) {
    if (!slot.valid || shapes.empty()) {
        return;
    }
    auto& list = ctx_->internals().layer_list(slot.layer);
    if (slot.index >= list.size()) {
        return;
    }
    for (Shape& shape : shapes) {
        transform_shape(shape);
    }
    list[slot.index] = {clip_, std::move(shapes.front())};
    // The rest join the slot when the pass is presented (indices of later slots stay).
    auto& extras = ctx_->internals().slot_extras[slot.layer][slot.index];
    // Clearing makes a repeated call replace the earlier extras rather than add to them.
    extras.clear();
    for (std::size_t i = 1; i < shapes.size(); ++i) {
        extras.push_back({clip_, std::move(shapes[i])});
    }
}

void Painter::line_segment(Vec2 a, Vec2 b, Stroke stroke) {
    add(LineSegmentShape{a, b, stroke});
}

// The path stays open and unfilled; convex_polygon passes true to close it.
void Painter::line(std::vector<Vec2> points, Stroke stroke) {
    add(PathShape{std::move(points), false, Color32::transparent(), stroke});
}

void Painter::convex_polygon(std::vector<Vec2> points, Color32 fill, Stroke stroke) {
    add(PathShape{std::move(points), true, fill, stroke});
}

void Painter::circle(Vec2 center, float radius, Color32 fill, Stroke stroke) {
    add(CircleShape{center, radius, fill, stroke});
}

void Painter::circle_filled(Vec2 center, float radius, Color32 fill) {
    add(CircleShape{center, radius, fill, Stroke::none()});
}

void Painter::circle_stroke(Vec2 center, float radius, Stroke stroke) {
    add(CircleShape{center, radius, Color32::transparent(), stroke});
}

void Painter::rect(Rect r, CornerRadius rounding, Color32 fill, Stroke stroke, StrokeKind kind) {
    add(RectShape{r, rounding, fill, stroke, kind});
}

void Painter::rect_filled(Rect r, CornerRadius rounding, Color32 fill) {
    add(RectShape{r, rounding, fill, Stroke::none(), StrokeKind::Inside});
}

void Painter::rect_stroke(Rect r, CornerRadius rounding, Stroke stroke, StrokeKind kind) {
    add(RectShape{r, rounding, Color32::transparent(), stroke, kind});
}

void Painter::image(TextureId texture, Rect r, Rect uv, Color32 tint, float rounding) {
    add(ImageShape{texture, r, uv, tint, rounding});
}

// The rect is returned even if the painter is invisible, since layout and placement happen before
// add can drop the shape. Callers can therefore position other things by it in either case.
Rect Painter::text(Vec2 pos, Align2 anchor, std::string_view text, const FontId& font,
                   Color32 color) {
    auto g = layout_no_wrap(std::string(text), font, color);
    // The size has to be read before g is moved into galley.
    const Rect r = anchor.anchor_size(pos, g->size());
    galley(r.min, std::move(g));
    return r;
}

// The shape starts at full opacity with no fade; transform_shape fills these in from the painter.
void Painter::galley(Vec2 pos, std::shared_ptr<const Galley> g, Color32 override_color) {
    if (!g) {
        return;
    }
    add(TextShape{pos, std::move(g), override_color, 1.0f, std::nullopt});
}

std::shared_ptr<const Galley> Painter::layout(std::string text, const FontId& font, Color32 color,
                                              float wrap_width) const {
    return ctx_->layout(LayoutJob::simple(std::move(text), font, color, wrap_width));
}

std::shared_ptr<const Galley> Painter::layout_no_wrap(std::string text, const FontId& font,
                                                      Color32 color) const {
    return ctx_->layout(LayoutJob::simple(std::move(text), font, color));
}

std::shared_ptr<const Galley> Painter::layout_job(LayoutJob job) const {
    return ctx_->layout(std::move(job));
}

LayoutJob LayoutJob::simple(std::string text, FontId font, Color32 color, float wrap_width) {
    LayoutJob job;
    // The section takes text.size() as its end, so it must be built before text is moved into the
    // job.
    job.sections.push_back({0.0f, 0, text.size(), TextFormat{std::move(font), color, 0.0f}});
    job.text = std::move(text);
    job.wrap.max_width = wrap_width;
    return job;
}

// Section bounds are byte offsets, end exclusive. Appending "cde" to "ab" adds the section 2 to 5,
// starting where the old text ended; earlier sections keep their offsets.
void LayoutJob::append(std::string_view more, float leading_space, TextFormat format) {
    const std::size_t begin = text.size();
    text.append(more);
    sections.push_back({leading_space, begin, text.size(), std::move(format)});
}

} // namespace kestro_core::toolkit

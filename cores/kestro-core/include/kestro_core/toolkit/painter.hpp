#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro_core/toolkit/id.hpp"
#include "kestro_core/toolkit/shapes.hpp"
#include "kestro_core/toolkit/text.hpp"

// Painting into a layer: every shape is recorded (with the painter's clip rectangle, its
// opacity and its fade colour already applied) in the layer's list for this pass; the
// renderer tessellates the lists of the presented pass in layer order.
namespace kestro_core::toolkit {

class Context;

// A place reserved in a layer's list, to be filled later: what is set there is drawn
// under everything painted into the layer after the reservation.
struct ShapeSlot {
    LayerId layer;
    uint32_t index = 0;
    bool valid = false;
};

class Painter {
public:
    Painter(Context& ctx, LayerId layer, Rect clip_rect);

    Context& ctx() const { return *ctx_; }
    LayerId layer_id() const { return layer_; }
    Rect clip_rect() const { return clip_; }
    void set_clip_rect(Rect clip) { clip_ = clip; }
    // A painter clipped to the intersection of its clip rectangle and `rect`.
    Painter with_clip_rect(Rect rect) const;
    Painter with_layer_id(LayerId layer) const;
    float opacity() const { return opacity_; }
    // Multiplies the opacity (clamped to 0..1); every colour's four bytes are scaled.
    void multiply_opacity(float factor);
    void set_opacity(float opacity);
    // Colours are tinted halfway towards this colour (a disabled look); a fully
    // transparent fade colour makes the painter draw nothing.
    const std::optional<Color32>& fade_to_color() const { return fade_; }
    void set_fade_to_color(std::optional<Color32> color) { fade_ = color; }
    // Whether shapes added now can show: not in a measuring pass, opacity above 0 and the
    // fade colour not transparent.
    bool is_visible() const;
    void set_invisible() { invisible_ = true; }

    // Adds one shape; returns the slot it occupies (invalid when nothing was added).
    ShapeSlot add(Shape shape);
    // Reserves a slot that draws nothing until `set`.
    ShapeSlot add_slot();
    // Fills a reserved slot (with this painter's clip, opacity and fade).
    void set(ShapeSlot slot, Shape shape);
    // Fills a reserved slot with several shapes, drawn in order.
    void set_all(ShapeSlot slot, std::vector<Shape> shapes);

    // How many shapes this painter's layer holds in this pass: a mark for `translate_since`.
    std::size_t shape_count() const;
    // Moves every shape added to this painter's layer since `mark`, with its clip
    // rectangle, by `by` (content painted in its own coordinates, then placed).
    void translate_since(std::size_t mark, Vec2 by);

    void line_segment(Vec2 a, Vec2 b, Stroke stroke);
    // An open polyline through `points`.
    void line(std::vector<Vec2> points, Stroke stroke);
    // A closed outline or fill through `points`; a fill needs a convex polygon.
    void convex_polygon(std::vector<Vec2> points, Color32 fill, Stroke stroke);
    void circle(Vec2 center, float radius, Color32 fill, Stroke stroke);
    void circle_filled(Vec2 center, float radius, Color32 fill);
    void circle_stroke(Vec2 center, float radius, Stroke stroke);
    void rect(Rect rect, CornerRadius rounding, Color32 fill, Stroke stroke,
              StrokeKind kind = StrokeKind::Inside);
    void rect_filled(Rect rect, CornerRadius rounding, Color32 fill);
    void rect_stroke(Rect rect, CornerRadius rounding, Stroke stroke,
                     StrokeKind kind = StrokeKind::Inside);
    // A picture from `texture` (its part `uv`) in `rect`, with corners of radius `rounding`.
    void image(TextureId texture, Rect rect, Rect uv = {{0.0f, 0.0f}, {1.0f, 1.0f}},
               Color32 tint = Color32::white(), float rounding = 0.0f);

    // Lays the text out in one row (no wrapping) and paints it anchored at `pos`;
    // returns the painted rectangle.
    Rect text(Vec2 pos, Align2 anchor, std::string_view text, const FontId& font, Color32 color);
    // Paints laid-out text with its top-left at `pos`; a non-transparent
    // `override_color` replaces the galley's colours.
    void galley(Vec2 pos, std::shared_ptr<const Galley> galley,
                Color32 override_color = Color32::transparent());
    std::shared_ptr<const Galley> layout(std::string text, const FontId& font, Color32 color,
                                         float wrap_width) const;
    std::shared_ptr<const Galley> layout_no_wrap(std::string text, const FontId& font,
                                                 Color32 color) const;
    std::shared_ptr<const Galley> layout_job(LayoutJob job) const;

private:
    Color32 transform(Color32 color) const;
    void transform_shape(Shape& shape) const;

    Context* ctx_;
    LayerId layer_;
    Rect clip_;
    float opacity_ = 1.0f;
    std::optional<Color32> fade_;
    bool invisible_ = false;
};

// Whether filled polygons are checked for convexity (test and debug builds): a concave
// fill then stops the program.
bool shape_checks_enabled();

// The colour tinted halfway towards `target` (alpha kept): the disabled look.
Color32 tint_towards(Color32 color, Color32 target);

} // namespace kestro_core::toolkit

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "kestro_core/toolkit/color.hpp"
#include "kestro_core/toolkit/geometry.hpp"

// The shapes a painter records: plain values, later tessellated into triangles by the
// toolkit's renderer. A test reads them back exactly as they were painted.
namespace kestro_core::toolkit {

struct Galley;

struct Stroke {
    float width = 0.0f;
    Color32 color;

    static constexpr Stroke none() { return {}; }
    constexpr bool is_empty() const { return !(width > 0.0f) || color.a == 0; }
    constexpr bool operator==(const Stroke&) const = default;
};

// Where a closed outline's stroke lies: inside the shape (its outer edge on the shape's
// edge), centred on the edge, or outside (its inner edge on the shape's edge).
enum class StrokeKind : uint8_t { Inside = 0, Middle = 1, Outside = 2 };

// Corner radii in whole points: north-west, north-east, south-west, south-east.
struct CornerRadius {
    uint8_t nw = 0;
    uint8_t ne = 0;
    uint8_t sw = 0;
    uint8_t se = 0;

    static constexpr CornerRadius same(uint8_t r) { return {r, r, r, r}; }
    constexpr bool is_zero() const { return nw == 0 && ne == 0 && sw == 0 && se == 0; }
    constexpr bool operator==(const CornerRadius&) const = default;
};

// A texture known to the renderer: 0 is the font atlas; page images get other values.
struct TextureId {
    uint64_t value = 0;
    static constexpr TextureId font_atlas() { return {0}; }
    constexpr bool operator==(const TextureId&) const = default;
};

struct LineSegmentShape {
    Vec2 a;
    Vec2 b;
    Stroke stroke;
};
// An open polyline or a closed polygon; a fill requires a closed convex polygon (either
// winding).
struct PathShape {
    std::vector<Vec2> points;
    bool closed = false;
    Color32 fill;
    Stroke stroke;
};
struct CircleShape {
    Vec2 center;
    float radius = 0.0f;
    Color32 fill;
    Stroke stroke;
};
struct RectShape {
    Rect rect;
    CornerRadius rounding;
    Color32 fill;
    Stroke stroke;
    StrokeKind stroke_kind = StrokeKind::Inside;
};
struct CubicBezierShape {
    std::array<Vec2, 4> points;
    bool closed = false;
    Color32 fill;
    Stroke stroke;
};
struct QuadraticBezierShape {
    std::array<Vec2, 3> points;
    bool closed = false;
    Color32 fill;
    Stroke stroke;
};
// Laid-out text at `pos` (the galley's top-left). A non-transparent `override_color`
// replaces the galley's own colours; `opacity` scales them.
struct TextShape {
    Vec2 pos;
    std::shared_ptr<const Galley> galley;
    Color32 override_color;
    float opacity = 1.0f;
    // The painter's fade colour, applied to the galley's colours when they are drawn.
    std::optional<Color32> fade;
};
struct ImageShape {
    TextureId texture;
    Rect rect;
    Rect uv = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    Color32 tint = Color32::white();
    // The radius of the picture's corners (all four), in points; 0 for square corners.
    float rounding = 0.0f;
};
struct MeshVertex {
    Vec2 pos;
    Vec2 uv;
    Color32 color;
};
// Ready-made triangles, as the toolkit's own widgets (the text editor) produce them.
struct MeshShape {
    TextureId texture;
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;
    // Plain colours: every vertex samples the atlas's white texel (`uv` is not read).
    bool solid = false;
};
// What a reserved but unfilled paint slot holds.
struct EmptyShape {};

using Shape =
    std::variant<EmptyShape, LineSegmentShape, PathShape, CircleShape, RectShape, CubicBezierShape,
                 QuadraticBezierShape, TextShape, ImageShape, MeshShape>;

// A shape with the clip rectangle it was painted under.
struct ClippedShape {
    Rect clip;
    Shape shape;
};

} // namespace kestro_core::toolkit

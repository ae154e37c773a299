#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// Points, sizes and rectangles of the toolkit, in logical points (a point is
// `pixels_per_point` physical pixels). x grows to the right, y grows downwards.
namespace kestro_core::toolkit {

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
    constexpr Vec2 operator-() const { return {-x, -y}; }
    constexpr Vec2 operator*(float f) const { return {x * f, y * f}; }
    constexpr Vec2 operator/(float f) const { return {x / f, y / f}; }
    constexpr Vec2& operator+=(Vec2 o) {
        x += o.x;
        y += o.y;
        return *this;
    }
    constexpr Vec2& operator-=(Vec2 o) {
        x -= o.x;
        y -= o.y;
        return *this;
    }
    float length() const { return std::hypot(x, y); }
    constexpr float length_sq() const { return x * x + y * y; }
    constexpr bool operator==(const Vec2&) const = default;
};

constexpr float dot(Vec2 a, Vec2 b) {
    return a.x * b.x + a.y * b.y;
}
constexpr float cross(Vec2 a, Vec2 b) {
    return a.x * b.y - a.y * b.x;
}

// An axis-aligned rectangle from `min` (top-left) to `max` (bottom-right). A rectangle
// whose max lies left of or above its min is empty (`NOTHING` is the empty rectangle
// that unions treat as nothing).
struct Rect {
    Vec2 min;
    Vec2 max;

    static constexpr Rect from_min_max(Vec2 min, Vec2 max) { return {min, max}; }
    static constexpr Rect from_min_size(Vec2 min, Vec2 size) { return {min, min + size}; }
    static constexpr Rect from_center_size(Vec2 center, Vec2 size) {
        return {center - size * 0.5f, center + size * 0.5f};
    }
    static constexpr Rect everything() {
        constexpr float inf = std::numeric_limits<float>::infinity();
        return {{-inf, -inf}, {inf, inf}};
    }
    static constexpr Rect nothing() {
        constexpr float inf = std::numeric_limits<float>::infinity();
        return {{inf, inf}, {-inf, -inf}};
    }

    constexpr float width() const { return max.x - min.x; }
    constexpr float height() const { return max.y - min.y; }
    constexpr Vec2 size() const { return max - min; }
    constexpr Vec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
    constexpr Vec2 left_top() const { return min; }
    constexpr Vec2 right_top() const { return {max.x, min.y}; }
    constexpr Vec2 left_bottom() const { return {min.x, max.y}; }
    constexpr Vec2 right_bottom() const { return max; }
    constexpr bool is_positive() const { return max.x > min.x && max.y > min.y; }
    // Edges count as inside.
    constexpr bool contains(Vec2 p) const {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
    }
    constexpr bool contains_rect(const Rect& r) const {
        return r.min.x >= min.x && r.min.y >= min.y && r.max.x <= max.x && r.max.y <= max.y;
    }
    constexpr bool intersects(const Rect& r) const {
        return min.x <= r.max.x && r.min.x <= max.x && min.y <= r.max.y && r.min.y <= max.y;
    }
    constexpr Rect intersect(const Rect& r) const {
        return {{std::max(min.x, r.min.x), std::max(min.y, r.min.y)},
                {std::min(max.x, r.max.x), std::min(max.y, r.max.y)}};
    }
    constexpr Rect union_with(const Rect& r) const {
        return {{std::min(min.x, r.min.x), std::min(min.y, r.min.y)},
                {std::max(max.x, r.max.x), std::max(max.y, r.max.y)}};
    }
    constexpr Rect expand(float amount) const { return expand2({amount, amount}); }
    constexpr Rect expand2(Vec2 amount) const { return {min - amount, max + amount}; }
    constexpr Rect shrink(float amount) const { return expand(-amount); }
    constexpr Rect translate(Vec2 by) const { return {min + by, max + by}; }
    constexpr bool operator==(const Rect&) const = default;
};

// Placement along one axis: `Min` is left or top, `Max` is right or bottom.
enum class Align : uint8_t { Min = 0, Center = 1, Max = 2 };

// An anchor in two axes (x then y), used to place a rectangle relative to a point.
struct Align2 {
    Align x = Align::Min;
    Align y = Align::Min;

    static constexpr Align2 left_top() { return {Align::Min, Align::Min}; }
    static constexpr Align2 left_center() { return {Align::Min, Align::Center}; }
    static constexpr Align2 center_center() { return {Align::Center, Align::Center}; }
    static constexpr Align2 center_top() { return {Align::Center, Align::Min}; }
    static constexpr Align2 right_center() { return {Align::Max, Align::Center}; }
    static constexpr Align2 right_top() { return {Align::Max, Align::Min}; }
    static constexpr Align2 left_bottom() { return {Align::Min, Align::Max}; }
    static constexpr Align2 right_bottom() { return {Align::Max, Align::Max}; }

    // The rectangle of `size` whose anchor point lies at `pos`.
    constexpr Rect anchor_size(Vec2 pos, Vec2 size) const {
        return Rect::from_min_size({pos.x - factor(x) * size.x, pos.y - factor(y) * size.y}, size);
    }
    static constexpr float factor(Align a) {
        return a == Align::Min ? 0.0f : (a == Align::Center ? 0.5f : 1.0f);
    }
    constexpr bool operator==(const Align2&) const = default;
};

} // namespace kestro_core::toolkit

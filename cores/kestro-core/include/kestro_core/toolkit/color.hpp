#pragma once

#include <array>
#include <cstdint>

// Colours of the toolkit: four bytes red, green, blue and alpha, sRGB-coded, with
// premultiplied alpha (each colour byte is already multiplied by alpha / 255).
namespace kestro_core::toolkit {

struct Color32 {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    static constexpr Color32 transparent() { return {0, 0, 0, 0}; }
    static constexpr Color32 black() { return {0, 0, 0, 255}; }
    static constexpr Color32 white() { return {255, 255, 255, 255}; }
    // An opaque colour.
    static constexpr Color32 from_rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
    // Bytes that are already premultiplied.
    static constexpr Color32 from_rgba_premultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        return {r, g, b, a};
    }
    // Straight (unmultiplied) colour bytes at alpha `a`: each colour byte becomes
    // round(c x a / 255).
    static Color32 from_rgba_unmultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    // Black at alpha `a`.
    static constexpr Color32 from_black_alpha(uint8_t a) { return {0, 0, 0, a}; }
    // Grey `level` at alpha `a` (straight).
    static Color32 from_gray_alpha(uint8_t level, uint8_t a) {
        return from_rgba_unmultiplied(level, level, level, a);
    }

    // All four bytes multiplied by `factor` (clamped to 0..1) and rounded: the colour at a
    // lower opacity.
    Color32 multiply(float factor) const;
    // The same colour at straight alpha `a` (the colour bytes taken unmultiplied first).
    Color32 with_alpha(uint8_t a) const;
    // Straight-alpha bytes: each colour byte becomes round(c x 255 / a), clamped; a fully
    // transparent colour gives zeros. This is the form handed to the renderer.
    std::array<uint8_t, 4> to_unmultiplied() const;

    constexpr bool is_opaque() const { return a == 255; }
    constexpr bool is_transparent() const { return a == 0 && r == 0 && g == 0 && b == 0; }
    constexpr bool operator==(const Color32&) const = default;
};

// Per-channel mix of two premultiplied colours, alpha included: round(a x (1 - t) + b x t).
Color32 lerp_color(Color32 a, Color32 b, float t);

} // namespace kestro_core::toolkit

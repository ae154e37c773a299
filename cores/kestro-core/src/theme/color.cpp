#include "kestro_core/theme/color.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestro_core::theme {

namespace {

using toolkit::Color32;

// Entry (alpha, c) = floor(alpha / 255 x c + 0.5), clamped to 0..255; built once, on first
// use (a function-local static initialises once even when first used from two threads).
const std::array<uint8_t, 65536>& premultiplication_table() {
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 65536> t{};
        for (int alpha = 0; alpha < 256; ++alpha) {
            for (int c = 0; c < 256; ++c) {
                const double v = std::floor(alpha / 255.0 * c + 0.5);
                t[static_cast<std::size_t>(alpha * 256 + c)] =
                    static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
        return t;
    }();
    return table;
}

// Rounds half away from zero and clamps to a byte.
uint8_t to_byte(float v) {
    const float r = std::round(v);
    if (!(r >= 0.0f)) {
        return 0;
    }
    return r >= 255.0f ? 255 : static_cast<uint8_t>(r);
}

float lerp(uint8_t a, uint8_t b, float t) {
    return static_cast<float>(a) * (1.0f - t) + static_cast<float>(b) * t;
}

} // namespace

uint8_t premultiply(uint8_t alpha, uint8_t c) {
    return premultiplication_table()[static_cast<std::size_t>(alpha) * 256 + c];
}

Color32 mix(Color32 a, Color32 b, float t) {
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
    const uint8_t alpha = to_byte(lerp(a.a, b.a, t));
    if (alpha == 0) {
        return Color32::transparent();
    }
    const uint8_t r = to_byte(lerp(a.r, b.r, t));
    const uint8_t g = to_byte(lerp(a.g, b.g, t));
    const uint8_t bl = to_byte(lerp(a.b, b.b, t));
    if (alpha == 255) {
        return Color32::from_rgb(r, g, bl);
    }
    return Color32::from_rgba_premultiplied(premultiply(alpha, r), premultiply(alpha, g),
                                            premultiply(alpha, bl), alpha);
}

Color32 shade(Color32 color, bool towards_black, float amount) {
    if (color.a == 0) {
        return Color32::transparent();
    }
    if (std::isnan(amount)) {
        amount = 0.0f;
    }
    const uint8_t level = towards_black ? 0 : 255;
    // Bytes clamped before they index the table, also for amounts outside 0..1.
    const uint8_t r = to_byte(lerp(color.r, level, amount));
    const uint8_t g = to_byte(lerp(color.g, level, amount));
    const uint8_t b = to_byte(lerp(color.b, level, amount));
    if (color.a == 255) {
        return Color32::from_rgb(r, g, b);
    }
    return Color32::from_rgba_premultiplied(premultiply(color.a, r), premultiply(color.a, g),
                                            premultiply(color.a, b), color.a);
}

} // namespace kestro_core::theme

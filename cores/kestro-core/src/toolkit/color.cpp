/*
 * Builds and converts 8-bit colours whose r, g and b are stored already multiplied by alpha, so
 * fading scales all four channels alike, and a new alpha goes through the unmultiplied form and
 * back.
 */
#include "kestro_core/toolkit/color.hpp"

#include <algorithm>
#include <cmath>

namespace kestro_core::toolkit {

namespace {

uint8_t round_byte(float v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

Color32 Color32::from_rgba_unmultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (a == 255) {
        return {r, g, b, 255};
    }
    const float f = static_cast<float>(a) / 255.0f;
    return {round_byte(r * f), round_byte(g * f), round_byte(b * f), a};
}

Color32 Color32::multiply(float factor) const {
    // Written as a negation so that a NaN factor also ends up transparent.
    if (!(factor > 0.0f)) {
        return transparent();
    }
    if (factor >= 1.0f) {
        return *this;
    }
    return {round_byte(r * factor), round_byte(g * factor), round_byte(b * factor),
            round_byte(a * factor)};
}

Color32 Color32::with_alpha(uint8_t alpha) const {
    const auto s = to_unmultiplied();
    return from_rgba_unmultiplied(s[0], s[1], s[2], alpha);
}

std::array<uint8_t, 4> Color32::to_unmultiplied() const {
    if (a == 255) {
        return {r, g, b, a};
    }
    // With alpha 0 the colour can't be recovered, and the division below would be by zero.
    if (a == 0) {
        return {0, 0, 0, 0};
    }
    // Stored r 64 with alpha 128 gives 64 * 255 / 128 = 127.5, rounded to 128.
    const float f = 255.0f / static_cast<float>(a);
    return {round_byte(r * f), round_byte(g * f), round_byte(b * f), a};
}

Color32 lerp_color(Color32 a, Color32 b, float t) {
    const auto mix = [t](uint8_t x, uint8_t y) {
        return round_byte(static_cast<float>(x) * (1.0f - t) + static_cast<float>(y) * t);
    };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

} // namespace kestro_core::toolkit

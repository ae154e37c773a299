/*
 * Reduces one frame's pinch and modified wheel events to a single zoom factor, where 1 means no
 * change, and converts a factor to a clamped per-mille integer. Factors multiply, so several
 * events in a frame combine.
 */
#include "kestro_core/theme/zoom.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "base_core/arith.hpp"
#include "kestro_core/toolkit/context.hpp"

namespace kestro_core::zoom {

namespace {

float wheel_unit_factor(toolkit::WheelUnit unit) {
    switch (unit) {
    case toolkit::WheelUnit::Point:
        return 1.0f;
    case toolkit::WheelUnit::Line:
        return 36.0f;
    case toolkit::WheelUnit::Page:
        return 180.0f;
    }
    return 1.0f;
}

float pinch_product(const std::vector<toolkit::Event>& events) {
    float factor = 1.0f;
    for (const toolkit::Event& e : events) {
        if (const auto* z = std::get_if<toolkit::ZoomEvent>(&e)) {
            factor *= z->factor;
        }
    }
    return factor;
}

} // namespace

float frame_zoom_delta(const toolkit::Context& ctx) {
    const std::vector<toolkit::Event>& events = ctx.events();
    if (ctx.pinch_in_progress()) {
        return pinch_product(events);
    }
    const toolkit::PointerInfo& pointer = ctx.pointer();
    constexpr int PRIMARY = static_cast<int>(toolkit::PointerButton::Primary);
    // A held or just released primary button mutes wheel zoom, but not a pinch in progress, which
    // has returned above.
    if (pointer.down[PRIMARY] || pointer.released[PRIMARY]) {
        return 1.0f;
    }
    float factor = 1.0f;
    for (const toolkit::Event& e : events) {
        if (const auto* z = std::get_if<toolkit::ZoomEvent>(&e)) {
            factor *= z->factor;
        } else if (const auto* w = std::get_if<toolkit::MouseWheelEvent>(&e)) {
            if (w->modifiers.ctrl || w->modifiers.command) {
                // The exponential lets opposite steps cancel: one Line up gives exp(36/220), about
                // 1.18, and one down about 0.85.
                factor *= std::exp(wheel_unit_factor(w->unit) * w->delta.y / 220.0f);
            }
        }
    }
    return factor;
}

uint16_t zoom_permille(float factor) {
    // A factor of 1.25 becomes 1250 before the clamp to the permitted range.
    const uint32_t p = std::min<uint32_t>(base_core::round_to_u32(factor * 1000.0f), 65535u);
    return static_cast<uint16_t>(std::clamp<uint32_t>(p, MIN_ZOOM_PERMILLE, MAX_ZOOM_PERMILLE));
}

} // namespace kestro_core::zoom

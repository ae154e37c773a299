/*
 * Converts one SDL finger event into the toolkit's touch, with its id, phase and position, and
 * keeps no state between calls.
 */
#include "sdl_touch.hpp"

#include <SDL.h>

#include <cmath>

namespace kestro_core::toolkit::detail {

TouchEvent touch_from(const SDL_TouchFingerEvent& finger, int width, int height) {
    TouchEvent touch;
    // Finger ids are unique per touch device only.
    touch.finger = static_cast<uint64_t>(finger.fingerId) ^
                   (static_cast<uint64_t>(finger.touchId) * 0x9E3779B97F4A7C15ULL);
    switch (finger.type) {
    case SDL_FINGERDOWN:
        touch.phase = TouchPhase::Start;
        break;
    case SDL_FINGERUP:
        touch.phase = TouchPhase::End;
        break;
    default:
        touch.phase = TouchPhase::Move;
        break;
    }
    // A NaN or infinite fraction becomes 0; otherwise 0.5 across a width of 800 gives 400.
    // Fractions outside 0 to 1 are not clamped.
    const auto scaled = [](float fraction, int size) {
        return std::isfinite(fraction) ? fraction * static_cast<float>(size) : 0.0f;
    };
    touch.pos = {scaled(finger.x, width), scaled(finger.y, height)};
    return touch;
}

} // namespace kestro_core::toolkit::detail

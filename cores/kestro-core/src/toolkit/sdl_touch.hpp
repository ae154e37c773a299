#pragma once

#include "kestro_core/toolkit/input.hpp"

struct SDL_TouchFingerEvent;

namespace kestro_core::toolkit::detail {

// A finger event of SDL (its position given as a fraction of the window) as a touch over a
// window of `width` x `height` points; a motion is a move, a lift the end of the touch.
TouchEvent touch_from(const SDL_TouchFingerEvent& finger, int width, int height);

} // namespace kestro_core::toolkit::detail

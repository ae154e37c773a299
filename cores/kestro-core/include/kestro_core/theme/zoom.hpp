#pragma once

#include <cstdint>

namespace kestro_core::toolkit {
class Context;
}

// The zoom the user asks for in a frame (pinch, Ctrl with the wheel), and the stored form
// of a zoom factor.
namespace kestro_core::zoom {

// The smallest and largest stored zoom, in permille.
constexpr uint16_t MIN_ZOOM_PERMILLE = 550;
constexpr uint16_t MAX_ZOOM_PERMILLE = 2400;

// The zoom factor requested in this frame (1 for none). While two or more fingers are on
// a touch surface: the product of the pinch steps. Otherwise 1 while the primary button is
// held or was released in this frame (a drag or click is under way), else the product of
// the pinch steps and of exp(unit x dy / 220) per wheel step with Ctrl or Command held (the
// unit is 1 for points, 36 for lines and 180 for pages).
float frame_zoom_delta(const toolkit::Context& ctx);

// round(factor x 1000), halves away from zero, as a 16-bit number clamped to 550..2400;
// a factor that is not a number gives 550.
uint16_t zoom_permille(float factor);

} // namespace kestro_core::zoom

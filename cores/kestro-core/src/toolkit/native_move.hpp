#pragma once

#include <cstdint>

struct SDL_Window;

namespace kestro_core::toolkit::detail {

// Releases the pointer and asks the X11 window manager to move (hit-test code 2) or resize
// (10 to 17) `window` from the pointer's position (_NET_WM_MOVERESIZE). False when the
// window is not an X11 window or the code is unknown.
bool begin_x11_move_resize(SDL_Window* window, uint8_t code);

// The _NET_WM_MOVERESIZE direction of a hit-test code, -1 for an unknown code.
int move_resize_direction(uint8_t code);

} // namespace kestro_core::toolkit::detail

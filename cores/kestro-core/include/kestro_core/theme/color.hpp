#pragma once

#include "kestro_core/toolkit/color.hpp"

// The two colour operations the kit derives its shades from. Colours are premultiplied.
namespace kestro_core::theme {

// Mixes the four stored bytes of `a` and `b` by `t` (clamped to 0..1), each
// round(a x (1 - t) + b x t) with halves away from zero. An alpha of 0 gives the
// transparent colour, 255 the mixed bytes; any other alpha takes the mixed colour bytes
// as straight values and premultiplies them by it.
toolkit::Color32 mix(toolkit::Color32 a, toolkit::Color32 b, float t);

// Moves the colour bytes by `amount` (not clamped) towards black or white:
// round(c x (1 - amount) + level x amount), clamped to 0..255. Alpha stays; a
// translucent colour takes the shaded bytes as straight values and premultiplies them.
toolkit::Color32 shade(toolkit::Color32 color, bool towards_black, float amount);

// round(alpha / 255 x c), from the premultiplication table (both bytes).
uint8_t premultiply(uint8_t alpha, uint8_t c);

} // namespace kestro_core::theme

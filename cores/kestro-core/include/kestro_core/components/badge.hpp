#pragma once

#include <string_view>

#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/response.hpp"

namespace kestro_core::toolkit {
class Ui;
}

// A small toned label.
namespace kestro_core::components::badge {

// The text at 11 points in the tone's colour, on a fill of that colour at alpha 20 (corner
// radius 6), padded 7 x 3; senses hover only and reports itself as a label.
toolkit::Response show(toolkit::Ui& ui, std::string_view text, theme::Tone tone);

} // namespace kestro_core::components::badge

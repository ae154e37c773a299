#pragma once

#include <cstdint>

namespace kestro_core::theme {

// The user's appearance choice, one byte: follow the desktop, light or dark.
enum class Appearance : uint8_t { System = 0, Light = 1, Dark = 2 };

} // namespace kestro_core::theme

#pragma once

#include <cstdint>

namespace kestro_core::theme {

// The colour scheme the user chose: follow the system's, or always light or always dark.
enum class Appearance : uint8_t {
    System = 0,
    Light = 1,
    Dark = 2,
};

} // namespace kestro_core::theme

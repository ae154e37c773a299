#pragma once

#include <string_view>

namespace tavrin::app {

// The program's version: printed by "--version" and shown in the About dialog.
inline constexpr std::string_view VERSION = "0.1.3";

} // namespace tavrin::app

#pragma once

// Lays out text jobs into galleys with the baked fonts.

#include <memory>
#include <string_view>

#include "fonts.hpp"
#include "kestro_core/toolkit/text.hpp"

namespace kestro_core::toolkit::detail {

std::shared_ptr<Galley> layout_galley(FontSystem& fonts, const LayoutJob& job,
                                      float pixels_per_point);

// The next code point of UTF-8 text from `pos` (advanced past it); malformed bytes give
// U+FFFD one byte at a time.
char32_t next_code_point(std::string_view text, std::size_t& pos);

} // namespace kestro_core::toolkit::detail

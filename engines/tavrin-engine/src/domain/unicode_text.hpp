#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 text helpers of the document engine.
namespace tavrin_engine::domain {

// The byte length of the UTF-8 character that starts at `text[i]` (1 for a stray byte).
size_t character_length(std::string_view text, size_t i);

} // namespace tavrin_engine::domain

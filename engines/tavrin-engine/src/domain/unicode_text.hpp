#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 text helpers of the document engine.
namespace tavrin_engine::domain {

// The byte length of the Unicode white space character at `text[i]`, 0 when there is none.
size_t white_space_length(std::string_view text, size_t i);

// The text without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);

// The byte length of the UTF-8 character that starts at `text[i]` (1 for a stray byte).
size_t character_length(std::string_view text, size_t i);

} // namespace tavrin_engine::domain

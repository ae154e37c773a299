#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base_core/text.hpp"

// Unicode case mapping and scalar decoding of the kit's texts, the same in every locale
// (the root locale's rules).
namespace kestro_core::text {

// The full lowercase mapping of the text (one character may become several; a capital
// sigma at the end of a word becomes the final form). Bytes that are not well-formed
// UTF-8 are kept as they are.
std::string to_lower(std::string_view text);
// The full uppercase mapping ("straße" becomes "STRASSE"); ill-formed bytes kept.
std::string to_upper(std::string_view text);
// The first character of the character's full lowercase mapping: a capital I with a dot
// above gives a plain small i. Not a scalar value (a surrogate, or above U+10FFFF): kept.
char32_t lower_first_char(char32_t c);

// The text without Unicode White_Space at either end.
inline std::string_view trim_white_space(std::string_view text) noexcept {
    return base_core::trim_unicode_white_space(text);
}

// The scalar value of the UTF-8 text at `pos`, and `pos` moved past it. An ill-formed
// sequence (the longest start of a well-formed one, or else one byte) reads as one U+FFFD.
// `pos` must be before the end.
char32_t next_scalar(std::string_view text, std::size_t& pos) noexcept;
// How many scalar values `next_scalar` reads from the text.
std::size_t count_scalars(std::string_view text) noexcept;

} // namespace kestro_core::text

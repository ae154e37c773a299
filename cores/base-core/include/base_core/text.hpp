#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Text helpers that never depend on the locale.
namespace base_core {

constexpr char ascii_lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowercase(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

constexpr bool is_ascii_whitespace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_ascii_whitespace(std::string_view text) noexcept;

// The texts in order with `separator` between neighbours; empty for none.
std::string join_texts(std::span<const std::string> items, std::string_view separator);

// The byte length of the UTF-8 white space character (Unicode's White_Space property) that
// starts at `text[i]`, 0 when none does or `i` is past the end.
size_t unicode_white_space_length(std::string_view text, size_t i) noexcept;

// The text without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;

// Whether the bytes are well-formed UTF-8: shortest forms only, no surrogates, nothing
// above U+10FFFF.
bool is_utf8(std::string_view text) noexcept;

// Strict readers: the whole text must be one number in plain decimal notation
// (an optional leading '-' for signed and decimal values, no '+', no spaces, no
// trailing characters) that fits the type. Anything else gives none.
std::optional<int64_t> parse_i64(std::string_view text) noexcept;
std::optional<uint64_t> parse_u64(std::string_view text) noexcept;
std::optional<int32_t> parse_i32(std::string_view text) noexcept;
std::optional<uint32_t> parse_u32(std::string_view text) noexcept;
std::optional<double> parse_f64(std::string_view text) noexcept;
std::optional<float> parse_f32(std::string_view text) noexcept;

} // namespace base_core

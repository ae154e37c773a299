#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace score_core::musicxml {

// Where a byte string stops being UTF-8. `error_length` is the length of the invalid
// sequence at `valid_up_to`, or none when the text ends inside a sequence.
struct Utf8Error {
    size_t valid_up_to = 0;
    std::optional<size_t> error_length;

    // "invalid utf-8 sequence of N bytes from index I" or
    // "incomplete utf-8 byte sequence from index I".
    std::string message() const;

    bool operator==(const Utf8Error&) const = default;
};

// The first invalid sequence of the text, none when the whole text is UTF-8.
std::optional<Utf8Error> find_utf8_error(std::string_view text) noexcept;

inline bool is_utf8(std::string_view text) noexcept {
    return !find_utf8_error(text).has_value();
}

// Whether XML 1.0 forbids the character anywhere in a document, even as a reference: the
// control characters other than tab, line feed and carriage return, U+FFFE and U+FFFF.
constexpr bool is_xml_forbidden(uint32_t code) noexcept {
    return (code < 0x20u && code != 0x09u && code != 0x0Au && code != 0x0Du) || code == 0xFFFEu ||
           code == 0xFFFFu;
}

// A character of a UTF-8 text that XML forbids, and where it starts.
struct ForbiddenCharacter {
    size_t offset = 0;
    uint32_t code = 0;

    // The code in four or more upper-case hexadecimal digits: "0000", "FFFE".
    std::string code_text() const;

    bool operator==(const ForbiddenCharacter&) const = default;
};

// The first character of a UTF-8 text that XML forbids, none when there is none.
std::optional<ForbiddenCharacter> find_xml_forbidden_character(std::string_view text) noexcept;

} // namespace score_core::musicxml

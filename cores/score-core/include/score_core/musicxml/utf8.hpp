#pragma once

#include <cstddef>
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

} // namespace score_core::musicxml

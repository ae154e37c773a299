/*
 * Converts between bytes and readable hexadecimal text for tests, in both directions.
 */
#include "base_core/testing/hex.hpp"

#include "base_core/check.hpp"

#include <charconv>
#include <cstdio>

namespace base_core::testing {

std::vector<uint8_t> hex(std::string_view text) {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == '\n') {
            ++at;
            continue;
        }
        uint8_t byte = 0;
        const auto [end, error] =
            std::from_chars(text.data() + at, text.data() + text.size(), byte, 16);
        // Stops on a character that is no hexadecimal digit and on a value above FF, such as
        // "100". Past this check at least one digit was consumed, so `at` moves forward.
        base_core::check(error == std::errc{}, "hexadecimal test bytes");
        bytes.push_back(byte);
        at = static_cast<size_t>(end - text.data());
    }
    return bytes;
}

std::string hex_text(const std::vector<uint8_t>& bytes) {
    std::string text;
    // Room for two digits, the space and the terminating zero.
    char digits[4];
    for (const uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    // Drops the space after the last byte; with no bytes there is none to drop.
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

} // namespace base_core::testing

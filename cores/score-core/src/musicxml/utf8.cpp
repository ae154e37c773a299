#include "score_core/musicxml/utf8.hpp"

#include <cstdint>

namespace score_core::musicxml {

std::string Utf8Error::message() const {
    if (error_length) {
        return "invalid utf-8 sequence of " + std::to_string(*error_length) + " bytes from index " +
               std::to_string(valid_up_to);
    }
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

namespace {

bool is_continuation(uint8_t byte) {
    return (byte & 0xC0u) == 0x80u;
}

} // namespace

std::optional<Utf8Error> find_utf8_error(std::string_view text) noexcept {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const uint8_t first = bytes[i];
        if (first < 0x80u) {
            ++i;
            continue;
        }
        const size_t start = i;
        // The longest valid prefix decides the reported length, as in the usual
        // "maximal subpart" rule: 1 for a bad lead or second byte, then 2, then 3.
        size_t width = 0;
        uint8_t low = 0x80u;
        uint8_t high = 0xBFu;
        if (first >= 0xC2u && first <= 0xDFu) {
            width = 2;
        } else if (first >= 0xE0u && first <= 0xEFu) {
            width = 3;
            if (first == 0xE0u) {
                low = 0xA0u;
            } else if (first == 0xEDu) {
                high = 0x9Fu;
            }
        } else if (first >= 0xF0u && first <= 0xF4u) {
            width = 4;
            if (first == 0xF0u) {
                low = 0x90u;
            } else if (first == 0xF4u) {
                high = 0x8Fu;
            }
        } else {
            return Utf8Error{start, 1};
        }
        for (size_t k = 1; k < width; ++k) {
            if (start + k >= size) {
                return Utf8Error{start, std::nullopt};
            }
            const uint8_t byte = bytes[start + k];
            const bool ok = k == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
            if (!ok) {
                return Utf8Error{start, k};
            }
        }
        i = start + width;
    }
    return std::nullopt;
}

} // namespace score_core::musicxml

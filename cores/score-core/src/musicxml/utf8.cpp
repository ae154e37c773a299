/*
 * Checks text for invalid UTF-8 and for characters that XML forbids, and words the results for
 * messages. Both searches report the byte offset of the first problem and return nothing when they
 * find none. The search for forbidden characters matches byte patterns without decoding and does
 * not itself notice invalid UTF-8.
 */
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
        // Leads C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF,
        // so they fall to the last branch with stray continuation bytes. The narrowed second byte
        // shuts out overlong forms after E0 and F0, surrogates after ED and values past U+10FFFF
        // after F4.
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
        // For E2 82 41 the byte at k = 2 fails, so the error has length 2. For E2 82 at the end of
        // the text the length is left empty, which message() words as incomplete.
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

// Writes at least four hex digits, taking the lowest first and putting each new one in front: 0x1
// gives "0001" and 0xFFFE gives "FFFE".
std::string ForbiddenCharacter::code_text() const {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string digits;
    for (uint32_t rest = code; rest != 0 || digits.size() < 4; rest >>= 4) {
        digits.insert(digits.begin(), HEX[rest & 0xFu]);
    }
    return digits;
}

std::optional<ForbiddenCharacter> find_xml_forbidden_character(std::string_view text) noexcept {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t byte = bytes[i];
        // No byte of a multi-byte sequence lies below 0x80, so a low byte is a character.
        if (byte < 0x20u && is_xml_forbidden(byte)) {
            return ForbiddenCharacter{i, byte};
        }
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
        if (byte == 0xEFu && i + 2 < text.size() && bytes[i + 1] == 0xBFu &&
            (bytes[i + 2] == 0xBEu || bytes[i + 2] == 0xBFu)) {
            return ForbiddenCharacter{i, bytes[i + 2] == 0xBEu ? 0xFFFEu : 0xFFFFu};
        }
    }
    return std::nullopt;
}

} // namespace score_core::musicxml

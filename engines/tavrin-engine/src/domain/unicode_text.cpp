#include "unicode_text.hpp"

namespace tavrin_engine::domain {

// Unicode white space as UTF-8 byte sequences, for trimming titles and messages.
size_t white_space_length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
        return 1;
    }
    if (c == 0xC2 && i + 1 < text.size() && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) {
        return 2;
    }
    if (c == 0xE1 && i + 2 < text.size() && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) {
        return 3; // U+1680
    }
    if (c == 0xE2 && i + 2 < text.size()) {
        const unsigned char b1 = byte(i + 1);
        const unsigned char b2 = byte(i + 2);
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
            return 3; // U+2000..U+200A, U+2028, U+2029, U+202F
        }
        if (b1 == 0x81 && b2 == 0x9F) {
            return 3; // U+205F
        }
    }
    if (c == 0xE3 && i + 2 < text.size() && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) {
        return 3; // U+3000
    }
    return 0;
}

// The message without white space at either end.
std::string_view trim_unicode(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t length = white_space_length(text, begin);
        if (length == 0) {
            break;
        }
        begin += length;
    }
    // Trailing white space: scan forward and remember where the last non-blank run ended.
    size_t end = begin;
    for (size_t i = begin; i < text.size();) {
        const size_t length = white_space_length(text, i);
        if (length == 0) {
            ++i;
            end = i;
        } else {
            i += length;
        }
    }
    return text.substr(begin, end - begin);
}

size_t character_length(std::string_view text, size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
    }
    for (size_t k = 1; k < length; ++k) {
        if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

} // namespace tavrin_engine::domain

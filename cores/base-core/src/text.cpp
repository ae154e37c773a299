/*
 * These helpers work on UTF-8 text held in string views: ASCII case folding, joining, trimming,
 * UTF-8 validation and strict number reading. Nothing here keeps state, and the trimming functions
 * return views into the caller's buffer, so that buffer must outlive the result. Unicode trimming
 * rests on one recogniser that reports the byte length of a space at a position, with zero meaning
 * none. Validation walks the text one decoded sequence at a time. The number readers share two
 * templates that accept the text only when all of it is consumed.
 */
#include "base_core/text.hpp"

#include <charconv>
#include <cmath>
#include <utility>

namespace base_core {

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

// Compares byte by byte after folding. The length check comes first because the loop indexes `b`
// with positions of `a`.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The separator goes before each item but the first, so empty items still count as neighbours:
// "12", "", "10" joined with ", " gives "12, , 10". An empty span gives an empty string.
std::string join_texts(std::span<const std::string> items, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += items[i];
    }
    return out;
}

std::string_view trim_ascii_whitespace(std::string_view text) noexcept {
    while (!text.empty() && is_ascii_whitespace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_ascii_whitespace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Matches the UTF-8 bytes of the space characters directly instead of decoding them. A position at
// or past the end gives 0, which lets callers loop on the result without a bounds check of their
// own.
size_t unicode_white_space_length(std::string_view text, size_t i) noexcept {
    if (i >= text.size()) {
        return 0;
    }
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    // Bytes 0x09 to 0x0D are tab, line feed, vertical tab, form feed and carriage return.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
        return 1;
    }
    if (c == 0xC2 && i + 1 < text.size() && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) {
        return 2; // U+0085, U+00A0
    }
    // What remains to be matched is three bytes long, so with fewer than three bytes left there is
    // no match, and the reads below stay in range.
    if (i + 2 >= text.size()) {
        return 0;
    }
    const unsigned char b1 = byte(i + 1);
    const unsigned char b2 = byte(i + 2);
    if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) {
        return 3; // U+1680
    }
    if (c == 0xE2 && b1 == 0x80 &&
        ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
        return 3; // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) {
        return 3; // U+205F
    }
    if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) {
        return 3; // U+3000
    }
    return 0;
}

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
    size_t begin = 0;
    // Ends on the first character that is not a space, or at the end of the text, where the length
    // is 0 too.
    while (const size_t length = unicode_white_space_length(text, begin)) {
        begin += length;
    }
    // Scan forwards so that a continuation byte is never mistaken for the start of a space.
    size_t end = begin;
    // `end` moves only past bytes that are not part of a space, so inner spaces are kept once
    // something follows them, while a trailing run leaves `end` behind. For " a b ", `begin` is 1,
    // `end` becomes 2 after "a" and 4 after "b", and the result is the three bytes "a b".
    for (size_t i = begin; i < text.size();) {
        if (const size_t length = unicode_white_space_length(text, i)) {
            i += length;
        } else {
            // Advances a single byte even inside a multi-byte character; its continuation bytes
            // match no space and are stepped over in the same way.
            end = ++i;
        }
    }
    return text.substr(begin, end - begin);
}

namespace {

// The code point of the well-formed UTF-8 sequence at `pos` and its length in bytes; none
// for a malformed sequence.
std::optional<std::pair<char32_t, size_t>> decode_at(std::string_view text, size_t pos) noexcept {
    // `pos` must be below `text.size()`, as the lead byte is read without a check.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(pos);
    if (c < 0x80) {
        return std::pair<char32_t, size_t>{c, 1};
    }
    size_t len = 0;
    char32_t cp = 0;
    // The smallest code point that needs this many bytes; anything below it was written in a
    // longer form than allowed.
    char32_t least = 0;
    // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which belong in
    // one byte.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
        least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
        least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    // Must precede the loop, which reads all the continuation bytes.
    if (pos + len > text.size()) {
        return std::nullopt;
    }
    for (size_t i = 1; i < len; ++i) {
        const unsigned char cc = byte(pos + i);
        if ((cc & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E6 A5 BD goes from 0x6 to 0x1A5 to 0x697D.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms (E0 80 AF gives 0x2F, below 0x800), values past the Unicode range (F4
    // 90 80 80 gives 0x110000) and surrogates (ED A0 80 gives 0xD800).
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::pair<char32_t, size_t>{cp, len};
}

} // namespace

bool is_utf8(std::string_view text) noexcept {
    for (size_t pos = 0; pos < text.size();) {
        const auto decoded = decode_at(text, pos);
        if (!decoded) {
            return false;
        }
        // The length is at least 1, so the loop always advances. Empty text never enters it and
        // counts as valid.
        pos += decoded->second;
    }
    return true;
}

namespace {

// `std::from_chars` skips no blanks, takes no leading plus sign and accepts a minus only for
// signed types. Overflow comes back as an error, not as a wrapped value.
template <typename T> std::optional<T> parse_integer(std::string_view text) noexcept {
    if (text.empty()) {
        return std::nullopt;
    }
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The second test refuses trailing characters, so "3x" fails although 3 was read.
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

template <typename T> std::optional<T> parse_floating(std::string_view text) noexcept {
    if (text.empty()) {
        return std::nullopt;
    }
    // Plain decimal notation only: "inf", "nan" and the like are refused here.
    const size_t first = text.front() == '-' ? 1 : 0;
    // `first` is the index after an optional minus. The size test comes before the read, because
    // for "-" alone `first` equals the size. A lone "." passes here and is refused by the parser,
    // which finds no digits.
    if (first >= text.size() ||
        !((text[first] >= '0' && text[first] <= '9') || text[first] == '.')) {
        return std::nullopt;
    }
    T value{};
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // A value outside the range of `T`, such as "1e999" for a double, arrives here as an error and
    // gives none.
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<int64_t> parse_i64(std::string_view text) noexcept {
    return parse_integer<int64_t>(text);
}
std::optional<uint64_t> parse_u64(std::string_view text) noexcept {
    return parse_integer<uint64_t>(text);
}
std::optional<int32_t> parse_i32(std::string_view text) noexcept {
    return parse_integer<int32_t>(text);
}
std::optional<uint32_t> parse_u32(std::string_view text) noexcept {
    return parse_integer<uint32_t>(text);
}
std::optional<double> parse_f64(std::string_view text) noexcept {
    return parse_floating<double>(text);
}
std::optional<float> parse_f32(std::string_view text) noexcept {
    return parse_floating<float>(text);
}

} // namespace base_core

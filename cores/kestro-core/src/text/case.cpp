/*
 * Maps the case of UTF-8 text and walks such text one code point at a time. Pure ASCII is mapped
 * byte by byte without ICU; other text goes through ICU's full mappings with one shared case map,
 * and its length may change on the way. A single code point can be lowered as well, which keeps
 * just the first one of its mapping.
 */
#include "kestro_core/text/case.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "base_core/check.hpp"

namespace kestro_core::text {

namespace {

// ICU's handle has to go back through ucasemap_close, not through delete.
struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale's case map, made once; ICU's mapping functions only read it.
const UCaseMap* root_case_map() {
    static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UCaseMap, CaseMapCloser> made(ucasemap_open("", 0, &status));
        base_core::check(U_SUCCESS(status) && made != nullptr, "the root case map opens");
        return made;
    }();
    return map.get();
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
// ASCII. Empty text counts as ASCII, so it does not reach ICU.
bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

using Utf8Mapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// The flag and the mapping must agree on the direction, since the ASCII path reads just the flag
// and the ICU path just the function.
std::string map_case(std::string_view text, Utf8Mapping mapping, bool lower) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (lower && c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            } else if (!lower && c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        return out;
    }
    // ICU counts in int32_t. The limit of a quarter leaves room for text that grows to three times
    // its size.
    base_core::check(text.size() < static_cast<std::size_t>(INT32_MAX) / 4,
                     "a text to case-map fits ICU's lengths");
    const auto length = static_cast<int32_t>(text.size());
    // Most mappings keep the length; a few characters grow (up to three times).
    std::string out(text.size() + 8, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = mapping(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                             text.data(), length, &status);
    // On overflow ICU still returns the full length needed, so the second call gets a buffer of
    // exactly that size. The status must be reset first, because ICU functions return at once when
    // it already holds an error.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(needed), '\0');
        status = U_ZERO_ERROR;
        needed = mapping(root_case_map(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                         length, &status);
    }
    base_core::check(U_SUCCESS(status), "ICU maps the case of a text");
    // Cuts off the unused end of the buffer.
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

} // namespace

std::string to_lower(std::string_view text) {
    return map_case(text, ucasemap_utf8ToLower, true);
}

std::string to_upper(std::string_view text) {
    return map_case(text, ucasemap_utf8ToUpper, false);
}

char32_t lower_first_char(char32_t c) {
    if (c < 0x80) {
        return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c;
    }
    // Surrogates and values above U+10FFFF are not valid code points to encode, so they come back
    // unchanged.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return c;
    }
    std::array<UChar, 2> source{};
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source.data(), source_length, static_cast<UChar32>(c));
    // A full lowercase mapping is at most three UTF-16 units.
    std::array<UChar, 8> lowered{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                        source.data(), source_length, "", &status);
    if (U_FAILURE(status) || length <= 0) {
        return c;
    }
    // A mapping can give several code points; the first is returned and the rest are dropped.
    UChar32 first = 0;
    int32_t i = 0;
    U16_NEXT(lowered.data(), i, length, first);
    return static_cast<char32_t>(first);
}

// The caller must keep pos below text.size(), because the macro reads a byte before it looks at
// the length. An ill-formed sequence gives U+FFFD and still moves pos forward, so a loop over the
// text comes to an end.
char32_t next_scalar(std::string_view text, std::size_t& pos) noexcept {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t length = text.size();
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, pos, length, c);
    return static_cast<char32_t>(c);
}

// An ill-formed sequence counts as the U+FFFD it decodes to: the bytes 'a', 0xFF, 'b' give 3.
std::size_t count_scalars(std::string_view text) noexcept {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) {
        next_scalar(text, pos);
    }
    return n;
}

} // namespace kestro_core::text

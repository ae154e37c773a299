#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The UI languages, their tag texts, reading locale tags, and the decimal comma.
namespace kestro_core::i18n {

// A UI language as one byte. `None` (10) means no language: a tag that names no supported
// language, or nothing stored.
enum class Language : uint8_t {
    English = 0,
    ChineseSimplified = 1,
    ChineseTraditional = 2,
    Japanese = 3,
    Korean = 4,
    German = 5,
    French = 6,
    Spanish = 7,
    Portuguese = 8,
    Russian = 9,
    None = 10,
};

constexpr std::size_t LANGUAGE_COUNT = 10;

constexpr std::array<std::string_view, LANGUAGE_COUNT> LANGUAGE_TAGS = {
    "en", "zh-CN", "zh-Hant", "ja", "ko", "de", "fr", "es", "pt", "ru"};

// Each language under its own name, the same in every interface language.
constexpr std::array<std::string_view, LANGUAGE_COUNT> LANGUAGE_NAMES = {
    "English", "简体中文", "繁體中文", "日本語",    "한국어",
    "Deutsch", "Français", "Español",  "Português", "Русский"};

// A byte 0..9.
constexpr bool is_language(Language language) {
    return static_cast<uint8_t>(language) < LANGUAGE_COUNT;
}

// The tag text of a language 0..9 ("en", "zh-CN", ...); empty for any other byte.
constexpr std::string_view language_tag(Language language) {
    return is_language(language) ? LANGUAGE_TAGS[static_cast<uint8_t>(language)]
                                 : std::string_view{};
}

namespace catalog_language {

// Reads a language tag or a system locale name ("de_DE.UTF-8", "zh-Hant-TW", "C") by its
// primary language subtag; `Language::None` when it names no supported language.
Language parse_language_tag(std::string_view tag);

// For German, French, Spanish, Portuguese and Russian: when the whole text is a decimal
// number (an optional leading U+2212 minus aside), its first "." becomes ",". Any other
// text, and every text in the other languages, comes back unchanged.
std::string localize_decimal_point(Language language, std::string text);

} // namespace catalog_language
} // namespace kestro_core::i18n

/*
 * Maps language tags and locale names to the supported languages and adapts the decimal point of
 * formatted numbers. A tag is trimmed, normalised, split into subtags and checked as a whole
 * before its primary subtag picks the language; Chinese needs a further look at the subtags that
 * follow. The number helper changes a text only if all of it is one decimal number.
 */
#include "kestro_core/i18n/catalog_language.hpp"

#include <vector>

#include "base_core/text.hpp"

namespace kestro_core::i18n::catalog_language {

namespace {

constexpr bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_alpha(std::string_view s) {
    for (char c : s) {
        if (!is_ascii_alpha(c)) {
            return false;
        }
    }
    return true;
}

// Expects lowercase subtags with "zh" at index 0. The first subtag after the extended-language
// ones decides alone: "zh-yue-hk" is Traditional, while "zh-hans-tw" is Simplified because "hans"
// comes first.
Language chinese(const std::vector<std::string_view>& subtags) {
    std::size_t i = 1;
    // Extended-language subtags ("cmn", "yue"): up to three of exactly three letters.
    while (i < subtags.size() && i <= 3 && subtags[i].size() == 3 && all_alpha(subtags[i])) {
        ++i;
    }
    if (i >= subtags.size()) {
        return Language::ChineseSimplified;
    }
    const std::string_view next = subtags[i];
    if (next == "hant" || next == "tw" || next == "hk" || next == "mo") {
        return Language::ChineseTraditional;
    }
    if (next == "hans") {
        return Language::ChineseSimplified;
    }
    if (next.size() == 4 && all_alpha(next)) {
        return Language::None; // another script
    }
    return Language::ChineseSimplified;
}

// Decimal number grammar: [+-] digits with at most one point and at least one digit,
// then an optional exponent: [eE] [+-] digits.
bool is_decimal_number(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    bool digits = false;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (is_ascii_digit(s[i])) {
            digits = true;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            // A second point also stops here, so "1.2.3" fails the final test for having reached
            // the end.
            break;
        }
    }
    if (!digits) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        const std::size_t exp_start = i;
        while (i < s.size() && is_ascii_digit(s[i])) {
            ++i;
        }
        // An exponent needs digits: "1e-3" passes, "1e-" doesn't.
        if (i == exp_start) {
            return false;
        }
    }
    return i == s.size();
}

constexpr std::string_view MINUS_SIGN = "\u2212";

} // namespace

Language parse_language_tag(std::string_view tag) {
    std::string_view t = base_core::trim_unicode_white_space(tag);
    // Drops the encoding and modifier of a locale name: "pt_BR.UTF-8" becomes "pt_BR", and
    // "C.UTF-8" becomes "C", which counts as English.
    const std::size_t cut = t.find_first_of("@.");
    if (cut != std::string_view::npos) {
        t = t.substr(0, cut);
    }
    t = base_core::trim_unicode_white_space(t);
    if (base_core::equals_ignoring_ascii_case(t, "c") ||
        base_core::equals_ignoring_ascii_case(t, "posix")) {
        return Language::English;
    }
    std::string norm = base_core::ascii_lowercase(t);
    for (char& c : norm) {
        if (c == '_') {
            c = '-';
        }
    }
    // The subtags are views into norm, so it must not change from here on.
    std::vector<std::string_view> subtags;
    std::string_view rest = norm;
    while (true) {
        const std::size_t dash = rest.find('-');
        subtags.push_back(rest.substr(0, dash));
        if (dash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dash + 1);
    }
    for (std::string_view s : subtags) {
        // An empty tag gives one empty subtag and "en-" ends in one, so both yield None. Later
        // subtags are checked even where the language doesn't depend on them.
        if (s.empty() || s.size() > 8) {
            return Language::None;
        }
        for (char c : s) {
            if (!is_ascii_alpha(c) && !is_ascii_digit(c)) {
                return Language::None;
            }
        }
    }
    const std::string_view primary = subtags[0];
    if (primary.size() != 2) {
        return Language::None;
    }
    struct Entry {
        std::string_view code;
        Language language;
    };
    constexpr Entry PRIMARY[] = {
        {"en", Language::English},    {"ja", Language::Japanese}, {"ko", Language::Korean},
        {"de", Language::German},     {"fr", Language::French},   {"es", Language::Spanish},
        {"pt", Language::Portuguese}, {"ru", Language::Russian},
    };
    for (const Entry& e : PRIMARY) {
        if (primary == e.code) {
            return e.language;
        }
    }
    if (primary == "zh") {
        return chinese(subtags);
    }
    return Language::None;
}

std::string localize_decimal_point(Language language, std::string text) {
    const auto byte = static_cast<uint8_t>(language);
    // Depends on the order of the enumerators: languages with a value below German keep the point,
    // so reordering them changes which ones get a comma.
    if (byte < static_cast<uint8_t>(Language::German) || !is_language(language)) {
        return text;
    }
    const std::size_t point = text.find('.');
    if (point == std::string::npos) {
        return text;
    }
    std::string_view number = text;
    // The number grammar knows only the ASCII signs, so a leading U+2212 is removed from the view
    // first; the text itself keeps it.
    if (number.starts_with(MINUS_SIGN)) {
        number.remove_prefix(MINUS_SIGN.size());
    }
    if (!is_decimal_number(number)) {
        return text;
    }
    // The index was found in the full text, so the removed sign doesn't shift it. "3.5" becomes
    // "3,5", while "3.5 s" was returned unchanged above.
    text[point] = ',';
    return text;
}

} // namespace kestro_core::i18n::catalog_language

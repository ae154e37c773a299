/*
 * Looks up interface texts by key and fills in their placeholders. A lookup tries the active
 * language's translation first, then the English entries, and finally falls back to the key
 * itself, so there is some text to show even for an unknown key. Plural texts first choose a key
 * from the count by the language's own rule, then take the same path.
 */
#include "kestro_core/i18n/catalog.hpp"

#include <array>
#include <charconv>

namespace kestro_core::i18n {

namespace {

const CatalogTranslation* translation_of(std::span<const CatalogTranslation> translations,
                                         Language language) {
    for (const CatalogTranslation& t : translations) {
        if (t.language == language) {
            return &t;
        }
    }
    return nullptr;
}

bool translated(Language language) {
    return is_language(language) && language != Language::English;
}

} // namespace

// The first entry with the key decides. If it has no text the result is empty, just as for an
// unknown key, so callers fall back the same way.
std::optional<std::string_view> find_text(std::span<const CatalogEntry> entries,
                                          std::string_view key) {
    for (const CatalogEntry& e : entries) {
        if (e.key == key) {
            return e.text;
        }
    }
    return std::nullopt;
}

PluralForm plural_form(Language language, uint64_t count) {
    switch (language) {
    case Language::French:
    case Language::Portuguese:
        // Zero is caught here, so the modulus below doesn't take it for a multiple of a million: 0
        // is One, 1000000 is Many.
        if (count <= 1) {
            return PluralForm::One;
        }
        return count % 1000000 == 0 ? PluralForm::Many : PluralForm::Other;
    case Language::Spanish:
        if (count == 1) {
            return PluralForm::One;
        }
        // Zero is not One here and 0 % 1000000 is 0, so the count > 0 test is what makes it Other.
        return count > 0 && count % 1000000 == 0 ? PluralForm::Many : PluralForm::Other;
    case Language::Russian: {
        const uint64_t m10 = count % 10;
        const uint64_t m100 = count % 100;
        // The last two digits exclude the teens: 21 is One but 11 is Many, 22 is Few but 112 is
        // Many.
        if (m10 == 1 && m100 != 11) {
            return PluralForm::One;
        }
        if (m10 >= 2 && m10 <= 4 && !(m100 >= 12 && m100 <= 14)) {
            return PluralForm::Few;
        }
        return PluralForm::Many;
    }
    case Language::ChineseSimplified:
    case Language::ChineseTraditional:
    case Language::Japanese:
    case Language::Korean:
        return PluralForm::Other;
    default: // English, German, and any other byte
        return count == 1 ? PluralForm::One : PluralForm::Other;
    }
}

// The result may be a view of the key passed in, so the key's characters must outlive it.
std::string_view Catalog::text(std::string_view key) const {
    if (translated(active)) {
        if (const CatalogTranslation* t = translation_of(translations, active)) {
            if (const auto found = find_text(t->entries, key)) {
                return *found;
            }
        }
    }
    for (const CatalogEntry& e : entries) {
        if (e.key == key) {
            return e.text.value_or(key);
        }
    }
    return key;
}

std::string Catalog::format(std::string_view key, std::span<const FormatArgument> args) const {
    return catalog_format::render(text(key), args);
}

std::string Catalog::plural(const PluralKeys& keys, uint64_t count,
                            std::span<const FormatArgument> args) const {
    // English has its own choice of key, used only for the fallback: with French active, 0 looks
    // up the One key in the translation but the other key in English.
    const std::string_view english = count == 1 && keys.one ? *keys.one : keys.other;
    std::optional<std::string_view> templ;
    if (translated(active)) {
        std::optional<std::string_view> form;
        switch (plural_form(active, count)) {
        case PluralForm::One:
            form = keys.one;
            break;
        case PluralForm::Few:
            form = keys.few;
            break;
        case PluralForm::Many:
            form = keys.many;
            break;
        case PluralForm::Other:
            break;
        }
        // A form without a key of its own uses the general one.
        const std::string_view key = form.value_or(keys.other);
        if (const CatalogTranslation* t = translation_of(translations, active)) {
            templ = find_text(t->entries, key);
        }
    }
    if (!templ) {
        templ = english;
        for (const CatalogEntry& e : entries) {
            if (e.key == english) {
                templ = e.text.value_or(english);
                break;
            }
        }
    }
    // The largest 64-bit count has 20 digits, so the conversion always fits.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), count).ptr;
    const FormatArgument counted[] = {
        {"count", std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()))}};
    // The count goes in the first list, so it wins over a caller's argument that is also named
    // "count".
    return catalog_format::render(*templ, counted, args);
}

std::string Catalog::plural_with(std::string_view one_key, std::string_view other_key,
                                 uint64_t count, std::span<const FormatArgument> args) const {
    return plural(PluralKeys{other_key, one_key, std::nullopt, std::nullopt}, count, args);
}

} // namespace kestro_core::i18n

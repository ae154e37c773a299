#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestro_core/i18n/catalog_format.hpp"
#include "kestro_core/i18n/catalog_language.hpp"

// Translation catalogs: views over static tables of texts by dotted key, one English
// table (which fixes the keys) and one per translation. A lookup falls back from the
// active language to English to the key itself.
namespace kestro_core::i18n {

struct CatalogEntry {
    std::string_view key;
    // An entry without text counts as missing in a translation, and gives the key in the
    // English table.
    std::optional<std::string_view> text;
};

struct CatalogTranslation {
    std::span<const CatalogEntry> entries;
    Language language = Language::None;
};

// The keys of one plural text.
struct PluralKeys {
    std::string_view other;
    std::optional<std::string_view> one;
    std::optional<std::string_view> few;
    std::optional<std::string_view> many;
};

enum class PluralForm : uint8_t { One = 0, Few = 1, Many = 2, Other = 3 };

// The plural form a language uses for a count (English's rule for any byte above 9).
PluralForm plural_form(Language language, uint64_t count);

// A view built per use, never stored.
struct Catalog {
    std::span<const CatalogEntry> entries;
    std::span<const CatalogTranslation> translations;
    // English when none is active; any byte above 9 reads as English.
    Language active = Language::English;

    // The key's text in the active language, else in English, else the key itself.
    // Borrowed from the static tables (or the key); allocates nothing.
    std::string_view text(std::string_view key) const;
    // The same text with its placeholders filled from `args`.
    std::string format(std::string_view key, std::span<const FormatArgument> args) const;
    // The plural form of the active language's rule (a form without a key falls back to
    // `other`); without that text in the active language, the English rule's key in English.
    // Rendered with ("count", the count in decimal digits) first, then `args`.
    std::string plural(const PluralKeys& keys, uint64_t count,
                       std::span<const FormatArgument> args) const;
    // `plural` with only the `.one` and `.other` forms.
    std::string plural_with(std::string_view one_key, std::string_view other_key, uint64_t count,
                            std::span<const FormatArgument> args) const;
};

// The text of `key` among `entries` (none when the key is missing or has no text).
std::optional<std::string_view> find_text(std::span<const CatalogEntry> entries,
                                          std::string_view key);

} // namespace kestro_core::i18n

/*
 * Collects the non-ASCII characters that the catalogs' texts use, English and translated, as an
 * ascending list without duplicates.
 */
#include "kestro_core/i18n/catalog_characters.hpp"

#include <array>

namespace kestro_core::i18n {

std::vector<char16_t> catalog_characters(const CatalogTables& tables) {
    // One flag per 16-bit code point: marking removes duplicates, and reading the flags in order
    // sorts the result.
    std::array<bool, 0x10000> marked{};
    const auto mark = [&marked](std::span<const CatalogEntry> entries) {
        for (const CatalogEntry& e : entries) {
            if (!e.text) {
                continue;
            }
            // There is no increment here because decode moves pos past the character it reads.
            for (std::size_t pos = 0; pos < e.text->size();) {
                const char32_t c = catalog_characters_detail::decode(*e.text, pos);
                if (c >= 0x80 && c <= 0xFFFF) {
                    marked[c] = true;
                }
            }
        }
    };
    mark(tables.english);
    for (const CatalogTranslation& t : tables.translations) {
        mark(t.entries);
    }
    std::vector<char16_t> out;
    for (std::size_t c = 0; c < marked.size(); ++c) {
        if (marked[c]) {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

} // namespace kestro_core::i18n

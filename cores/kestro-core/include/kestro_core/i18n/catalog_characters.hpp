#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "kestro_core/i18n/catalog.hpp"

// The characters of a catalog's tables, so the fonts can bake every glyph the texts need.
namespace kestro_core::i18n {

// A catalog's static tables: the English entries and the translations.
struct CatalogTables {
    std::span<const CatalogEntry> english;
    std::span<const CatalogTranslation> translations;
};

namespace catalog_characters_detail {

constexpr char32_t decode(std::string_view s, std::size_t& pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t i = 1; i < len && pos + i < s.size(); ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    }
    pos += len;
    return cp;
}

} // namespace catalog_characters_detail

// Every character (U+0080 and above, within 16 bits) of the tables, sorted and distinct.
// The catalogs collect them once, when first asked (in the compiler, the collection took longer
// than compiling the tables themselves).
std::vector<char16_t> catalog_characters(const CatalogTables& tables);

} // namespace kestro_core::i18n

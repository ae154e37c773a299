#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "kestro_core/i18n/catalog.hpp"

// The characters of a catalog's tables, collected when the program is built, so the fonts can
// bake every glyph the texts need.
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

// Which characters U+0080..U+FFFF the tables use.
struct Seen {
    std::array<bool, 0x10000> marked{};
    constexpr explicit Seen(const CatalogTables& tables) {
        const auto texts = [this](std::span<const CatalogEntry> entries) {
            for (const CatalogEntry& e : entries) {
                if (!e.text) {
                    continue;
                }
                for (std::size_t pos = 0; pos < e.text->size();) {
                    const char32_t c = decode(*e.text, pos);
                    if (c >= 0x80 && c <= 0xFFFF) {
                        marked[c] = true;
                    }
                }
            }
        };
        texts(tables.english);
        for (const CatalogTranslation& t : tables.translations) {
            texts(t.entries);
        }
    }
};

template <auto Tables> consteval std::size_t character_count() {
    const Seen seen(Tables());
    std::size_t n = 0;
    for (bool b : seen.marked) {
        n += b ? 1 : 0;
    }
    return n;
}

} // namespace catalog_characters_detail

// Every character (U+0080 and above, within 16 bits) of the tables `Tables()` returns (a
// captureless callable giving `CatalogTables` over static arrays), sorted and distinct.
template <auto Tables>
consteval std::array<char16_t, catalog_characters_detail::character_count<Tables>()>
catalog_characters() {
    const catalog_characters_detail::Seen seen(Tables());
    std::array<char16_t, catalog_characters_detail::character_count<Tables>()> out{};
    std::size_t n = 0;
    for (std::size_t c = 0; c < seen.marked.size(); ++c) {
        if (seen.marked[c]) {
            out[n++] = static_cast<char16_t>(c);
        }
    }
    return out;
}

} // namespace kestro_core::i18n

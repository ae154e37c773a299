#pragma once

#include <span>
#include <string_view>

#include "kestro_core/i18n/catalog.hpp"

namespace kestro_core::toolkit {
class Context;
}

// The kit's own catalog: the texts of its controls, an English table of 121 keys and nine
// translation tables in `Language` order 1 to 9.
namespace kestro_core::i18n {

std::span<const CatalogEntry> kit_english_entries();
std::span<const CatalogTranslation> kit_translations();

// The kit catalog with the context's active language.
Catalog kit_catalog(const toolkit::Context& ctx);

// The kit's text for a key in the context's active language, else English, else the key.
std::string_view kit_text(const toolkit::Context& ctx, std::string_view key);

// The same for an explicit language (1..9 look in that translation first; English and any
// other byte go straight to the English table).
std::string_view kit_text_in(Language language, std::string_view key);

// Every character (U+0080 and above, within 16 bits) of every kit table, sorted and
// distinct, collected when the program is built.
std::span<const char16_t> kit_catalog_characters();

} // namespace kestro_core::i18n

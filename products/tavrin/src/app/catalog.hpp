#pragma once

#include "kestro_core/i18n/catalog.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace kestro_core::toolkit {
class Context;
}

// The application's own catalog: the texts of its windows, an English table that fixes the
// keys and nine translations beside it.
namespace tavrin::app {

std::span<const kestro_core::i18n::CatalogEntry> app_english_entries();
// The nine translations, in `Language` order 1 to 9.
std::span<const kestro_core::i18n::CatalogTranslation> app_translations();

// Every character (U+0080 and above, within 16 bits) of the application's tables, sorted and
// distinct, collected when the program is built: the fonts bake them beside the kit's.
std::span<const char16_t> app_catalog_characters();

// The application catalog with the context's active language.
kestro_core::i18n::Catalog app_catalog(const kestro_core::toolkit::Context& ctx);

// The catalog key of a session voice's label (0 piano .. 5 synth); none above 5.
std::string_view voice_label_key(uint64_t voice);

} // namespace tavrin::app

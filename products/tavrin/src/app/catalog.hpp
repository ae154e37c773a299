#pragma once

#include "kestro_core/i18n/catalog.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace kestro_core::toolkit {
class Context;
}

// The application's own catalog: the texts of its windows, an English table that fixes the
// keys (translations come with their own tables).
namespace tavrin::app {

std::span<const kestro_core::i18n::CatalogEntry> app_english_entries();

// The application catalog with the context's active language.
kestro_core::i18n::Catalog app_catalog(const kestro_core::toolkit::Context& ctx);

// The catalog key of a session voice's label (0 piano .. 5 synth); none above 5.
std::string_view voice_label_key(uint64_t voice);

} // namespace tavrin::app

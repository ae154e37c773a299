#pragma once

#include "kestro_core/i18n/catalog.hpp"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// Small helpers the workspace's text builders share: filling a catalog text with named
// values, whether the catalog speaks English, and joining lists the language's way.
namespace tavrin::workspace::catalog_text {

using kestro_core::i18n::Catalog;
using kestro_core::i18n::FormatArgument;

// The key's text in the catalog's language, as an owned text.
std::string text(const Catalog& catalog, std::string_view key);

// The key's text in the catalog's language with its placeholders filled.
std::string fill(const Catalog& catalog, std::string_view key,
                 std::initializer_list<FormatArgument> args);

// The plural text of the `.one` / `.other` pair for a count.
std::string plural(const Catalog& catalog, std::string_view one_key, std::string_view other_key,
                   uint64_t count);

// True when the active language is English (also when no language is active).
bool speaks_english(const Catalog& catalog);

// The items joined with "、" in Chinese and Japanese, ", " in every other language.
std::string join_list(const Catalog& catalog, std::span<const std::string> items);

} // namespace tavrin::workspace::catalog_text

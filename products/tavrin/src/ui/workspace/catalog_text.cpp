/*
 * Thin wrappers over the catalog that return owned strings, plus two rules that depend on its
 * active language.
 */
#include "ui/workspace/catalog_text.hpp"

#include "base_core/text.hpp"

namespace tavrin::workspace::catalog_text {

using kestro_core::i18n::Language;

std::string text(const Catalog& catalog, std::string_view key) {
    return std::string(catalog.text(key));
}

std::string fill(const Catalog& catalog, std::string_view key,
                 std::initializer_list<FormatArgument> args) {
    // The span only borrows the caller's argument list, which lives until the call ends.
    return catalog.format(key, std::span<const FormatArgument>(args.begin(), args.size()));
}

std::string plural(const Catalog& catalog, std::string_view one_key, std::string_view other_key,
                   uint64_t count) {
    return catalog.plural_with(one_key, other_key, count, {});
}

bool speaks_english(const Catalog& catalog) {
    // A value that `is_language` rejects counts as no active language, hence as English.
    return catalog.active == Language::English || !kestro_core::i18n::is_language(catalog.active);
}

std::string join_list(const Catalog& catalog, std::span<const std::string> items) {
    // Both Chinese scripts and Japanese use the ideographic comma, which takes no space after it.
    const bool ideographic = catalog.active == Language::ChineseSimplified ||
                             catalog.active == Language::ChineseTraditional ||
                             catalog.active == Language::Japanese;
    return base_core::join_texts(items, ideographic ? "\u3001" : ", ");
}

} // namespace tavrin::workspace::catalog_text

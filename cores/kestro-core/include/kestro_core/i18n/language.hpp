#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestro_core/i18n/catalog_language.hpp"
#include "kestro_core/toolkit/id.hpp"

namespace kestro_core::toolkit {
class Context;
}

// The window's UI language: the active language (a temporary value of the context's
// memory) and the user's persisted selection (its tag text, saved with the window's state
// between runs).
namespace kestro_core::i18n {

// Where the two values live in the context's memory.
toolkit::Id active_language_id();    // "kestro.language.active"
toolkit::Id language_selection_id(); // "kestro.language.selection"

// Reads one environment variable; none when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
EnvironmentReader process_environment();

// The user's preferred UI languages, most preferred first, as the desktop's locale
// settings give them: LANGUAGE split at ":", then LC_ALL, LC_MESSAGES and LANG (gettext's
// order). Empty values and values that are not UTF-8 are passed over.
std::vector<std::string> os_preferred_languages(const EnvironmentReader& environment);

// The active language stored in the context, or `Language::None` when none is (or a
// value of another type sits under its Id).
Language stored_language(const toolkit::Context& ctx);

// Stores a language 0..9: its tag text as the persisted selection and the byte as the
// active language. Any other byte is a broken invariant.
void store_language(toolkit::Context& ctx, Language language);

// The persisted selection's text, if there is one.
std::optional<std::string> saved_selection(const toolkit::Context& ctx);

// At start-up, before the first frame: the saved selection when it names a language, else
// the first preferred language of the desktop that does, else English, stored as the
// active language only (the selection is not written).
void init_active_language(toolkit::Context& ctx,
                          const EnvironmentReader& environment = process_environment());

// The user's choice (0..9): stored as selection and active language; a repaint follows.
void set_active_language(toolkit::Context& ctx, Language language);

// The active language for lookups: none, and any byte above 9, read as English.
Language active_language(const toolkit::Context& ctx);

} // namespace kestro_core::i18n

/*
 * Decides which interface language is in force and remembers the user's choice. At startup
 * init_active_language takes the saved tag, else the first usable environment setting, else
 * English, and puts the result in temporary memory, where active_language reads it. A later change
 * goes through set_active_language, which updates both the temporary value and the persisted tag
 * and then asks for a repaint.
 */
#include "kestro_core/i18n/language.hpp"

#include <cstdlib>

#include "base_core/check.hpp"
#include "base_core/text.hpp"
#include "kestro_core/toolkit/context.hpp"

namespace kestro_core::i18n {

toolkit::Id active_language_id() {
    static const toolkit::Id id = toolkit::Id::root("kestro.language.active");
    return id;
}

toolkit::Id language_selection_id() {
    static const toolkit::Id id = toolkit::Id::root("kestro.language.selection");
    return id;
}

EnvironmentReader process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) {
            return std::nullopt;
        }
        // Copied because a later getenv call may overwrite the returned buffer.
        return std::string(value);
    };
}

std::vector<std::string> os_preferred_languages(const EnvironmentReader& environment) {
    std::vector<std::string> out;
    // Drops empty pieces, so "de::fr" yields just de and fr.
    const auto add = [&](std::string_view value) {
        if (!value.empty() && base_core::is_utf8(value)) {
            out.emplace_back(value);
        }
    };
    // LANGUAGE holds a colon-separated list in order of preference, so its entries go ahead of the
    // single-valued variables.
    if (const auto language = environment("LANGUAGE")) {
        std::string_view rest = *language;
        while (true) {
            const std::size_t colon = rest.find(':');
            add(rest.substr(0, colon));
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const auto value = environment(name)) {
            add(*value);
        }
    }
    return out;
}

Language stored_language(const toolkit::Context& ctx) {
    const Language* stored = ctx.memory().get_temp_ptr<Language>(active_language_id());
    return stored != nullptr ? *stored : Language::None;
}

void store_language(toolkit::Context& ctx, Language language) {
    base_core::check(is_language(language), "a language to store");
    // Both writes belong together: the tag is what the next start reads, the temporary value what
    // the current session reads.
    ctx.memory().set_persisted_text(language_selection_id(), std::string(language_tag(language)));
    ctx.memory().insert_temp(active_language_id(), language);
}

std::optional<std::string> saved_selection(const toolkit::Context& ctx) {
    return ctx.memory().persisted_text(language_selection_id());
}

void init_active_language(toolkit::Context& ctx, const EnvironmentReader& environment) {
    Language chosen = Language::None;
    if (const auto saved = saved_selection(ctx)) {
        chosen = catalog_language::parse_language_tag(*saved);
    }
    if (chosen == Language::None) {
        // The order of the list decides: the first tag that parses wins.
        for (const std::string& tag : os_preferred_languages(environment)) {
            chosen = catalog_language::parse_language_tag(tag);
            if (chosen != Language::None) {
                break;
            }
        }
    }
    if (chosen == Language::None) {
        chosen = Language::English;
    }
    // Just the temporary value is set, so a language taken from the environment is not saved as
    // the user's choice.
    ctx.memory().insert_temp(active_language_id(), chosen);
}

void set_active_language(toolkit::Context& ctx, Language language) {
    store_language(ctx, language);
    ctx.request_repaint();
}

Language active_language(const toolkit::Context& ctx) {
    const Language stored = stored_language(ctx);
    // Covers reads made before initialisation, when nothing is stored yet.
    return is_language(stored) ? stored : Language::English;
}

} // namespace kestro_core::i18n

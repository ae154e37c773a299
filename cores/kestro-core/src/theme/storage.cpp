/*
 * Keeps an installed theme in the context's temporary memory and finds scoped themes in a Ui's
 * tags. Theme and style are stored as one record, so a reader can compare the style written then
 * with the one in force now.
 */
#include "kestro_core/theme/storage.hpp"

#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::theme {

toolkit::Id theme_id() {
    static const toolkit::Id id = toolkit::Id::root("kestro-theme");
    return id;
}

std::optional<InstalledTheme> stored(const toolkit::Context& ctx) {
    return stored_with_id(ctx, theme_id());
}

std::optional<InstalledTheme> stored_with_id(const toolkit::Context& ctx, toolkit::Id id) {
    return ctx.memory().get_temp<InstalledTheme>(id);
}

void store_installed(toolkit::Context& ctx, toolkit::Id id, const Theme& theme,
                     std::shared_ptr<const KitStyle> style) {
    ctx.memory().insert_temp(id, InstalledTheme{std::move(style), theme});
}

const ScopedTheme* scoped_theme(std::span<const toolkit::UiTag> tags) {
    // Searched from the back, so the tag added last wins. If that one has the wrong type or no
    // value, older ones are not tried.
    for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
        if (it->name != SCOPED_THEME_TAG) {
            continue;
        }
        if (it->type != typeid(ScopedTheme) || !it->value) {
            return nullptr;
        }
        return static_cast<const ScopedTheme*>(it->value.get());
    }
    return nullptr;
}

} // namespace kestro_core::theme

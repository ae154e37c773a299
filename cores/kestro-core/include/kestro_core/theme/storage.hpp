#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "kestro_core/theme/style_set.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/id.hpp"

namespace kestro_core::toolkit {
class Context;
struct UiTag;
} // namespace kestro_core::toolkit

// Where installed and scoped themes are kept.
namespace kestro_core::theme {

// The context's theme: the style it was written into (shared) and the theme.
struct InstalledTheme {
    std::shared_ptr<const KitStyle> style;
    Theme theme;
};

// The theme a scope of the window overrides, carried by the scope's tag
// "kestro-scoped-theme". A type of its own, distinct from `InstalledTheme`.
struct ScopedTheme {
    std::shared_ptr<const KitStyle> style;
    Theme theme;
};

constexpr std::string_view SCOPED_THEME_TAG = "kestro-scoped-theme";

// The Id made from "kestro-theme".
toolkit::Id theme_id();

// The installed theme kept under "kestro-theme" (a copy sharing the style); none when
// nothing, or a value of another type, is stored there.
std::optional<InstalledTheme> stored(const toolkit::Context& ctx);
std::optional<InstalledTheme> stored_with_id(const toolkit::Context& ctx, toolkit::Id id);

// Keeps {style, theme} under `id`, replacing what was there.
void store_installed(toolkit::Context& ctx, toolkit::Id id, const Theme& theme,
                     std::shared_ptr<const KitStyle> style);

// The scoped theme among one scope's own tags: the latest tag named "kestro-scoped-theme",
// when it carries a `ScopedTheme`; none otherwise.
const ScopedTheme* scoped_theme(std::span<const toolkit::UiTag> tags);

} // namespace kestro_core::theme

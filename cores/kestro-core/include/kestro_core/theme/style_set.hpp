#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "kestro_core/toolkit/style.hpp"

namespace kestro_core::toolkit {
class Context;
}

// The kit's two styles, dark and light, and which of them is in force. The toolkit has
// one style at a time; the kit keeps the pair and the preference, and gives the toolkit
// the style in force.
namespace kestro_core::theme {

enum class ThemePreference : uint8_t { Dark = 0, Light = 1, System = 2 };
enum class ThemeMode : uint8_t { Dark = 0, Light = 1 };

// Settings of the toolkit's style that no theme writes. Installing a theme copies them
// from the style in force into both styles, so that switching modes keeps them.
struct KeptSettings {
    float tooltip_delay = 0.5f;
    float scroll_line_height = 40.0f;
    float tooltip_width = 500.0f;
    bool operator==(const KeptSettings&) const = default;
};

// One of the two styles. Shared read-only (`std::shared_ptr<const KitStyle>`): a change
// copies a style that another holder still shares.
struct KitStyle {
    bool dark = true;
    KeptSettings kept;
    // Per text style its font family and size.
    std::map<toolkit::TextStyle, toolkit::FontId> text_styles =
        toolkit::Style::default_text_styles();
    // A font for all text of the style, when set.
    std::optional<toolkit::FontId> override_font;
    bool operator==(const KitStyle&) const = default;

    // The toolkit's stock style of a mode.
    static KitStyle stock(ThemeMode mode);
};

struct StyleSet {
    std::shared_ptr<const KitStyle> dark_style;
    std::shared_ptr<const KitStyle> light_style;
    ThemePreference preference = ThemePreference::System;
    // The desktop's mode once it was reported (SDL2 does not report it on Linux).
    std::optional<ThemeMode> system_mode;
    // The mode of `System` until the desktop reports one.
    ThemeMode fallback = ThemeMode::Dark;

    ThemeMode mode() const;
    const std::shared_ptr<const KitStyle>& style(ThemeMode mode) const;
    std::shared_ptr<const KitStyle>& style(ThemeMode mode);
    const std::shared_ptr<const KitStyle>& style_in_force() const { return style(mode()); }
};

// The context's style set, made from the stock styles on first use.
StyleSet& style_set(toolkit::Context& ctx);

// The style in force (the very shared object: its identity tells whether it was replaced).
std::shared_ptr<const KitStyle> current_style(toolkit::Context& ctx);

// Makes a style exclusively owned (copying it when it is shared) and returns it for change.
KitStyle& make_exclusive(std::shared_ptr<const KitStyle>& style);

// Replaces the style of the mode in force and gives it to the toolkit.
void set_current_style(toolkit::Context& ctx, std::shared_ptr<const KitStyle> style);

// Writes `kept` into both styles where they differ (copying a shared style first), then sets
// the preference to light or dark.
void set_mode(toolkit::Context& ctx, const KeptSettings& kept, bool light);

// Gives the toolkit the style in force (after a change of the set).
void sync_toolkit_style(toolkit::Context& ctx);

// The toolkit style that a kit style stands for.
toolkit::Style to_toolkit_style(const KitStyle& style);

} // namespace kestro_core::theme

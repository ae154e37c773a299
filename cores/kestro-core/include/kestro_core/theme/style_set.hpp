#pragma once

#include <array>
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

// A drop shadow: offset and sizes in whole points, and its colour.
struct Shadow {
    int8_t offset_x = 0;
    int8_t offset_y = 0;
    uint8_t blur = 0;
    uint8_t spread = 0;
    toolkit::Color32 color;
    bool operator==(const Shadow&) const = default;
};

// Visual settings of the kit beyond the toolkit's own `Visuals`.
struct KitVisuals {
    toolkit::Color32 hyperlink_color = toolkit::Color32::from_rgb(90, 170, 255);
    // The text editor's background; none uses the extreme background colour.
    std::optional<toolkit::Color32> text_edit_bg;
    Shadow window_shadow;
    Shadow popup_shadow;
    float text_cursor_width = 2.0f;
    // The two strokes beside the text cursor.
    toolkit::Stroke cursor_highlight;
    toolkit::Stroke cursor_highlight_weak;
    bool slider_trailing_fill = false;
    bool operator==(const KitVisuals&) const = default;
};

// Spacing of the kit beyond the toolkit's own `Spacing`.
struct KitSpacing {
    float icon_width = 14.0f;
    float icon_width_inner = 8.0f;
    float icon_spacing = 4.0f;
    float menu_margin = 6.0f;
    bool operator==(const KitSpacing&) const = default;
};

struct ScrollStyle {
    bool floating = false;
    float bar_width = 8.0f;
    float handle_min_length = 12.0f;
    float bar_inner_margin = 4.0f;
    float bar_outer_margin = 0.0f;
    float floating_width = 2.0f;
    float floating_allocated_width = 0.0f;
    // Bar opacities: dormant, active and interacting, for the background and the handle.
    std::array<float, 6> opacities{0.0f, 0.4f, 0.7f, 0.0f, 0.6f, 1.0f};
    bool operator==(const ScrollStyle&) const = default;
};

// How scrolling to a target animates: points per second within a duration range.
struct ScrollAnimation {
    float points_per_second = 1000.0f;
    float min_duration = 0.1f;
    float max_duration = 0.3f;
    bool operator==(const ScrollAnimation&) const = default;
};

// One of the two styles. Shared read-only (`std::shared_ptr<const KitStyle>`): a change
// copies a style that another holder still shares.
struct KitStyle {
    // The style's mode; it decides the toolkit's dark-mode flag.
    bool dark = true;
    KeptSettings kept;
    // Per text style its font family and size.
    std::map<toolkit::TextStyle, toolkit::FontId> text_styles =
        toolkit::Style::default_text_styles();
    // A font for all text of the style, when set.
    std::optional<toolkit::FontId> override_font;
    toolkit::Visuals visuals = toolkit::Visuals::dark();
    KitVisuals kit_visuals;
    toolkit::Spacing spacing;
    KitSpacing kit_spacing;
    ScrollStyle scroll;
    // Seconds the toolkit's own animations take; 0 makes them jump.
    float animation_time = 1.0f / 12.0f;
    ScrollAnimation scroll_animation;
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
    // The style last given to the toolkit (not kept alive by this reference).
    std::weak_ptr<const KitStyle> mapped;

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

// Gives the toolkit the style in force. Changes through this module do it at once; a
// plugin that the set registers does it at the start of each pass for any other change
// of the set (the desktop's mode, the preference).
void sync_toolkit_style(toolkit::Context& ctx);

// The toolkit style that a kit style stands for.
toolkit::Style to_toolkit_style(const KitStyle& style);

} // namespace kestro_core::theme

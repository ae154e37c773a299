#pragma once

#include <map>
#include <optional>

#include "kestro_core/toolkit/shapes.hpp"
#include "kestro_core/toolkit/text.hpp"

// The toolkit's style: spacing, colours and text styles. The kit writes its theme into it;
// the adapter's own pieces (labels, the text editor, scroll bars, hover text, disabled
// scopes) draw with it.
namespace kestro_core::toolkit {

// The look of an interactive element in one state.
struct WidgetVisuals {
    Color32 bg_fill;
    Color32 weak_bg_fill;
    Stroke bg_stroke;
    Stroke fg_stroke;
    CornerRadius rounding = CornerRadius::same(2);
    float expansion = 0.0f;
    bool operator==(const WidgetVisuals&) const = default;
};

struct Visuals {
    bool dark_mode = true;
    std::optional<Color32> override_text_color;
    Color32 text_color;
    Color32 weak_text_color;
    Color32 panel_fill;
    Color32 window_fill;
    Color32 extreme_bg_color; // the background of text fields
    Color32 faint_bg_color;
    Color32 selection_bg;
    Stroke selection_stroke;
    Color32 warn_fg_color;
    Color32 error_fg_color;
    WidgetVisuals noninteractive;
    WidgetVisuals inactive;
    WidgetVisuals hovered;
    WidgetVisuals active;
    WidgetVisuals open;
    CornerRadius window_rounding = CornerRadius::same(6);
    CornerRadius menu_rounding = CornerRadius::same(6);
    Stroke window_stroke;
    // Disabled scopes paint their shapes tinted towards this colour.
    Color32 fade_color;
    Color32 text_cursor_color;
    bool operator==(const Visuals&) const = default;

    static Visuals dark();
    static Visuals light();
    // The colour text is drawn in: the override when set, else `text_color`.
    Color32 strong_text() const { return override_text_color.value_or(text_color); }
};

struct Spacing {
    Vec2 item_spacing{8.0f, 3.0f};
    Vec2 button_padding{4.0f, 1.0f};
    // The default size of an interactive element; its height is the height of a row.
    Vec2 interact_size{40.0f, 18.0f};
    Vec2 window_margin{6.0f, 6.0f};
    float scroll_bar_width = 8.0f;
    float scroll_bar_inner_margin = 4.0f;
    float tooltip_width = 500.0f;
    bool operator==(const Spacing&) const = default;
};

enum class TextStyle : uint8_t { Small = 0, Body = 1, Monospace = 2, Button = 3, Heading = 4 };

struct Style {
    Spacing spacing;
    Visuals visuals = Visuals::dark();
    std::map<TextStyle, FontId> text_styles = default_text_styles();
    // A font for all text of the style, when set (it wins over the text styles).
    std::optional<FontId> override_font;
    // Seconds an animation of the toolkit's own takes; 0 makes scrolling jump.
    float animation_time = 1.0f / 12.0f;
    // How long the pointer rests on a widget before its hover text shows.
    float tooltip_delay = 0.5f;
    // Points scrolled per wheel line.
    float scroll_line_height = 40.0f;
    bool operator==(const Style&) const = default;

    // The override font when set, else the text style's font (14-point proportional for a
    // text style the table lacks).
    FontId font(TextStyle style) const;
    static std::map<TextStyle, FontId> default_text_styles();
};

} // namespace kestro_core::toolkit

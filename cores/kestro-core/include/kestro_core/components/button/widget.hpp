#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/color.hpp"
#include "kestro_core/toolkit/input.hpp"
#include "kestro_core/toolkit/response.hpp"

namespace kestro_core::toolkit {
class Ui;
}

// The kit's push buttons: the text button (label, status dot, leading and trailing icons,
// shortcut text) and the square icon button, both coloured from one table by kind.
namespace kestro_core::button {

// The colour scheme of a button, one byte.
enum class ButtonKind : uint8_t {
    Primary = 0,
    Secondary = 1,
    Quiet = 2,
    DangerSoft = 3,
    Danger = 4
};

struct ButtonColors {
    toolkit::Color32 fill;
    toolkit::Color32 hover_fill;
    // Label, icons and shortcut text.
    toolkit::Color32 foreground;
    bool operator==(const ButtonColors&) const = default;
};

struct ButtonSpec {
    std::string_view label;
    // Music-font text (its code points) drawn in place of the label's text, which stays the
    // button's accessible name: its ink centred where the label would stand, as tall as the
    // button's icons.
    std::string_view music_glyph;
    float min_width = 0.0f;
    std::optional<toolkit::KeyboardShortcut> shortcut;
    toolkit::Sense sense = toolkit::Sense::click_focusable();
    icons::Icon leading_icon = icons::Icon::None;
    icons::Icon trailing_icon = icons::Icon::None;
    std::optional<theme::Tone> dot;
    ButtonKind kind = ButtonKind::Secondary;
    // 0 follows the theme's density; 1 to 3 are fixed; larger bytes read as 0.
    uint8_t size = 0;
    bool selected = false;
    // Take the area's whole available width.
    bool fill_width = false;
};

struct IconButtonSpec {
    // Hover text and accessible label; may be empty.
    std::string_view label;
    icons::Icon icon = icons::Icon::None;
    std::optional<theme::Tone> dot;
    ButtonKind kind = ButtonKind::Quiet;
    // 0 follows the theme's density; 1 to 4 are fixed; larger bytes read as 0.
    uint8_t size = 0;
    bool selected = false;
};

// One size step of the text button.
struct TextButtonMetrics {
    float height = 28.0f;
    float text_size = 13.0f;
    float icon_size = 16.0f;
    float padding = 12.0f;
    uint8_t radius = 5;
    bool operator==(const TextButtonMetrics&) const = default;
};

// One size step of the icon button.
struct IconButtonMetrics {
    float width = 28.0f;
    float height = 28.0f;
    float icon_box = 16.0f;
    uint8_t radius = 6;
    bool operator==(const IconButtonMetrics&) const = default;
};

TextButtonMetrics text_metrics(uint8_t size, bool comfortable);
IconButtonMetrics icon_metrics(uint8_t size, bool comfortable);

// The kind's colours in the theme; the selected flag changes only Secondary and Quiet.
ButtonColors colors(const theme::Theme& theme, ButtonKind kind, bool selected);

// Draws a text button and returns its response; a click from the keyboard takes Space and
// Enter out of the pass so no later control acts on the same key.
toolkit::Response show(toolkit::Ui& ui, const ButtonSpec& spec);

// Draws an icon button; a non-empty label is its hover text.
toolkit::Response show_icon(toolkit::Ui& ui, const IconButtonSpec& spec);

} // namespace kestro_core::button

#pragma once

#include "kestro_core/toolkit/color.hpp"
#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/text.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

namespace kestro_core::toolkit {
class Ui;
}
namespace kestro_core::button {
enum class ButtonKind : uint8_t;
}
namespace kestro_core::icons {
enum class Icon : uint8_t;
}

// Small drawing pieces the workspace screens share: framed regions, rules, spacings centred
// to 1/32 px and texts in the named styles.
namespace tavrin::ui::workspace {

struct Margins {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
};

// `value` rounded to the nearest 1/32, halves away from zero.
float round_to_32nd(float value);

// A frame filled with `fill` (no corner radius) around `add`, which runs top-down and
// centred inside the margins with at least `min_content_width`. Returns the frame's
// rectangle.
kestro_core::toolkit::Rect
show_filled_frame(kestro_core::toolkit::Ui& ui, kestro_core::toolkit::Color32 fill, Margins margins,
                  float min_content_width,
                  const std::function<void(kestro_core::toolkit::Ui&)>& add);

// A 1 px high rule `width` wide (at least 1) in `color`; returns its rectangle.
kestro_core::toolkit::Rect show_rule(kestro_core::toolkit::Ui& ui, float width,
                                     kestro_core::toolkit::Color32 color);

// The font of the named style ("score-caption"); the Body style's when the name is not
// installed.
kestro_core::toolkit::FontId styled_font(const kestro_core::toolkit::Ui& ui,
                                         std::string_view style);

// A wrapped text in the named style ("score-subtitle", "score-caption"; the Body style when
// the name is not installed).
void show_styled_text(kestro_core::toolkit::Ui& ui, std::string_view text, std::string_view style,
                      kestro_core::toolkit::Color32 color);

// A button of `kind` reading `label` after `icon`, at least `min_width` wide; whether it was
// clicked.
bool button_clicked(kestro_core::toolkit::Ui& ui, std::string_view label,
                    kestro_core::button::ButtonKind kind, kestro_core::icons::Icon icon,
                    float min_width);

} // namespace tavrin::ui::workspace

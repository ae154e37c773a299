#pragma once

#include <array>
#include <span>

#include "kestro_core/toolkit/text.hpp"

namespace kestro_core::toolkit {
class Context;
}
namespace kestro_core::theme {
struct KitStyle;
}

// The kit's Inter faces and the binding of the button and heading text styles to the kit's
// emphasis families.
namespace kestro_core::fonts {

constexpr const char* BUTTON_FAMILY = "kestro-button";
constexpr const char* EMPHASIS_FAMILY = "kestro-emphasis";

// One variable-font axis setting: a four-character tag and its value.
struct FontVariation {
    std::array<char, 4> tag{};
    float value = 0.0f;
};

// The embedded Inter font (the variable font, with its named instances).
std::span<const std::byte> inter_font_bytes();

// Inter at `weight` and optical size 14, with the toolkit's default tweaks. The toolkit
// draws named instances of a variable font: the instance whose coordinates match the
// settings on the axes the font has (the nearest one when none matches exactly).
toolkit::FontData inter_font_data(float weight);

// The named instance (1-based; 0 for none) of a variable font whose coordinates match the
// settings on the axes the face has, else the nearest. A tag that is not four printable
// ASCII characters is a broken invariant.
uint32_t named_instance_for(std::span<const std::byte> bytes, uint32_t face,
                            std::span<const FontVariation> settings);

// The Button text style uses "kestro-button" and the Heading text style "kestro-emphasis",
// each keeping its size; a text style the style lacks stays missing.
void emphasize_text_styles(theme::KitStyle& style);

// `emphasize_text_styles` on the dark and then the light style of the context (each made
// exclusively owned first), and the toolkit follows.
void apply_to_all_styles(toolkit::Context& ctx);

} // namespace kestro_core::fonts

#pragma once

#include "kestro_core/toolkit/text.hpp"

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit
namespace kestro_core::theme {
struct KitStyle;
}

// Which families the toolkit's text styles use: buttons and headings in the kit's
// emphasis families, and the font for emphasised text of a given size.
namespace kestro_core::fonts {

constexpr const char* BUTTON_FAMILY = "kestro-button";
constexpr const char* EMPHASIS_FAMILY = "kestro-emphasis";

// The Button text style uses "kestro-button" and the Heading text style "kestro-emphasis",
// each keeping its size; a text style the style lacks stays missing.
void emphasize_text_styles(theme::KitStyle& style);

// `emphasize_text_styles` on the dark and then the light style of the context (each made
// exclusively owned first: another holder of a shared style keeps it unchanged), and the
// toolkit follows.
void apply_to_all_styles(toolkit::Context& ctx);

// The font of `size` for emphasised text in the area: in the family of the area style's
// override font when it has one, else of its Heading text style, else of its Body text
// style, else the proportional family.
toolkit::FontId kit_font(const toolkit::Ui& ui, float size);

} // namespace kestro_core::fonts

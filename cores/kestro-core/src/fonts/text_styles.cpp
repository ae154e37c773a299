/*
 * Points the button and heading text styles at their own font families and resolves the font for
 * text of a given size. Both the dark and the light style are edited before the single sync to the
 * toolkit.
 */
#include "kestro_core/fonts/text_styles.hpp"

#include <utility>

#include "kestro_core/theme/style_set.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::fonts {

void emphasize_text_styles(theme::KitStyle& style) {
    const std::pair<toolkit::TextStyle, const char*> pairs[] = {
        {toolkit::TextStyle::Button, BUTTON_FAMILY},
        {toolkit::TextStyle::Heading, EMPHASIS_FAMILY},
    };
    for (const auto& [text_style, family] : pairs) {
        auto it = style.text_styles.find(text_style);
        // Only the family changes, so the style keeps its size; a style missing from the map is
        // not added.
        if (it != style.text_styles.end()) {
            it->second.family = toolkit::FontFamily::named(family);
        }
    }
}

void apply_to_all_styles(toolkit::Context& ctx) {
    theme::StyleSet& set = theme::style_set(ctx);
    emphasize_text_styles(theme::make_exclusive(set.dark_style));
    emphasize_text_styles(theme::make_exclusive(set.light_style));
    theme::sync_toolkit_style(ctx);
}

// The family comes from the override if set, then Heading, then Body, then the proportional
// default; the size is the caller's throughout.
toolkit::FontId kit_font(const toolkit::Ui& ui, float size) {
    const toolkit::Style& style = ui.style();
    if (style.override_font) {
        return {size, style.override_font->family};
    }
    for (const toolkit::TextStyle text_style :
         {toolkit::TextStyle::Heading, toolkit::TextStyle::Body}) {
        auto it = style.text_styles.find(text_style);
        if (it != style.text_styles.end()) {
            return {size, it->second.family};
        }
    }
    return toolkit::FontId::proportional(size);
}

} // namespace kestro_core::fonts

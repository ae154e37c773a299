/*
 * Derives the three score fonts from a style's Body font and keeps one set for dark and one for
 * light in the context's memory. install_text_styles must run before named_text_style can find
 * anything. The stored fonts are fixed at that moment, so a later change of the Body style shows
 * only after another install.
 */
#include "ui/text_styles.hpp"

#include "kestro_core/theme/style_set.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace tavrin::ui {

namespace {

using kestro_core::toolkit::FontId;
using kestro_core::toolkit::TextStyle;

// The styles of the dark and the light style, kept in the context's memory.
struct InstalledTextStyles {
    ScoreTextStyles dark;
    ScoreTextStyles light;
};

kestro_core::toolkit::Id storage_id() {
    return kestro_core::toolkit::Id::root("tavrin-text-styles");
}

} // namespace

// A Body of 14 gives 21.5, 16.5 and 13.5 in its own family; without a Body the sizes are 20, 15
// and 12 in the proportional family.
ScoreTextStyles score_text_styles(const std::map<TextStyle, FontId>& styles) {
    const auto body = styles.find(TextStyle::Body);
    const FontId base =
        body != styles.end() ? body->second : FontId::proportional(DEFAULT_BODY_SIZE);
    const float size = body != styles.end() ? base.size : DEFAULT_BODY_SIZE;
    return {{size + 7.5f, base.family}, {size + 2.5f, base.family}, {size - 0.5f, base.family}};
}

void install_text_styles(kestro_core::toolkit::Context& ctx) {
    const kestro_core::theme::StyleSet& set = kestro_core::theme::style_set(ctx);
    InstalledTextStyles installed;
    // A missing style counts as an empty map, so its set is built from the default size instead of
    // reading through a null pointer.
    installed.dark = score_text_styles(set.dark_style ? set.dark_style->text_styles
                                                      : std::map<TextStyle, FontId>{});
    installed.light = score_text_styles(set.light_style ? set.light_style->text_styles
                                                        : std::map<TextStyle, FontId>{});
    ctx.memory().insert_temp(storage_id(), installed);
}

std::optional<FontId> named_text_style(const kestro_core::toolkit::Ui& ui, std::string_view name) {
    const auto installed = ui.ctx().memory().get_temp<InstalledTextStyles>(storage_id());
    if (!installed) {
        return std::nullopt;
    }
    const ScoreTextStyles& styles =
        ui.style().visuals.dark_mode ? installed->dark : installed->light;
    if (name == SCORE_TITLE) {
        return styles.title;
    }
    if (name == SCORE_SUBTITLE) {
        return styles.subtitle;
    }
    if (name == SCORE_CAPTION) {
        return styles.caption;
    }
    return std::nullopt;
}

} // namespace tavrin::ui

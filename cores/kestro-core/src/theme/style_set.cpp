#include "kestro_core/theme/style_set.hpp"

#include "kestro_core/toolkit/context.hpp"

namespace kestro_core::theme {

namespace {

toolkit::Id style_set_id() {
    static const toolkit::Id id = toolkit::Id::root("kestro-style-set");
    return id;
}

} // namespace

KitStyle KitStyle::stock(ThemeMode mode) {
    KitStyle style;
    style.dark = mode == ThemeMode::Dark;
    return style;
}

ThemeMode StyleSet::mode() const {
    switch (preference) {
    case ThemePreference::Dark:
        return ThemeMode::Dark;
    case ThemePreference::Light:
        return ThemeMode::Light;
    case ThemePreference::System:
        break;
    }
    return system_mode.value_or(fallback);
}

const std::shared_ptr<const KitStyle>& StyleSet::style(ThemeMode mode) const {
    return mode == ThemeMode::Light ? light_style : dark_style;
}

std::shared_ptr<const KitStyle>& StyleSet::style(ThemeMode mode) {
    return mode == ThemeMode::Light ? light_style : dark_style;
}

StyleSet& style_set(toolkit::Context& ctx) {
    return ctx.memory().get_temp_or_insert_with<StyleSet>(style_set_id(), [] {
        StyleSet set;
        set.dark_style = std::make_shared<const KitStyle>(KitStyle::stock(ThemeMode::Dark));
        set.light_style = std::make_shared<const KitStyle>(KitStyle::stock(ThemeMode::Light));
        return set;
    });
}

std::shared_ptr<const KitStyle> current_style(toolkit::Context& ctx) {
    return style_set(ctx).style_in_force();
}

KitStyle& make_exclusive(std::shared_ptr<const KitStyle>& style) {
    if (!style || style.use_count() != 1) {
        style = std::make_shared<const KitStyle>(style ? *style : KitStyle{});
    }
    // Every style is made by make_shared of a non-const KitStyle, so the sole owner may
    // change it in place.
    return const_cast<KitStyle&>(*style);
}

void set_current_style(toolkit::Context& ctx, std::shared_ptr<const KitStyle> style) {
    StyleSet& set = style_set(ctx);
    set.style(set.mode()) = std::move(style);
    sync_toolkit_style(ctx);
}

void set_mode(toolkit::Context& ctx, const KeptSettings& kept, bool light) {
    StyleSet& set = style_set(ctx);
    for (ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
        std::shared_ptr<const KitStyle>& style = set.style(mode);
        if (style->kept != kept) {
            make_exclusive(style).kept = kept;
        }
    }
    set.preference = light ? ThemePreference::Light : ThemePreference::Dark;
    sync_toolkit_style(ctx);
}

toolkit::Style to_toolkit_style(const KitStyle& style) {
    toolkit::Style out;
    out.visuals = style.dark ? toolkit::Visuals::dark() : toolkit::Visuals::light();
    out.text_styles = style.text_styles;
    out.tooltip_delay = style.kept.tooltip_delay;
    out.scroll_line_height = style.kept.scroll_line_height;
    out.spacing.tooltip_width = style.kept.tooltip_width;
    return out;
}

void sync_toolkit_style(toolkit::Context& ctx) {
    const auto style = current_style(ctx);
    if (style) {
        ctx.set_style(to_toolkit_style(*style));
    }
}

} // namespace kestro_core::theme

/*
 * Holds a dark and a light kit style for a context, picks the one in force by mode and maps it to
 * the toolkit's own style. The set is made on first use, together with a plugin that maps the
 * style again at the start of a pass if another one is in force by then. Styles are shared through
 * pointers to const, and a change is noticed by the pointer, so a new style should replace a
 * shared one. The setters change the set first and then map it at once.
 */
#include "kestro_core/theme/style_set.hpp"

#include "kestro_core/toolkit/context.hpp"

namespace kestro_core::theme {

namespace {

toolkit::Id style_set_id() {
    static const toolkit::Id id = toolkit::Id::root("kestro-style-set");
    return id;
}

} // namespace

// Keeps the toolkit's style in line with the set's style in force at the start of each
// pass.
class StyleSync final : public toolkit::Plugin {
public:
    std::string_view name() const override { return "kestro-style-sync"; }
    void on_begin_pass(toolkit::Context& ctx) override {
        const StyleSet& set = style_set(ctx);
        const auto& in_force = set.style_in_force();
        // Neither side ordering before the other means that both share one control block, which a
        // new style at a reused address would not. The expired() test covers a set that has not
        // been mapped yet. An edit in place keeps the block and goes unnoticed here.
        const bool same = !set.mapped.expired() && !set.mapped.owner_before(in_force) &&
                          !in_force.owner_before(set.mapped);
        if (!same) {
            sync_toolkit_style(ctx);
        }
    }
};

KitStyle KitStyle::stock(ThemeMode mode) {
    KitStyle style;
    style.dark = mode == ThemeMode::Dark;
    style.visuals = style.dark ? toolkit::Visuals::dark() : toolkit::Visuals::light();
    style.kit_visuals.hyperlink_color = style.dark ? toolkit::Color32::from_rgb(90, 170, 255)
                                                   : toolkit::Color32::from_rgb(0, 155, 255);
    style.kit_visuals.cursor_highlight = {2.0f, style.visuals.text_cursor_color};
    style.kit_visuals.cursor_highlight_weak = {2.0f, style.visuals.weak_text_color};
    const toolkit::Color32 shadow = toolkit::Color32::from_black_alpha(style.dark ? 96 : 25);
    style.kit_visuals.window_shadow = {10, 20, 20, 0, shadow};
    style.kit_visuals.popup_shadow = {6, 10, 8, 0, shadow};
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
    // Reached for System alone: the reported mode counts, or the fallback while none is known.
    return system_mode.value_or(fallback);
}

const std::shared_ptr<const KitStyle>& StyleSet::style(ThemeMode mode) const {
    return mode == ThemeMode::Light ? light_style : dark_style;
}

std::shared_ptr<const KitStyle>& StyleSet::style(ThemeMode mode) {
    return mode == ThemeMode::Light ? light_style : dark_style;
}

StyleSet& style_set(toolkit::Context& ctx) {
    if (StyleSet* set = ctx.memory().get_temp_ptr<StyleSet>(style_set_id())) {
        return *set;
    }
    StyleSet set;
    set.dark_style = std::make_shared<const KitStyle>(KitStyle::stock(ThemeMode::Dark));
    set.light_style = std::make_shared<const KitStyle>(KitStyle::stock(ThemeMode::Light));
    // The set is moved into memory, so it has to be looked up again for the returned reference.
    // Adding the plugin here, on the creation path, avoids adding another on each call.
    ctx.memory().insert_temp(style_set_id(), std::move(set));
    ctx.add_plugin(std::make_shared<StyleSync>());
    return *ctx.memory().get_temp_ptr<StyleSet>(style_set_id());
}

std::shared_ptr<const KitStyle> current_style(toolkit::Context& ctx) {
    return style_set(ctx).style_in_force();
}

KitStyle& make_exclusive(std::shared_ptr<const KitStyle>& style) {
    // Other owners keep the values they hold, because a shared style is copied before it is
    // changed. A null pointer becomes a default KitStyle.
    if (!style || style.use_count() != 1) {
        style = std::make_shared<const KitStyle>(style ? *style : KitStyle{});
    }
    // Every style is made by make_shared of a non-const KitStyle, so the sole owner may
    // change it in place.
    return const_cast<KitStyle&>(*style);
}

// Replaces the style of the current mode and leaves the other alone, so a caller that wants the
// other mode must call set_mode first.
void set_current_style(toolkit::Context& ctx, std::shared_ptr<const KitStyle> style) {
    StyleSet& set = style_set(ctx);
    set.style(set.mode()) = std::move(style);
    sync_toolkit_style(ctx);
}

void set_mode(toolkit::Context& ctx, const KeptSettings& kept, bool light) {
    StyleSet& set = style_set(ctx);
    // Both styles get the kept settings, so they survive a change of mode. The comparison avoids a
    // copy that would give an unchanged style a new identity. Neither pointer may be null here.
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
    out.visuals = style.visuals;
    out.visuals.dark_mode = style.dark;
    out.spacing = style.spacing;
    // The kept width wins over the one in the spacing, so this must follow the copy of the
    // spacing.
    out.spacing.tooltip_width = style.kept.tooltip_width;
    out.text_styles = style.text_styles;
    out.override_font = style.override_font;
    out.animation_time = style.animation_time;
    out.tooltip_delay = style.kept.tooltip_delay;
    out.scroll_line_height = style.kept.scroll_line_height;
    return out;
}

void sync_toolkit_style(toolkit::Context& ctx) {
    StyleSet& set = style_set(ctx);
    const std::shared_ptr<const KitStyle>& style = set.style_in_force();
    // A null style leaves both the toolkit's style and the record of the last mapped one as they
    // were.
    if (style) {
        ctx.set_style(to_toolkit_style(*style));
        set.mapped = style;
    }
}

} // namespace kestro_core::theme

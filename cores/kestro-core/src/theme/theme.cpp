/*
 * Turns a theme, which is a small set of colours and flags, into a full kit style and back again.
 * Installing writes the theme into a copy of the style in force, makes that copy current and
 * stores the theme and style as a pair. Reading starts from the nearest scoped pair or else the
 * installed one, and carries over what has changed between the pair's style and the style in force
 * now; without a pair, the theme is derived from the style alone.
 */
#include "kestro_core/theme/theme.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/storage.hpp"
#include "kestro_core/theme/style_set.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::theme {

namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Stroke;

constexpr Color32 rgb(uint8_t r, uint8_t g, uint8_t b) {
    return Color32::from_rgb(r, g, b);
}

// The table rows below are filled by position, so the order of these fields matters: dark comes
// before light in each pair.
struct AccentSet {
    Color32 dark;
    Color32 light;
    Color32 strong_dark;
    Color32 strong_light;
};

// Indexed by the number of the accent setting, so the rows must stay in that order. Row 0 repeats
// the accents of the two presets.
constexpr std::array<AccentSet, 4> ACCENTS = {{
    {rgb(79, 93, 240), rgb(67, 83, 255), rgb(148, 163, 255), rgb(52, 66, 212)},
    {rgb(15, 132, 124), rgb(11, 120, 114), rgb(94, 234, 212), rgb(8, 92, 88)},
    {rgb(204, 78, 18), rgb(198, 72, 14), rgb(253, 186, 116), rgb(156, 54, 8)},
    {rgb(76, 80, 94), rgb(44, 47, 56), rgb(214, 218, 228), rgb(40, 43, 52)},
}};

constexpr Color32 SUCCESS_DARK = rgb(52, 211, 153);
constexpr Color32 SUCCESS_LIGHT = rgb(10, 114, 72);
constexpr float SOFT_DARK = 0.14f;
constexpr float SOFT_LIGHT = 0.08f;
// Marks a style pinned to a Ui: install_for_ui writes the tag and ui_kit_style reads it, and both
// must agree on the type of its value.
constexpr const char* KIT_STYLE_TAG = "kestro-kit-style";

// The accent laid over the surface: round(accent x m + surface x (1 - m)) per colour byte.
Color32 soft_accent(Color32 accent, Color32 surface, bool dark) {
    const float m = dark ? SOFT_DARK : SOFT_LIGHT;
    const auto channel = [m](uint8_t a, uint8_t s) {
        const float v = std::round(static_cast<float>(a) * m + static_cast<float>(s) * (1.0f - m));
        return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    };
    return rgb(channel(accent.r, surface.r), channel(accent.g, surface.g),
               channel(accent.b, surface.b));
}

// Premultiplied "over": the top colour laid over the bottom one, saturating.
Color32 blend_over(Color32 bottom, Color32 top) {
    // With a top alpha of 128, keep is 127/255, so a bottom byte of 200 leaves 100 and a top byte
    // of 60 brings it to 160. The top byte is added as it is, because it already contains its
    // alpha.
    const float keep = static_cast<float>(255 - top.a) / 255.0f;
    const auto channel = [keep](uint8_t b, uint8_t t) {
        const int v = static_cast<int>(std::round(static_cast<float>(b) * keep)) + t;
        return static_cast<uint8_t>(std::min(v, 255));
    };
    return Color32::from_rgba_premultiplied(channel(bottom.r, top.r), channel(bottom.g, top.g),
                                            channel(bottom.b, top.b), channel(bottom.a, top.a));
}

// The override colour wins over the ordinary one. After apply_to_visuals both hold the theme's
// text colour.
Color32 derived_text(const KitStyle& s) {
    return s.visuals.override_text_color.value_or(s.visuals.noninteractive.fg_stroke.color);
}

// An opaque faint colour comes through unchanged, while a translucent one lets some of the panel
// fill show. This is why resync also has to look at the panel fill.
Color32 derived_surface(const KitStyle& s) {
    return blend_over(s.visuals.panel_fill, s.visuals.faint_bg_color);
}

Color32 derived_soft(Color32 surface, Color32 accent, bool dark) {
    return blend_over(surface, accent.multiply(dark ? SOFT_DARK : SOFT_LIGHT));
}

// The alpha comes first, then the vertical offset, then the blur.
Shadow black_shadow(uint8_t alpha, int8_t dy, uint8_t blur) {
    return {0, dy, blur, 0, Color32::from_black_alpha(alpha)};
}

CornerRadius radius(uint8_t r) {
    return CornerRadius::same(r);
}

// The Ui's own kit style: the innermost scoped or pinned style, else the style in force.
std::shared_ptr<const KitStyle> ui_kit_style(const toolkit::Ui& ui) {
    // Walks from the Ui up through its parents and reads each tag list backwards, so the nearest
    // Ui and its latest matching tag win. Name, type and value are all checked before the cast,
    // since the tag's value is stored untyped.
    for (const toolkit::Ui* u = &ui; u != nullptr; u = u->parent()) {
        const auto& tags = u->tags();
        for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
            if (it->name == SCOPED_THEME_TAG && it->type == typeid(ScopedTheme) && it->value) {
                return static_cast<const ScopedTheme*>(it->value.get())->style;
            }
            if (it->name == KIT_STYLE_TAG && it->type == typeid(std::shared_ptr<const KitStyle>) &&
                it->value) {
                return *static_cast<const std::shared_ptr<const KitStyle>*>(it->value.get());
            }
        }
    }
    return current_style(ui.ctx());
}

} // namespace

Theme Theme::dark_preset() {
    Theme t;
    t.background = rgb(14, 15, 20);
    t.surface = rgb(21, 23, 30);
    t.raised = rgb(29, 32, 42);
    t.text = rgb(244, 245, 250);
    t.muted_text = rgb(156, 162, 178);
    t.border = rgb(45, 49, 63);
    t.accent = rgb(79, 93, 240);
    t.accent_strong = rgb(148, 163, 255);
    t.text_on_accent = rgb(255, 255, 255);
    // Equal to what soft_accent gives for this accent and surface: red is 79 x 0.14 + 21 x 0.86 =
    // 29.12, so 29. A change to either colour calls for a new value here.
    t.accent_soft = rgb(29, 33, 59);
    t.hover = rgb(38, 42, 54);
    t.danger = rgb(251, 113, 133);
    t.success = SUCCESS_DARK;
    t.warning = rgb(251, 191, 36);
    t.reduced_motion = false;
    t.dark = true;
    t.comfortable = true;
    return t;
}

Theme Theme::light_preset() {
    Theme t;
    t.background = rgb(248, 249, 252);
    t.surface = rgb(240, 242, 247);
    t.raised = rgb(255, 255, 255);
    t.text = rgb(23, 25, 31);
    t.muted_text = rgb(92, 97, 110);
    t.border = rgb(223, 227, 236);
    t.accent = rgb(67, 83, 255);
    t.accent_strong = rgb(52, 66, 212);
    t.text_on_accent = rgb(255, 255, 255);
    // Also the result of soft_accent, here with a share of 0.08: blue is 255 x 0.08 + 247 x 0.92 =
    // 247.64, so 248.
    t.accent_soft = rgb(226, 229, 248);
    t.hover = rgb(232, 235, 243);
    t.danger = rgb(196, 26, 56);
    t.success = SUCCESS_LIGHT;
    t.warning = rgb(164, 72, 0);
    t.reduced_motion = false;
    t.dark = false;
    t.comfortable = true;
    return t;
}

Theme Theme::from_settings(ThemeSettings settings, toolkit::Context& ctx) {
    const Appearance appearance = settings.appearance();
    bool light = appearance == Appearance::Light;
    if (appearance == Appearance::System) {
        const std::optional<ThemeMode> desktop = style_set(ctx).system_mode;
        // An unknown desktop mode is an empty optional, which does not equal Dark, so the theme
        // comes out light.
        light = desktop != ThemeMode::Dark;
    }
    Theme t = light ? light_preset() : dark_preset();
    t.text_on_accent = Color32::white();
    const auto accent_byte = static_cast<uint8_t>(settings.accent());
    // A setting beyond the table takes row 0 instead of reading past its end.
    const AccentSet& set = ACCENTS[accent_byte < ACCENTS.size() ? accent_byte : 0];
    t.accent = light ? set.light : set.dark;
    t.accent_strong = light ? set.strong_light : set.strong_dark;
    // Mixed from the accent and the surface, so it has to follow both. The preset's own value fits
    // the accent of row 0 only.
    t.accent_soft = soft_accent(t.accent, t.surface, !light);
    t.reduced_motion = settings.reduced_motion();
    t.dark = !light;
    t.comfortable = settings.comfortable();
    return t;
}

// Reads back what apply_to_visuals writes, as far as a style can hold it. The success colour has
// no field there and follows from the mode. Two flags come from numbers: an animation time of 0
// means reduced motion, and an interaction height of at least 28 means comfortable.
Theme Theme::from_style(const KitStyle& s) {
    Theme t;
    const toolkit::Visuals& v = s.visuals;
    t.background = v.panel_fill;
    t.surface = derived_surface(s);
    t.raised = v.window_fill;
    t.text = derived_text(s);
    t.muted_text = v.weak_text_color;
    t.border = v.noninteractive.bg_stroke.color;
    t.accent = v.selection_bg;
    t.accent_strong = s.kit_visuals.hyperlink_color;
    t.text_on_accent = v.selection_stroke.color;
    t.accent_soft = derived_soft(t.surface, t.accent, s.dark);
    t.hover = v.hovered.weak_bg_fill;
    t.danger = v.error_fg_color;
    t.warning = v.warn_fg_color;
    t.success = s.dark ? SUCCESS_DARK : SUCCESS_LIGHT;
    t.reduced_motion = s.animation_time <= 0.0f;
    t.dark = s.dark;
    t.comfortable = s.spacing.interact_size.y >= 28.0f;
    return t;
}

// Starts from the theme as it was written and replaces just what has changed in the style since,
// so values that the style does not hold, such as the success colour, are kept. After a change of
// mode the old colours no longer fit, and the whole theme is derived anew.
Theme resync(const Theme& theme, const KitStyle& written, const KitStyle& now) {
    if (&written == &now) {
        return theme;
    }
    if (written.dark != now.dark) {
        return Theme::from_style(now);
    }
    Theme t = theme;
    const toolkit::Visuals& a = written.visuals;
    const toolkit::Visuals& b = now.visuals;
    // Compares the two styles with each other, not with the theme, so a field stays as it was set
    // unless its source in the style has moved.
    const auto take = [](Color32& field, Color32 before, Color32 after) {
        if (before != after) {
            field = after;
        }
    };
    take(t.background, a.panel_fill, b.panel_fill);
    take(t.raised, a.window_fill, b.window_fill);
    take(t.text, derived_text(written), derived_text(now));
    take(t.muted_text, a.weak_text_color, b.weak_text_color);
    take(t.border, a.noninteractive.bg_stroke.color, b.noninteractive.bg_stroke.color);
    take(t.accent_strong, written.kit_visuals.hyperlink_color, now.kit_visuals.hyperlink_color);
    take(t.text_on_accent, a.selection_stroke.color, b.selection_stroke.color);
    take(t.hover, a.hovered.weak_bg_fill, b.hovered.weak_bg_fill);
    take(t.danger, a.error_fg_color, b.error_fg_color);
    take(t.warning, a.warn_fg_color, b.warn_fg_color);
    if (written.animation_time != now.animation_time) {
        t.reduced_motion = now.animation_time <= 0.0f;
    }
    // A new panel fill affects the surface only where the faint colour lets it through; under an
    // opaque faint colour the surface stays as it is.
    const bool surface_again = a.faint_bg_color != b.faint_bg_color ||
                               (a.panel_fill != b.panel_fill && !b.faint_bg_color.is_opaque());
    if (surface_again) {
        t.surface = derived_surface(now);
    }
    // The soft accent depends on the surface too, so a new surface is reason enough to mix it
    // again. It reads t.surface, which must already be up to date.
    if (a.selection_bg != b.selection_bg || surface_again) {
        t.accent = b.selection_bg;
        t.accent_soft = soft_accent(t.accent, t.surface, t.dark);
    }
    return t;
}

// The visuals start from the stock style of the theme's mode, so nothing of the earlier visuals
// remains. Parts that are not written here, such as the kept settings and the text styles, stay as
// the caller passed them; that is why callers pass a copy of an existing style.
void Theme::apply_to_visuals(KitStyle& style) const {
    const KitStyle stock = KitStyle::stock(dark ? ThemeMode::Dark : ThemeMode::Light);
    style.dark = dark;
    toolkit::Visuals v = stock.visuals;
    v.dark_mode = dark;
    v.override_text_color = text;
    v.weak_text_color = muted_text;
    v.faint_bg_color = surface;
    v.extreme_bg_color = raised;
    v.window_fill = raised;
    v.panel_fill = background;
    v.fade_color = background;
    v.selection_bg = accent;
    v.selection_stroke = {1.0f, text_on_accent};
    v.error_fg_color = danger;
    v.warn_fg_color = warning;
    v.window_stroke = {1.0f, border};
    v.window_rounding = radius(10);
    v.menu_rounding = radius(10);
    v.noninteractive.bg_stroke = {1.0f, border};
    v.noninteractive.fg_stroke = {1.0f, text};
    v.inactive.bg_fill = surface;
    // About a third of the way from surface to hover: in the light preset, red goes from 240 to
    // 237.
    v.inactive.weak_bg_fill = mix(surface, hover, 0.35f);
    v.inactive.bg_stroke = {1.0f, mix(surface, border, 0.55f)};
    v.inactive.fg_stroke = {1.25f, text};
    v.inactive.rounding = radius(6);
    v.hovered.bg_fill = mix(surface, accent, dark ? 0.14f : 0.06f);
    v.hovered.weak_bg_fill = mix(raised, accent, dark ? 0.14f : 0.07f);
    v.hovered.bg_stroke = {1.0f, mix(border, accent, 0.55f)};
    v.hovered.fg_stroke = {1.5f, accent_strong};
    v.hovered.rounding = radius(6);
    v.hovered.expansion = 0.0f;
    // The pointers lead into the local v, so this must happen before v is copied into the style.
    for (toolkit::WidgetVisuals* w : {&v.active, &v.open}) {
        w->bg_fill = accent_soft;
        w->weak_bg_fill = accent_soft;
        w->bg_stroke = {1.0f, accent};
        w->fg_stroke = {1.5f, accent_strong};
        w->rounding = radius(6);
    }
    v.active.expansion = 0.0f;
    v.text_cursor_color = accent_strong;
    style.visuals = v;

    KitVisuals& k = style.kit_visuals;
    k.hyperlink_color = accent_strong;
    k.text_edit_bg = raised;
    k.window_shadow = black_shadow(dark ? 150 : 38, 10, dark ? 36 : 30);
    k.popup_shadow = black_shadow(dark ? 150 : 38, dark ? 14 : 10, dark ? 36 : 30);
    k.text_cursor_width = 1.5f;
    k.cursor_highlight = {1.5f, accent_strong};
    k.cursor_highlight_weak = {1.0f, muted_text};
    k.slider_trailing_fill = true;

    toolkit::Spacing& sp = style.spacing;
    sp.item_spacing = comfortable ? toolkit::Vec2{8.0f, 8.0f} : toolkit::Vec2{6.0f, 4.0f};
    sp.button_padding = comfortable ? toolkit::Vec2{10.0f, 5.0f} : toolkit::Vec2{8.0f, 3.0f};
    // from_style reads the comfortable flag back from this height with a limit of 28, so the
    // larger value must not fall below the limit and the smaller one must not reach it.
    sp.interact_size.y = comfortable ? 28.0f : 24.0f;
    sp.scroll_bar_width = 10.0f;
    sp.scroll_bar_inner_margin = 4.0f;
    style.kit_spacing.icon_width = comfortable ? 16.0f : 14.0f;
    style.kit_spacing.icon_width_inner = comfortable ? 10.0f : 8.0f;
    style.kit_spacing.icon_spacing = comfortable ? 8.0f : 6.0f;
    style.kit_spacing.menu_margin = 5.0f;

    style.scroll = {true, 10.0f, 12.0f, 4.0f,
                    0.0f, 2.0f,  6.0f,  {1.0f, 1.0f, 0.6f, 1.0f, 1.0f, 0.6f}};
    // Zero stands for reduced motion when from_style or resync reads the style back.
    style.animation_time = reduced_motion ? 0.0f : 0.14f;
    style.scroll_animation =
        reduced_motion ? ScrollAnimation{std::numeric_limits<float>::infinity(), 0.0f, 0.0f}
                       : ScrollAnimation{1000.0f, 0.1f, 0.3f};
}

// Accent gives the strong accent, not the plain one. A tone without its own case gets the muted
// text colour.
Color32 Theme::tone_color(Tone tone) const {
    switch (tone) {
    case Tone::Accent:
        return accent_strong;
    case Tone::Success:
        return success;
    case Tone::Warning:
        return warning;
    case Tone::Danger:
        return danger;
    default:
        return muted_text;
    }
}

// Returns early when the mode, the theme and the style pointer all match the stored record, so
// repeated calls with the same theme do not build new styles. The pointer is part of the test
// because a style replaced since the last call means that the theme has to be written again.
void install(const Theme& theme, toolkit::Context& ctx) {
    const toolkit::Id id = theme_id();
    const std::shared_ptr<const KitStyle> style = current_style(ctx);
    const std::optional<InstalledTheme> installed = stored_with_id(ctx, id);
    const bool mode_matches = (style_set(ctx).mode() == ThemeMode::Dark) == theme.dark;
    if (mode_matches && installed && installed->theme == theme && installed->style == style) {
        return;
    }
    KitStyle copy = *style;
    theme.apply_to_visuals(copy);
    // The mode has to be set first, because set_current_style fills the slot of the mode in force;
    // in the other order, a switch from dark to light would put the light style into the dark
    // slot. The settings are passed by reference, and the local style pointer keeps them alive
    // meanwhile.
    set_mode(ctx, style->kept, !theme.dark);
    auto handle = std::make_shared<const KitStyle>(std::move(copy));
    set_current_style(ctx, handle);
    // The record holds the same pointer that is now in force, which is how the next call
    // recognises its own style.
    store_installed(ctx, id, theme, std::move(handle));
}

void install_for_ui(const Theme& theme, toolkit::Ui& ui) {
    install(theme, ui.ctx());
    ui.set_style(nullptr);
    // Pinned after the install, so the tag holds the new style. The Ui and its children then keep
    // to it even if the context's style is replaced later, unless a nearer tag names another one.
    ui.set_tag(KIT_STYLE_TAG, current_style(ui.ctx()));
}

// The System appearance is resolved at the time of the call, so a later change of the desktop mode
// needs another call to take effect.
void apply_settings(toolkit::Context& ctx, ThemeSettings settings) {
    install(Theme::from_settings(settings, ctx), ctx);
}

// The style in force and the recorded pair are looked up separately, because a style may be pinned
// inside a scope and then differ from the scope's own. Directly within a scope both are the same
// object, and resync returns the scoped theme untouched.
Theme current(const toolkit::Ui& ui) {
    const std::shared_ptr<const KitStyle> now = ui_kit_style(ui);
    for (const toolkit::Ui* u = &ui; u != nullptr; u = u->parent()) {
        if (const ScopedTheme* scoped = scoped_theme(u->tags())) {
            return resync(scoped->theme, *scoped->style, *now);
        }
    }
    if (const auto installed = stored(ui.ctx())) {
        return resync(installed->theme, *installed->style, *now);
    }
    return Theme::from_style(*now);
}

// There is no Ui to search here, so scoped themes and pinned styles play no part; within a scope
// the result can differ from that of current.
Theme current_for_context(toolkit::Context& ctx) {
    const std::shared_ptr<const KitStyle> now = current_style(ctx);
    if (const auto installed = stored(ctx)) {
        return resync(installed->theme, *installed->style, *now);
    }
    return Theme::from_style(*now);
}

toolkit::UiBuilder scoped_builder(toolkit::UiBuilder builder, ScopedTheme record) {
    // The tag's name and value type must be the ones that scoped_theme and ui_kit_style test for,
    // or the record is not found.
    builder.with_tag(std::string(SCOPED_THEME_TAG), std::move(record));
    return builder;
}

void with_scoped_theme(toolkit::Ui& ui, const Theme& theme,
                       const std::function<void(toolkit::Ui&)>& content) {
    // Starts from the style around the Ui, so a nested scope inherits what the theme does not
    // write. The context's installed theme is left alone.
    KitStyle copy = *ui_kit_style(ui);
    theme.apply_to_visuals(copy);
    auto style = std::make_shared<const KitStyle>(std::move(copy));
    toolkit::UiBuilder builder;
    // The toolkit's style and the tagged record come from the same kit style, so widgets that read
    // either one get matching colours.
    builder.with_style(std::make_shared<const toolkit::Style>(to_toolkit_style(*style)));
    ui.scope_builder(scoped_builder(std::move(builder), ScopedTheme{style, theme}), content);
}

} // namespace kestro_core::theme

/*
 * Follows a theme round its whole loop: ThemeSettings become a Theme, the Theme is written into a
 * KitStyle, the style is installed in a context, and the theme in force is read back from there.
 * Most tests compare whole Theme values, while the installation tests compare shared style
 * pointers to see whether anything was replaced. Drawing code reads the theme inside a frame, so
 * those tests copy what they see into locals and check it once the frame has ended.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "kestro_core/theme/storage.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace theme_test {

using namespace kestro_core::theme;
using namespace kestro_core::toolkit;

namespace {

// Takes the theme by value, so the preset passed in stays as it is and only the two flags differ
// in the result.
Theme with_flags(Theme t, bool comfortable, bool reduced) {
    t.comfortable = comfortable;
    t.reduced_motion = reduced;
    return t;
}

// Starts from the stock style of the theme's own mode. Whatever apply_to_visuals leaves alone
// therefore keeps the stock value of that mode.
KitStyle applied(const Theme& theme) {
    KitStyle style = KitStyle::stock(theme.dark ? ThemeMode::Dark : ThemeMode::Light);
    theme.apply_to_visuals(style);
    return style;
}

} // namespace

TEST(Theme, SettingsChooseThePresetAndTheAccent) {
    TestUi t;
    Context& ctx = t.ctx();
    struct Case {
        ThemeSettings settings;
        Theme expected;
    };
    // An accent replaces three colours. Starting from the preset makes the comparison fail if
    // from_settings changes any other role along with them.
    Theme teal_dark = Theme::dark_preset();
    teal_dark.accent = Color32::from_rgb(15, 132, 124);
    teal_dark.accent_strong = Color32::from_rgb(94, 234, 212);
    teal_dark.accent_soft = Color32::from_rgb(20, 38, 43);
    Theme orange_light = Theme::light_preset();
    orange_light.accent = Color32::from_rgb(198, 72, 14);
    orange_light.accent_strong = Color32::from_rgb(156, 54, 8);
    orange_light.accent_soft = Color32::from_rgb(237, 228, 228);
    // The case that sets stray bits uses 0xFEFE, which covers bits 1 to 7 and 9 to 15 of the word
    // and leaves bits 0 and 8 as make wrote them.
    const Case cases[] = {
        {ThemeSettings::make(Appearance::Dark, Accent::Indigo, true, false), Theme::dark_preset()},
        {ThemeSettings::make(Appearance::Dark, Accent::Indigo, false, true),
         with_flags(Theme::dark_preset(), false, true)},
        {ThemeSettings::make(Appearance::Light, Accent::Indigo, true, false),
         Theme::light_preset()},
        // The desktop reports no mode: System is light.
        {ThemeSettings::make(Appearance::System, Accent::Indigo, true, false),
         Theme::light_preset()},
        {ThemeSettings::make(Appearance::Dark, Accent::Teal, true, false), teal_dark},
        {ThemeSettings::make(Appearance::Light, Accent::Orange, false, false),
         with_flags(orange_light, false, false)},
        // An accent byte past the table reads as Indigo.
        {ThemeSettings::make(Appearance::Dark, static_cast<Accent>(9), true, false),
         Theme::dark_preset()},
        // Bits outside the fields are ignored.
        {ThemeSettings{ThemeSettings::make(Appearance::Dark, Accent::Indigo, true, false).word |
                       0x0000FEFEu},
         Theme::dark_preset()},
    };
    for (const Case& c : cases) {
        // The message prints the packed word in hexadecimal, which identifies the failing case
        // without a name for it.
        EXPECT_EQ(Theme::from_settings(c.settings, ctx), c.expected) << std::hex << c.settings.word;
    }
    // The same System settings gave the light preset above. Only the reported mode changes here,
    // so from_settings must read it from the context at each call.
    style_set(ctx).system_mode = ThemeMode::Dark;
    EXPECT_EQ(Theme::from_settings(
                  ThemeSettings::make(Appearance::System, Accent::Indigo, true, false), ctx),
              Theme::dark_preset());
}

TEST(Theme, WritesDensityMotionAndColoursIntoTheStyle) {
    struct Case {
        bool comfortable;
        bool reduced;
        float height;
        Vec2 spacing;
        Vec2 padding;
        float animation;
        float scroll_speed;
    };
    // Density decides the height, spacing and padding; reduced motion decides only the animation
    // values. The last row differs from the first in nothing but its animation time and scroll
    // speed.
    const Case cases[] = {
        {true, false, 28.0f, {8.0f, 8.0f}, {10.0f, 5.0f}, 0.14f, 1000.0f},
        {false, false, 24.0f, {6.0f, 4.0f}, {8.0f, 3.0f}, 0.14f, 1000.0f},
        {true, true, 28.0f, {8.0f, 8.0f}, {10.0f, 5.0f}, 0.0f, INFINITY},
    };
    for (const Case& c : cases) {
        const KitStyle s = applied(with_flags(Theme::dark_preset(), c.comfortable, c.reduced));
        EXPECT_EQ(s.spacing.interact_size.y, c.height);
        EXPECT_EQ(s.spacing.item_spacing, c.spacing);
        EXPECT_EQ(s.spacing.button_padding, c.padding);
        EXPECT_EQ(s.animation_time, c.animation);
        EXPECT_EQ(s.scroll_animation.points_per_second, c.scroll_speed);
        // A scroll is capped at 0.3 normally. With reduced motion the cap is 0 and the speed
        // infinite, so neither setting leaves a visible glide.
        EXPECT_EQ(s.scroll_animation.max_duration, c.reduced ? 0.0f : 0.3f);
    }
    const Theme dark = Theme::dark_preset();
    const KitStyle s = applied(dark);
    EXPECT_EQ(s.visuals.panel_fill, dark.background);
    EXPECT_EQ(s.visuals.window_fill, dark.raised);
    EXPECT_EQ(s.visuals.override_text_color, dark.text);
    EXPECT_EQ(s.visuals.selection_bg, dark.accent);
    EXPECT_EQ(s.visuals.active.bg_fill, dark.accent_soft);
    EXPECT_EQ(s.visuals.inactive.rounding, CornerRadius::same(6));
    EXPECT_EQ(s.visuals.window_rounding, CornerRadius::same(10));
    EXPECT_EQ(s.kit_visuals.window_shadow, (Shadow{0, 10, 36, 0, Color32::from_black_alpha(150)}));
    EXPECT_EQ(applied(Theme::light_preset()).kit_visuals.popup_shadow,
              (Shadow{0, 10, 30, 0, Color32::from_black_alpha(38)}));
    // Read back, the style gives the theme's roles (the soft accent and the hover fill are
    // derived from the style's own settings instead).
    Theme back = Theme::from_style(s);
    EXPECT_EQ(back.accent_soft, Color32::from_rgb(29, 33, 60)); // the accent at 14 % over surface
    EXPECT_EQ(back.hover, s.visuals.hovered.weak_bg_fill);
    // The two derived roles are put back by hand, so that the comparison below checks the
    // remaining roles in one go.
    back.accent_soft = dark.accent_soft;
    back.hover = dark.hover;
    EXPECT_EQ(back, dark);
}

TEST(Theme, InstallsOnceAndAgainAfterAForeignStyle) {
    TestUi t;
    Context& ctx = t.ctx();
    const Theme dark = Theme::dark_preset();
    install(dark, ctx);
    // Must remain a snapshot of the first installation, because the checks below compare later
    // states with it.
    const auto first = stored(ctx);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->theme, dark);
    // These are shared pointers, so equality means the very same style object and not merely equal
    // contents.
    EXPECT_EQ(first->style, current_style(ctx));
    EXPECT_EQ(ctx.style().visuals.panel_fill, dark.background);
    EXPECT_EQ(ctx.style().animation_time, 0.14f);

    install(dark, ctx); // the same theme again: nothing happens
    EXPECT_EQ(stored(ctx)->style, first->style);
    EXPECT_EQ(current_style(ctx), first->style);

    // Something else replaces the style: the same theme installs again.
    set_current_style(ctx, std::make_shared<const KitStyle>(*current_style(ctx)));
    // The replacement is an equal copy of the installed style, so only its address differs.
    // Identity, not content, tells install that its style is no longer in force.
    install(dark, ctx);
    EXPECT_NE(stored(ctx)->style, first->style);
    EXPECT_EQ(stored(ctx)->style, current_style(ctx));

    // Dark to light sets the preference, and the light style carries the theme.
    const Theme light = Theme::light_preset();
    install(light, ctx);
    EXPECT_EQ(style_set(ctx).preference, ThemePreference::Light);
    EXPECT_EQ(style_set(ctx).light_style->visuals.panel_fill, light.background);
    // No frame has run since the install, so the new preference must take effect on the context's
    // style at once.
    EXPECT_FALSE(ctx.style().visuals.dark_mode);
    EXPECT_EQ(ctx.style().visuals.panel_fill, light.background);
    EXPECT_EQ(current_for_context(ctx), light);
}

TEST(Theme, CurrentFollowsChangesOfTheStyleInForce) {
    TestUi t;
    Context& ctx = t.ctx();
    // Nothing installed: derived from the stock style, compact at its interaction height.
    const Theme stock = current_for_context(ctx);
    EXPECT_FALSE(stock.comfortable);
    EXPECT_TRUE(stock.dark);
    EXPECT_EQ(stock.background, Visuals::dark().panel_fill);
    EXPECT_EQ(stock.success, Color32::from_rgb(52, 211, 153));

    const Theme teal =
        Theme::from_settings(ThemeSettings::make(Appearance::Dark, Accent::Teal, true, false), ctx);
    install(teal, ctx);
    EXPECT_EQ(current_for_context(ctx), teal);

    // A screen changes the selection colour: it is the accent, and the soft accent follows.
    KitStyle changed = *current_style(ctx);
    changed.visuals.selection_bg = Color32::from_rgb(200, 40, 40);
    changed.visuals.warn_fg_color = Color32::from_rgb(1, 2, 3);
    set_current_style(ctx, std::make_shared<const KitStyle>(changed));
    const Theme now = current_for_context(ctx);
    EXPECT_EQ(now.accent, Color32::from_rgb(200, 40, 40));
    // The soft accent is mixed at 14 % over the surface. Against the teal accent, red rises from
    // 15 to 200, and 14 % of 185 is about 26, which takes the soft red from 20 to 46.
    EXPECT_EQ(now.accent_soft, Color32::from_rgb(46, 25, 31));
    EXPECT_EQ(now.warning, Color32::from_rgb(1, 2, 3));
    EXPECT_EQ(now.success, teal.success);
    // Only the roles behind the two edited colours move. The strong accent stays teal although the
    // accent itself is now red.
    EXPECT_EQ(now.accent_strong, teal.accent_strong);
    EXPECT_TRUE(now.comfortable);

    // A flipped dark flag derives the theme afresh.
    KitStyle flipped = *current_style(ctx);
    flipped.dark = false;
    set_current_style(ctx, std::make_shared<const KitStyle>(flipped));
    // Equality with from_style shows that nothing is carried over from the installed teal theme
    // once the flag differs.
    EXPECT_EQ(current_for_context(ctx), Theme::from_style(flipped));
    EXPECT_FALSE(current_for_context(ctx).dark);
    // The flag alone selects the success colour: this style still has its dark fills, yet the
    // value is no longer the 52, 211, 153 of the dark stock style.
    EXPECT_EQ(current_for_context(ctx).success, Color32::from_rgb(10, 114, 72));
}

TEST(Theme, AScopedThemeAnswersInsideItsScope) {
    TestUi t;
    install(Theme::dark_preset(), t.ctx());
    const Theme light = Theme::light_preset();
    Theme inside;
    Theme nested;
    Theme outside;
    Color32 label_color;
    t.run([&](Ui& ui) {
        with_scoped_theme(ui, light, [&](Ui& scoped) {
            // A child layout made inside the scope must inherit the scoped theme, not fall back to
            // the one installed in the context.
            scoped.horizontal([&](Ui& row) { nested = current(row); });
            inside = current(scoped);
            label_color = scoped.style().visuals.strong_text();
        });
        // Read after the scope has closed but in the same frame, so a scope that failed to restore
        // the outer theme would show here.
        outside = current(ui);
    });
    EXPECT_EQ(inside, light);
    EXPECT_EQ(nested, light);
    EXPECT_EQ(label_color, light.text); // the toolkit's own widgets draw with it too
    EXPECT_EQ(outside, Theme::dark_preset());
}

TEST(Theme, InstallForUiAppliesAtOnceAndReducedMotionStopsAnimation) {
    TestUi t;
    Theme seen;
    // A negative start value cannot be mistaken for the expected 0, so the check also proves that
    // the frame's code ran.
    float animation = -1.0f;
    const Theme calm = with_flags(Theme::light_preset(), true, true);
    t.run([&](Ui& ui) {
        // The Ui already exists with the old style at this point. The reads below show that the
        // call updates it too, not just the frames that follow.
        install_for_ui(calm, ui);
        seen = current(ui);
        animation = ui.style().animation_time;
    });
    EXPECT_EQ(seen, calm);
    EXPECT_EQ(animation, 0.0f);
    // Called every frame with the same theme, it changes nothing further.
    const auto style = current_style(t.ctx());
    t.run([&](Ui& ui) { install_for_ui(calm, ui); });
    EXPECT_EQ(current_style(t.ctx()), style);
}

TEST(Theme, TheToolkitFollowsTheDesktopModeAtTheNextPass) {
    TestUi t;
    // Installs the dark theme first, so the light result below can only come from the preference
    // and mode set afterwards.
    apply_settings(t.ctx(), ThemeSettings::make(Appearance::Dark, Accent::Indigo, true, false));
    style_set(t.ctx()).preference = ThemePreference::System;
    style_set(t.ctx()).system_mode = ThemeMode::Light;
    // The frame draws nothing. It gives the toolkit one pass in which to resolve the System
    // preference to the reported mode.
    t.run([](Ui&) {});
    EXPECT_FALSE(t.ctx().style().visuals.dark_mode);
}

} // namespace theme_test

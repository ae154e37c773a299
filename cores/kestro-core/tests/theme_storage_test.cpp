/*
 * Tests the theme's colour arithmetic and how themes and styles are kept in a toolkit Context. The
 * colour tests run tables through mix and shade. The storage tests start from a fresh TestUi,
 * change its context through the storage functions and read it back, often comparing pointers
 * rather than values, because whether a style is shared, copied or changed in place is part of
 * what they check.
 */
#include <gtest/gtest.h>

#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/storage.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace theme_storage_test {

using namespace kestro_core::theme;
using namespace kestro_core::toolkit;

namespace {

// The colour bytes are already multiplied by alpha: rgba(64, 64, 64, 128) is a mid grey at about
// half opacity, not a dark one.
Color32 rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return Color32::from_rgba_premultiplied(r, g, b, a);
}

} // namespace

TEST(ThemeColor, MixesByTheTable) {
    const Color32 black = Color32::black();
    const Color32 white = Color32::white();
    const Color32 clear = Color32::transparent();
    struct Case {
        Color32 a, b;
        float t;
        Color32 expected;
    };
    // Each byte is blended and rounded: 23 + (132 - 23) * 0.14 = 38.26 gives 38. An amount outside
    // 0..1 ends at the nearer colour. In the last row the bytes blend to 50, 0, 100 with alpha
    // 150, and multiplying by 150 / 255 then gives 29, 0, 59.
    const Case cases[] = {
        {black, white, 0.5f, Color32::from_rgb(128, 128, 128)},
        {black, white, -1.0f, black},
        {black, white, 2.0f, white},
        {clear, clear, 0.5f, clear},
        {white, clear, 0.5f, rgba(64, 64, 64, 128)},
        {Color32::from_rgb(21, 23, 30), Color32::from_rgb(15, 132, 124), 0.14f,
         Color32::from_rgb(20, 38, 43)},
        {Color32::from_rgb(10, 200, 30), Color32::from_rgb(90, 0, 255), 0.0f,
         Color32::from_rgb(10, 200, 30)},
        {Color32::from_rgb(10, 200, 30), Color32::from_rgb(90, 0, 255), 1.0f,
         Color32::from_rgb(90, 0, 255)},
        // Translucent: the mixed colour bytes are taken as straight and premultiplied.
        {rgba(100, 0, 0, 100), rgba(0, 0, 200, 200), 0.5f, rgba(29, 0, 59, 150)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mix(c.a, c.b, c.t), c.expected) << c.t;
    }
}

TEST(ThemeColor, ShadesByTheTableAndStaysInRange) {
    struct Case {
        Color32 color;
        bool black;
        float amount;
        Color32 expected;
    };
    // Shading moves each byte towards black or white: 200 * 0.92 = 184, or 200 + 55 * 0.08 =
    // 204.4, giving 204. A negative amount moves away, so 200 doubles to 400 and is clamped to
    // 255. Alpha is unchanged. Bytes are rounded before premultiplying: in the last row 25 * 0.5 =
    // 12.5 becomes 13, and 13 * 128 / 255 = 6.5 becomes 7.
    const Case cases[] = {
        {Color32::from_rgb(200, 100, 50), true, 0.08f, Color32::from_rgb(184, 92, 46)},
        {Color32::from_rgb(200, 100, 50), false, 0.08f, Color32::from_rgb(204, 112, 66)},
        {Color32::transparent(), false, 0.5f, Color32::transparent()},
        {Color32::from_rgb(200, 100, 50), false, 1.5f, Color32::from_rgb(255, 255, 255)},
        {Color32::from_rgb(200, 100, 50), true, -1.0f, Color32::from_rgb(255, 200, 100)},
        // Translucent, beyond 0..1: the bytes are clamped before they are premultiplied.
        {rgba(100, 50, 25, 128), false, 1.5f, rgba(128, 128, 128, 128)},
        {rgba(100, 50, 25, 128), true, 1.5f, rgba(0, 0, 0, 128)},
        {rgba(100, 50, 25, 128), true, -2.0f, rgba(128, 75, 38, 128)},
        {rgba(100, 50, 25, 128), true, 0.5f, rgba(25, 13, 7, 128)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shade(c.color, c.black, c.amount), c.expected) << c.amount;
    }
}

TEST(ThemeStorage, StoredThemeIsTypedAndShared) {
    TestUi t;
    Context& ctx = t.ctx();
    EXPECT_FALSE(stored(ctx));
    ctx.memory().insert_temp<ScopedTheme>(theme_id(), ScopedTheme{});
    EXPECT_FALSE(stored(ctx)); // another type under the Id
    Theme theme;
    theme.background = Color32::from_rgb(1, 2, 3);
    auto style = std::make_shared<const KitStyle>(KitStyle::stock(ThemeMode::Light));
    store_installed(ctx, theme_id(), theme, style);
    const auto read = stored(ctx);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->theme, theme);
    EXPECT_EQ(read->style, style); // the very style, shared
    EXPECT_EQ(stored_with_id(ctx, theme_id())->style.get(), style.get());
}

TEST(ThemeStorage, FindsOnlyAScopedThemeInAScopesTags) {
    Theme dark;
    dark.dark = true;
    // Both values hold the same theme and no style, so only the type can make the lookup accept
    // one and refuse the other.
    const auto scoped = std::make_shared<const ScopedTheme>(ScopedTheme{nullptr, dark});
    const auto installed = std::make_shared<const InstalledTheme>(InstalledTheme{nullptr, dark});
    const std::string name(SCOPED_THEME_TAG);
    struct Case {
        std::vector<UiTag> tags;
        bool found;
    };
    // A tag counts only if its name, its type and a non-null value all fit; each of the early rows
    // breaks one of these. In the last row a null int tag hides the good one before it.
    const Case cases[] = {
        {{}, false},
        {{{name, typeid(ScopedTheme), nullptr}}, false},
        {{{name, typeid(int), std::make_shared<const int>(3)}}, false},
        {{{name, typeid(InstalledTheme), installed}}, false},
        {{{"other", typeid(ScopedTheme), scoped}}, false},
        {{{name, typeid(ScopedTheme), scoped}}, true},
        {{{"other", typeid(int), nullptr}, {name, typeid(ScopedTheme), scoped}}, true},
        // The latest tag of the name decides, as a table of names would keep it.
        {{{name, typeid(ScopedTheme), scoped}, {name, typeid(int), nullptr}}, false},
    };
    for (const Case& c : cases) {
        const ScopedTheme* found = scoped_theme(c.tags);
        EXPECT_EQ(found != nullptr, c.found) << c.tags.size();
        if (found != nullptr) {
            EXPECT_EQ(found->theme, dark);
        }
    }
}

TEST(ThemeStorage, SetCurrentStyleReplacesTheStyleOfTheModeInForce) {
    TestUi t;
    Context& ctx = t.ctx();
    StyleSet& set = style_set(ctx);
    EXPECT_EQ(set.preference, ThemePreference::System);
    EXPECT_EQ(set.mode(), ThemeMode::Dark); // the fallback until the desktop reports a mode
    const auto light_before = set.light_style;
    KitStyle big = KitStyle::stock(ThemeMode::Dark);
    big.text_styles[TextStyle::Body] = FontId::proportional(20.0f);
    auto dark = std::make_shared<const KitStyle>(big);
    // With dark in force only the dark slot may change; the light pointer taken earlier must still
    // be the same object.
    set_current_style(ctx, dark);
    EXPECT_EQ(style_set(ctx).dark_style, dark);
    EXPECT_EQ(style_set(ctx).light_style, light_before);
    EXPECT_EQ(current_style(ctx), dark);
    // The toolkit draws with the style in force.
    EXPECT_EQ(ctx.style().font(TextStyle::Body).size, 20.0f);

    // The preference is still System, so the reported mode alone switches the style in force, and
    // the next call fills the light slot and leaves the dark one.
    style_set(ctx).system_mode = ThemeMode::Light;
    auto light = std::make_shared<const KitStyle>(KitStyle::stock(ThemeMode::Light));
    set_current_style(ctx, light);
    EXPECT_EQ(style_set(ctx).light_style, light);
    EXPECT_EQ(style_set(ctx).dark_style, dark);
    EXPECT_FALSE(ctx.style().visuals.dark_mode);
}

TEST(ThemeStorage, SetModeCopiesASharedStyleAndSetsThePreference) {
    TestUi t;
    Context& ctx = t.ctx();
    const std::shared_ptr<const KitStyle> held = style_set(ctx).dark_style; // shared
    // A raw pointer on purpose: a shared_ptr here would be a second owner, and the light style
    // would then be copied instead of changed in place.
    const KitStyle* light_before = style_set(ctx).light_style.get();        // not shared
    KeptSettings kept;
    kept.tooltip_delay = 0.9f;
    // The last argument picks the mode, true for light and false for dark, but the settings go
    // into both styles.
    set_mode(ctx, kept, true);
    const StyleSet& set = style_set(ctx);
    EXPECT_EQ(set.preference, ThemePreference::Light);
    EXPECT_NE(set.dark_style, held);
    EXPECT_EQ(set.dark_style->kept, kept);
    EXPECT_EQ(held->kept, KeptSettings{});          // the other holder keeps the old values
    EXPECT_EQ(set.light_style.get(), light_before); // changed in place
    EXPECT_EQ(set.light_style->kept, kept);
    EXPECT_EQ(ctx.style().tooltip_delay, 0.9f);
    EXPECT_FALSE(ctx.style().visuals.dark_mode);
    // Equal settings leave both styles alone.
    const auto dark_now = set.dark_style;
    set_mode(ctx, kept, false);
    EXPECT_EQ(style_set(ctx).dark_style, dark_now);
    EXPECT_EQ(style_set(ctx).preference, ThemePreference::Dark);
}

} // namespace theme_storage_test

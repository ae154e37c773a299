#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/settings_row.hpp"
#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace settings_row_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
namespace row = kestro_core::settings_row;
using i18n::Language;

namespace {

// The rectangle of the first text shape that reads `text`.
std::optional<Rect> text_rect(const TestUi& t, std::string_view text) {
    for (const ClippedShape& cs : t.shapes()) {
        if (const auto* s = std::get_if<TextShape>(&cs.shape)) {
            if (s->galley->text == text) {
                return Rect::from_min_size(s->pos, s->galley->size());
            }
        }
    }
    return std::nullopt;
}

// A row of each kind in an area `width` wide at (20, 20).
struct Rows {
    TestUi t;
    float width = 400.0f;
    theme::Appearance appearance = theme::Appearance::System;
    Response language;
    Response look;
    bool language_changed = false;
    bool look_changed = false;
    // The active language right after the language row returned in the pass it changed.
    Language active_after_row = Language::None;

    Rows() { theme::install(theme::Theme::dark_preset(), t.ctx()); }
    void frame() {
        t.run([&](Ui& ui) {
            Ui area = ui.new_child(UiBuilder().with_id_salt("area").with_max_rect(
                Rect::from_min_size({20.0f, 20.0f}, {width, 500.0f})));
            language = row::show_language(area, "test-language");
            if (language.changed()) {
                active_after_row = i18n::active_language(area.ctx());
            }
            language_changed = language_changed || language.changed();
            look = row::show_appearance(area, "test-appearance", appearance);
            look_changed = look_changed || look.changed();
        });
    }
    void frames(int n = 3) {
        for (int i = 0; i < n; ++i) {
            frame();
        }
    }
    // A press and, a frame later, a release on the text; the flags gather both passes.
    void click_text(std::string_view text) {
        const auto rect = text_rect(t, text);
        ASSERT_TRUE(rect.has_value()) << text;
        language_changed = false;
        look_changed = false;
        t.press(rect->center());
        frame();
        t.release(rect->center());
        frame();
    }
};

} // namespace

TEST(SettingsRow, ControlBesideTheLabelFrom360PointsElseUnderIt) {
    EXPECT_TRUE(row::is_wide(360.0f, false));
    EXPECT_FALSE(row::is_wide(359.9f, false));
    EXPECT_FALSE(row::is_wide(559.0f, true));
    EXPECT_TRUE(row::is_wide(560.0f, true));
    for (const float width : {360.0f, 359.0f}) {
        Rows r;
        r.width = width;
        r.frames();
        const auto label = text_rect(r.t, "Language");
        ASSERT_TRUE(label.has_value());
        const Rect control = r.language.rect;
        // The control stands at the right edge either way.
        EXPECT_NEAR(control.max.x, 20.0f + width, 0.5f) << width;
        EXPECT_NEAR(label->min.x, 20.0f, 0.5f) << width;
        if (width >= 360.0f) {
            EXPECT_LT(control.min.y, label->max.y) << "one line";
            EXPECT_GE(control.min.x - label->max.x, row::CONTROL_GAP - 0.5f);
        } else {
            EXPECT_GE(control.min.y, label->max.y + row::NARROW_GAP - 0.5f) << "label above";
        }
        // The appearance card follows under the language row.
        ASSERT_TRUE(text_rect(r.t, "Appearance").has_value());
        EXPECT_GT(text_rect(r.t, "Appearance")->min.y, control.max.y);
    }
}

TEST(SettingsRow, ChoosingALanguageMakesItActiveAtOnceAndKeepsTheSelection) {
    Rows r;
    r.frames();
    EXPECT_EQ(i18n::active_language(r.t.ctx()), Language::English);
    ASSERT_TRUE(text_rect(r.t, "English").has_value());
    r.t.press(r.language.rect.center());
    r.frame();
    r.t.release(r.language.rect.center());
    r.frames();
    // The list shows every language under its own name.
    for (const char* name :
         {"English", "简体中文", "繁體中文", "日本語", "한국어", "Deutsch", "Français"}) {
        EXPECT_TRUE(text_rect(r.t, name).has_value()) << name;
    }
    r.click_text("Deutsch");
    EXPECT_TRUE(r.language_changed);
    EXPECT_EQ(r.active_after_row, Language::German);
    EXPECT_EQ(i18n::saved_selection(r.t.ctx()), std::optional<std::string>("de"));
    r.frames();
    // The labels follow the new language; the chosen entry keeps its own name.
    EXPECT_FALSE(text_rect(r.t, "Language").has_value());
    EXPECT_TRUE(text_rect(r.t, "Deutsch").has_value());
    EXPECT_FALSE(text_rect(r.t, "Appearance").has_value());
}

TEST(SettingsRow, TheAppearanceSegmentsRewriteTheByte) {
    Rows r;
    r.frames();
    r.click_text("Light");
    EXPECT_EQ(r.appearance, theme::Appearance::Light);
    EXPECT_TRUE(r.look_changed);
    r.frames();
    // The chosen segment again changes nothing.
    r.click_text("Light");
    EXPECT_FALSE(r.look_changed);
    EXPECT_EQ(r.appearance, theme::Appearance::Light);
    r.click_text("Dark");
    EXPECT_EQ(r.appearance, theme::Appearance::Dark);
    r.frames();
    r.click_text("System");
    EXPECT_EQ(r.appearance, theme::Appearance::System);

    // A byte past Dark shows Dark: clicking Dark is no change and the byte stays.
    r.appearance = static_cast<theme::Appearance>(7);
    r.frames();
    r.click_text("Dark");
    EXPECT_FALSE(r.look_changed);
    EXPECT_EQ(static_cast<uint8_t>(r.appearance), 7);
}

TEST(SettingsRow, TheFontsBakeEveryLanguageName) {
    // 體 (Traditional Chinese) and 한, 국 (Korean) are in no catalog text of their own.
    const auto ranges = fonts::ui_glyph_ranges();
    for (const char16_t c : {u'\u9AD4', u'\uD55C', u'\uAD6D', u'\u00E7', u'\u0420'}) {
        EXPECT_TRUE(std::any_of(ranges.begin(), ranges.end(), [&](const GlyphRange& r) {
            return r.first <= c && c <= r.last;
        })) << int(c);
    }
}

} // namespace settings_row_test

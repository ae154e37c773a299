#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/fonts/kit_fonts.hpp"
#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/theme/style_set.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

using namespace kestro_core;
using namespace kestro_core::toolkit;

namespace {

using Names = std::vector<std::string>;

// The galley of `text` in `family` at 14 points, once its size is baked.
std::shared_ptr<const Galley> baked_layout(TestUi& t, const std::string& text,
                                           const std::string& family) {
    std::shared_ptr<const Galley> galley;
    for (int i = 0; i < 2; ++i) {
        t.run([&](Ui& ui) {
            galley = ui.ctx().layout(LayoutJob::simple(
                text, FontId{14.0f, FontFamily::named(family)}, Color32::white()));
        });
        t.advance_time(1.0);
    }
    return galley;
}

std::vector<float> advances(const Galley& g) {
    std::vector<float> out;
    for (const auto& row : g.rows) {
        for (const auto& glyph : row.glyphs) {
            out.push_back(glyph.advance);
        }
    }
    return out;
}

} // namespace

TEST(UiFonts, FamiliesSearchInterThenTheDefaultsThenCjk) {
    TestUi t;
    const auto start = std::chrono::steady_clock::now();
    fonts::install_ui_fonts(t.ctx());
    t.run([](Ui&) {});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("install_and_first_frame_ms", std::to_string(seconds * 1000.0));
    const FontDefinitions& defs = t.ctx().fonts();
    EXPECT_EQ(defs.families.at("proportional"),
              (Names{"kestro-inter-regular", "dejavu-sans", "kestro-cjk"}));
    EXPECT_EQ(defs.families.at("monospace"), (Names{"dejavu-sans-mono", "kestro-cjk"}));
    EXPECT_EQ(defs.families.at("kestro-button"),
              (Names{"kestro-inter-button", "kestro-ui-fallback-dejavu-sans", "kestro-cjk"}));
    EXPECT_EQ(defs.families.at("kestro-emphasis"),
              (Names{"kestro-inter-emphasis", "kestro-ui-fallback-dejavu-sans", "kestro-cjk"}));
    for (const auto& [name, data] : defs.font_data) {
        EXPECT_FALSE(data.builtin) << name;
    }
    // The fallback copy shares the default font's bytes; the CJK font is the SC face.
    const FontData& copy = defs.font_data.at("kestro-ui-fallback-dejavu-sans");
    EXPECT_EQ(copy.bytes.data(), defs.font_data.at("dejavu-sans").bytes.data());
    EXPECT_EQ(defs.font_data.at("kestro-cjk").face_index, 2u);
    EXPECT_EQ(defs.font_data.at("kestro-cjk").bytes.data(), fonts::cjk_font_bytes().data());
    // Three weights of one embedded file: three named instances.
    const uint32_t regular = defs.font_data.at("kestro-inter-regular").named_instance;
    const uint32_t button = defs.font_data.at("kestro-inter-button").named_instance;
    const uint32_t emphasis = defs.font_data.at("kestro-inter-emphasis").named_instance;
    EXPECT_NE(regular, 0u);
    EXPECT_LT(regular, button);
    EXPECT_LT(button, emphasis);
    EXPECT_EQ(defs.font_data.at("kestro-inter-regular").bytes.data(),
              defs.font_data.at("kestro-inter-button").bytes.data());
}

TEST(UiFonts, ButtonAndHeadingStylesChangeFamilyAndKeepTheirSize) {
    TestUi t;
    theme::StyleSet& set = theme::style_set(t.ctx());
    const auto before = set.dark_style->text_styles;
    fonts::install_ui_fonts(t.ctx());
    for (const auto* style : {set.dark_style.get(), set.light_style.get()}) {
        const FontId button = style->text_styles.at(TextStyle::Button);
        const FontId heading = style->text_styles.at(TextStyle::Heading);
        EXPECT_EQ(button,
                  (FontId{before.at(TextStyle::Button).size, FontFamily::named("kestro-button")}));
        EXPECT_EQ(heading, (FontId{before.at(TextStyle::Heading).size,
                                   FontFamily::named("kestro-emphasis")}));
        EXPECT_EQ(style->text_styles.at(TextStyle::Body), before.at(TextStyle::Body));
    }
    EXPECT_EQ(t.ctx().style().font(TextStyle::Button).family.name, "kestro-button");
    set.preference = theme::ThemePreference::Light;
    t.run([](Ui&) {});
    EXPECT_FALSE(t.ctx().style().visuals.dark_mode);
    EXPECT_EQ(t.ctx().style().font(TextStyle::Heading).family.name, "kestro-emphasis");
    // A style without a Heading keeps it missing.
    theme::KitStyle bare;
    bare.text_styles.erase(TextStyle::Heading);
    fonts::emphasize_text_styles(bare);
    EXPECT_FALSE(bare.text_styles.contains(TextStyle::Heading));
    EXPECT_EQ(bare.text_styles.at(TextStyle::Button).family.name, "kestro-button");
}

TEST(UiFonts, LatinFromInterMediumAndHanFromTheCjkFace) {
    TestUi t;
    fonts::install_ui_fonts(t.ctx());
    FontDefinitions defs = t.ctx().fonts();
    defs.families["ref-inter-500"] = {"kestro-inter-button"};
    defs.families["ref-inter-400"] = {"kestro-inter-regular"};
    defs.families["ref-cjk"] = {"kestro-cjk"};
    t.ctx().set_fonts(defs);
    // The Han characters are baked on demand: the first layout at this size misses them and
    // asks for them; the next frame has them.
    uint32_t missing_first = 0;
    t.run([&](Ui& ui) {
        missing_first =
            ui.ctx()
                .layout(LayoutJob::simple("Play \u518d\u751f",
                                          FontId{14.0f, FontFamily::named("kestro-button")},
                                          Color32::white()))
                ->missing_glyphs;
    });
    EXPECT_EQ(missing_first, 2u);
    EXPECT_TRUE(t.next_repaint_in().has_value()); // the rebuild comes by itself
    t.advance_time(1.0);
    const auto mixed = baked_layout(t, "Play \u518d\u751f", "kestro-button");
    EXPECT_EQ(mixed->missing_glyphs, 0u);
    const auto latin = advances(*baked_layout(t, "Play ", "ref-inter-500"));
    const auto han = advances(*baked_layout(t, "\u518d\u751f", "ref-cjk"));
    const auto regular = advances(*baked_layout(t, "Play ", "ref-inter-400"));
    std::vector<float> expected = latin;
    expected.insert(expected.end(), han.begin(), han.end());
    EXPECT_EQ(advances(*mixed), expected);
    EXPECT_NE(latin, regular); // the weights are told apart
}

TEST(KitFontsDeathTest, AMalformedAxisTagIsABrokenInvariant) {
    const fonts::FontVariation bad[] = {{{'w', 'g', 'h', '\n'}, 400.0f}};
    EXPECT_DEATH(fonts::named_instance_for(fonts::inter_font_bytes(), 0, bad),
                 "a four-character axis tag");
}

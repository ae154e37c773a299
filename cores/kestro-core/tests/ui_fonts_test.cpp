/*
 * Checks that installing the fonts sets up the search order of each family, binds the text styles
 * to those families, and gets real glyphs onto the screen. Glyphs outside the prepared ranges are
 * baked on demand: a layout reports them missing, a repaint is scheduled, and a later frame has
 * them. Tests that measure text therefore lay it out over two frames and keep the second result.
 * Shared buffers and shared styles are checked by address, since equal contents would not show
 * whether a copy was made.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/fonts/inter.hpp"
#include "kestro_core/fonts/music_font.hpp"
#include "kestro_core/fonts/text_styles.hpp"
#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/theme/style_set.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace ui_fonts_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;

namespace {

using Names = std::vector<std::string>;

// The galley of `text` in `family` at 14 points, once its size is baked.
std::shared_ptr<const Galley> baked_layout(TestUi& t, const std::string& text,
                                           const std::string& family, float size = 14.0f) {
    std::shared_ptr<const Galley> galley;
    // The first frame may find glyphs missing and ask for them. The second overwrites the galley
    // with a layout made after the rebuild, and that one is returned.
    for (int i = 0; i < 2; ++i) {
        t.run([&](Ui& ui) {
            galley = ui.ctx().layout(
                LayoutJob::simple(text, FontId{size, FontFamily::named(family)}, Color32::white()));
        });
        // Moves test time on so that a repaint requested by the first frame is due before the
        // second one.
        t.advance_time(1.0);
    }
    return galley;
}

// Flattens the rows into one list in reading order, with an entry for every glyph, blanks
// included, so that the layouts of two texts can be joined and compared.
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
    // The time is recorded and not asserted, so a slow machine cannot fail the test. It covers the
    // first frame as well as the install call.
    RecordProperty("install_and_first_frame_ms", std::to_string(seconds * 1000.0));
    const FontDefinitions& defs = t.ctx().fonts();
    // The order is the search order. The CJK font stands last, so a character that an earlier font
    // also has is not taken from it.
    EXPECT_EQ(defs.families.at("proportional"),
              (Names{"kestro-inter-regular", "dejavu-sans", "kestro-cjk"}));
    EXPECT_EQ(defs.families.at("monospace"), (Names{"dejavu-sans-mono", "kestro-cjk"}));
    EXPECT_EQ(defs.families.at("kestro-button"),
              (Names{"kestro-inter-button", "kestro-ui-fallback-dejavu-sans", "kestro-cjk"}));
    EXPECT_EQ(defs.families.at("kestro-emphasis"),
              (Names{"kestro-inter-emphasis", "kestro-ui-fallback-dejavu-sans", "kestro-cjk"}));
    // Covers every registered font, so a default font that still carried the builtin mark would be
    // named in the failure.
    for (const auto& [name, data] : defs.font_data) {
        EXPECT_FALSE(data.builtin) << name;
    }
    // The fallback copy shares the default font's bytes; the CJK font is the SC face.
    const FontData& copy = defs.font_data.at("kestro-ui-fallback-dejavu-sans");
    // The same data pointer means that the second entry refers to the existing buffer instead of
    // duplicating a whole font in memory.
    EXPECT_EQ(copy.bytes.data(), defs.font_data.at("dejavu-sans").bytes.data());
    EXPECT_EQ(defs.font_data.at("kestro-cjk").face_index, 2u);
    EXPECT_EQ(defs.font_data.at("kestro-cjk").bytes.data(), fonts::cjk_font_bytes().data());
    // Three weights of one embedded file: three named instances.
    const uint32_t regular = defs.font_data.at("kestro-inter-regular").named_instance;
    const uint32_t button = defs.font_data.at("kestro-inter-button").named_instance;
    const uint32_t emphasis = defs.font_data.at("kestro-inter-emphasis").named_instance;
    // Zero is ruled out so that the regular weight, too, is chosen by an explicit instance. The
    // numbers rise with the weight.
    EXPECT_NE(regular, 0u);
    EXPECT_LT(regular, button);
    EXPECT_LT(button, emphasis);
    EXPECT_EQ(defs.font_data.at("kestro-inter-regular").bytes.data(),
              defs.font_data.at("kestro-inter-button").bytes.data());
}

TEST(UiFonts, ButtonAndHeadingStylesChangeFamilyAndKeepTheirSize) {
    TestUi t;
    theme::StyleSet& set = theme::style_set(t.ctx());
    // A copy taken before the install. It also serves as the reference for the light style below,
    // so both styles must start out with the same text styles.
    const auto before = set.dark_style->text_styles;
    fonts::install_ui_fonts(t.ctx());
    // The raw pointers are fetched after the install, because binding the fonts may put a new
    // style object in place of a shared one.
    for (const auto* style : {set.dark_style.get(), set.light_style.get()}) {
        const FontId button = style->text_styles.at(TextStyle::Button);
        const FontId heading = style->text_styles.at(TextStyle::Heading);
        EXPECT_EQ(button,
                  (FontId{before.at(TextStyle::Button).size, FontFamily::named("kestro-button")}));
        EXPECT_EQ(heading, (FontId{before.at(TextStyle::Heading).size,
                                   FontFamily::named("kestro-emphasis")}));
        // Body is compared whole, family included: only Button and Heading may be rebound.
        EXPECT_EQ(style->text_styles.at(TextStyle::Body), before.at(TextStyle::Body));
    }
    EXPECT_EQ(t.ctx().style().font(TextStyle::Button).family.name, "kestro-button");
    // Switching to light and running a frame shows that the binding survives a change of mode and
    // was not made for the active style alone.
    set.preference = theme::ThemePreference::Light;
    t.run([](Ui&) {});
    EXPECT_FALSE(t.ctx().style().visuals.dark_mode);
    EXPECT_EQ(t.ctx().style().font(TextStyle::Heading).family.name, "kestro-emphasis");
    // A style without a Heading keeps it missing.
    theme::KitStyle bare;
    bare.text_styles.erase(TextStyle::Heading);
    // The style must be looked up without creating it. Indexing the map for Heading would insert
    // an entry and break the check below.
    fonts::emphasize_text_styles(bare);
    EXPECT_FALSE(bare.text_styles.contains(TextStyle::Heading));
    EXPECT_EQ(bare.text_styles.at(TextStyle::Button).family.name, "kestro-button");
}

TEST(UiFonts, LatinFromInterMediumAndHanFromTheCjkFace) {
    TestUi t;
    fonts::install_ui_fonts(t.ctx());
    // Works on a copy of the definitions. The reference families take effect only once the whole
    // set is handed back through set_fonts.
    FontDefinitions defs = t.ctx().fonts();
    // Each reference family holds a single font, so an advance measured in it can have come from
    // no other font.
    defs.families["ref-inter-500"] = {"kestro-inter-button"};
    defs.families["ref-inter-400"] = {"kestro-inter-regular"};
    defs.families["ref-cjk"] = {"kestro-cjk"};
    t.ctx().set_fonts(defs);
    // Han characters outside the catalogs (海山) are baked on demand: the first layout at this
    // size misses them and asks for them; the next frame has them.
    uint32_t missing_first = 0;
    // Lays the text out directly, since baked_layout would return only the second frame and hide
    // the missing count.
    t.run([&](Ui& ui) {
        missing_first =
            ui.ctx()
                .layout(LayoutJob::simple("Play \u6d77\u5c71",
                                          FontId{14.0f, FontFamily::named("kestro-button")},
                                          Color32::white()))
                ->missing_glyphs;
    });
    // Two for the two Han characters; the Latin letters and the blank are already baked.
    EXPECT_EQ(missing_first, 2u);
    EXPECT_TRUE(t.next_repaint_in().has_value()); // the rebuild comes by itself
    t.advance_time(1.0);
    const auto mixed = baked_layout(t, "Play \u6d77\u5c71", "kestro-button");
    EXPECT_EQ(mixed->missing_glyphs, 0u);
    // The text is split after the blank. The five advances from Inter followed by the two from the
    // CJK font must equal the seven of the mixed text.
    const auto latin = advances(*baked_layout(t, "Play ", "ref-inter-500"));
    const auto han = advances(*baked_layout(t, "\u6d77\u5c71", "ref-cjk"));
    const auto regular = advances(*baked_layout(t, "Play ", "ref-inter-400"));
    std::vector<float> expected = latin;
    expected.insert(expected.end(), han.begin(), han.end());
    EXPECT_EQ(advances(*mixed), expected);
    // Without this difference the match above would prove nothing about the weight, as the 400
    // advances would fit just as well.
    EXPECT_NE(latin, regular); // the weights are told apart
}

TEST(UiFonts, MusicSignsInLabelsAndPartNamesDrawRealGlyphs) {
    TestUi t;
    fonts::install_ui_fonts(t.ctx());
    // The note toolbar's signs, the key buttons' labels, part names.
    const char* const texts[] = {"\u266D",          "\u266E",          "\u266F",
                                 "3\u266D",         "4\u266F",         "B\u266D Trumpet",
                                 "Horn in F\u266F", "E\u266D Clarinet"};
    for (const char* family : {"kestro-button", "proportional", "kestro-emphasis"}) {
        for (const char* text : texts) {
            SCOPED_TRACE(testing::Message() << family << ": " << text);
            const auto galley = baked_layout(t, text, family);
            // Covers the whole text, while the loop below looks at each glyph and can also catch
            // one that was found but has nothing to draw.
            EXPECT_EQ(galley->missing_glyphs, 0u);
            for (const auto& row : galley->rows) {
                for (const auto& glyph : row.glyphs) {
                    // A blank takes up width but has no ink, so it is left out of the visibility
                    // and height checks.
                    if (glyph.ch != U' ') {
                        EXPECT_TRUE(glyph.visible);
                        EXPECT_GT(glyph.rect.height(), 0.0f);
                    }
                }
            }
        }
    }
    // The flat is a glyph of its own, not the fallback drawn for a missing character.
    const auto flat = baked_layout(t, "\u266D", "kestro-button");
    const auto missing = baked_layout(t, "\uFFFF", "kestro-button");
    // The two count checks are assertions because the last line indexes the first row and glyph of
    // both galleys.
    ASSERT_EQ(flat->glyph_count(), 1u);
    ASSERT_EQ(missing->glyph_count(), 1u);
    EXPECT_EQ(missing->missing_glyphs, 1u);
    // Texture coordinates tell the two images apart. Had the flat been drawn with the fallback
    // glyph, both would point at the same place.
    EXPECT_NE(flat->rows[0].glyphs[0].uv, missing->rows[0].glyphs[0].uv);
}

TEST(UiFonts, CharactersOfANameFromAFileAreBakedWhenAsked) {
    TestUi t;
    fonts::install_ui_fonts(t.ctx());
    // Letterlike, mathematical, Armenian and Hebrew characters: in no fixed range.
    const std::string name = "Violoncelle \u2116 2 \u221E \u0531 \u05E9";
    // Confirms the premise first: if a prepared range came to include one of the four characters,
    // the missing count below would no longer be 4.
    const auto ranges = fonts::ui_glyph_ranges();
    for (const char16_t c : {u'\u2116', u'\u221E', u'\u0531', u'\u05E9'}) {
        EXPECT_FALSE(std::ranges::any_of(
            ranges, [c](const GlyphRange& r) { return r.first <= c && c <= r.last; }));
    }
    uint32_t missing_first = 0;
    t.run([&](Ui& ui) {
        missing_first =
            ui.ctx()
                .layout(LayoutJob::simple(name, FontId::proportional(14.0f), Color32::white()))
                ->missing_glyphs;
    });
    // The numero sign, the infinity sign, the Armenian letter and the Hebrew letter; the Latin
    // letters, the digit and the blanks are there from the start.
    EXPECT_EQ(missing_first, 4u);
    EXPECT_TRUE(t.next_repaint_in().has_value()); // the rebuild comes by itself
    t.advance_time(1.0);
    EXPECT_EQ(baked_layout(t, name, "proportional")->missing_glyphs, 0u);
    // The same characters must be available in the button family as well, although the first
    // request was made for the proportional one.
    EXPECT_EQ(baked_layout(t, name, "kestro-button")->missing_glyphs, 0u);
}

TEST(UiFonts, GlyphRangesTakeTheKitCharactersAndAnApplicationsOwn) {
    // Both ends of a range belong to it, so a range with equal ends covers exactly one character.
    const auto covers = [](const std::vector<GlyphRange>& ranges, char16_t c) {
        return std::ranges::any_of(
            ranges, [c](const GlyphRange& r) { return r.first <= c && c <= r.last; });
    };
    // The characters are listed in descending order, and the first two are neighbours, so the
    // ranges cannot depend on sorted input.
    const char16_t app_only[] = {u'\uAC9F', u'\uAC9E', u'\u732B'};
    const auto kit = fonts::ui_glyph_ranges();
    const auto both = fonts::ui_glyph_ranges(app_only);
    for (char16_t c : i18n::kit_catalog_characters()) {
        EXPECT_TRUE(covers(kit, c));
    }
    for (char16_t c : app_only) {
        // Shows that the characters are new to the kit's own ranges; otherwise finding them in the
        // combined ranges would say nothing about the argument.
        EXPECT_FALSE(covers(kit, c)) << static_cast<int>(c);
        EXPECT_TRUE(covers(both, c)) << static_cast<int>(c);
    }
}

// GoogleTest runs suites whose names end in DeathTest before the others, which keeps the forked
// child processes away from state left by earlier tests.
TEST(KitFontsDeathTest, AMalformedAxisTagIsABrokenInvariant) {
    // Only the fourth character is bad. The weight 400 does have an instance, so the abort can be
    // put down to the tag.
    const fonts::FontVariation bad[] = {{{'w', 'g', 'h', '\n'}, 400.0f}};
    EXPECT_DEATH((void)fonts::named_instance_for(fonts::inter_font_bytes(), 0, bad),
                 "a four-character axis tag");
}

TEST(KitFontsDeathTest, AWeightWithoutANamedInstanceIsABrokenInvariant) {
    // 450 lies between the instances for 400 and 500. It must abort rather than settle on the
    // nearer or the next one.
    EXPECT_DEATH(fonts::inter_font_data(450.0f), "an Inter weight with a named instance");
}

TEST(KitFonts, TheThreeWeightsAreTheirOwnNamedInstancesOfOneCopy) {
    const FontData regular = fonts::inter_font_data(400.0f);
    const FontData button = fonts::inter_font_data(500.0f);
    const FontData emphasis = fonts::inter_font_data(600.0f);
    EXPECT_EQ(regular.named_instance, 4u);
    EXPECT_EQ(button.named_instance, 5u);
    EXPECT_EQ(emphasis.named_instance, 6u);
    EXPECT_EQ(regular.bytes.data(), emphasis.bytes.data());
    EXPECT_EQ(regular.tweak, FontTweak{});
    EXPECT_EQ(regular.face_index, 0u);
    // "Hamburgefonts" is wider with each weight (at a size where whole-point advances tell
    // them apart): the instance reaches the rasterizer.
    TestUi t;
    // Registers the three weights, so that each can be given a family of its own below.
    fonts::install_ui_fonts(t.ctx());
    FontDefinitions defs = t.ctx().fonts();
    defs.families["ref-400"] = {"kestro-inter-regular"};
    defs.families["ref-500"] = {"kestro-inter-button"};
    defs.families["ref-600"] = {"kestro-inter-emphasis"};
    t.ctx().set_fonts(defs);
    const float w400 = baked_layout(t, "Hamburgefonts", "ref-400", 40.0f)->rect.width();
    const float w500 = baked_layout(t, "Hamburgefonts", "ref-500", 40.0f)->rect.width();
    const float w600 = baked_layout(t, "Hamburgefonts", "ref-600", 40.0f)->rect.width();
    // Rules out an empty layout, whose zero width could otherwise satisfy the first of the
    // comparisons below.
    EXPECT_GT(w400, 0.0f);
    // The widths must grow strictly. If the instance number were dropped on the way, all three
    // families would draw the same outlines at the same width.
    EXPECT_LT(w400, w500);
    EXPECT_LT(w500, w600);
}

TEST(KitFonts, AStyleSharedBeforeBindingIsCopiedAndTheOtherHolderKeepsIt) {
    TestUi t;
    theme::StyleSet& set = theme::style_set(t.ctx());
    // A second owner of the style. Changing it in place would alter what this holder sees, so
    // apply_to_all_styles has to replace the set's pointer with a changed copy.
    const std::shared_ptr<const theme::KitStyle> other_holder = set.dark_style;
    const auto before = other_holder->text_styles;
    fonts::apply_to_all_styles(t.ctx());
    EXPECT_NE(set.dark_style.get(), other_holder.get());
    EXPECT_EQ(other_holder->text_styles, before);
    EXPECT_EQ(set.dark_style->text_styles.at(TextStyle::Heading).family.name, "kestro-emphasis");
    // A style held by the set alone is changed in place.
    const theme::KitStyle* light = set.light_style.get();
    fonts::apply_to_all_styles(t.ctx());
    EXPECT_EQ(set.light_style.get(), light);
}

TEST(KitFonts, KitFontTakesOverrideThenHeadingThenBodyThenProportional) {
    TestUi t;
    fonts::install_ui_fonts(t.ctx());
    // Builds a shared style from the defaults with one change applied, so each variant differs
    // only in the entries it names.
    auto with = [](auto change) {
        Style s;
        change(s);
        return std::make_shared<const Style>(s);
    };
    // The sizes 11 here and 13 below differ from the 18 requested later, which shows that kit_font
    // takes the family from the style and the size from its argument.
    const auto overridden = with([](Style& s) { s.override_font = FontId::monospace(11.0f); });
    const auto no_heading = with([](Style& s) {
        s.text_styles.erase(TextStyle::Heading);
        s.text_styles[TextStyle::Body] = FontId{13.0f, FontFamily::named("kestro-button")};
    });
    const auto neither = with([](Style& s) {
        s.text_styles.erase(TextStyle::Heading);
        s.text_styles.erase(TextStyle::Body);
    });
    std::vector<FontId> got;
    t.run([&](Ui& ui) {
        // The first entry uses the frame's own style, whose Heading is bound to the emphasis
        // family. The three children then each remove or outrank one more source.
        got.push_back(fonts::kit_font(ui, 18.0f));
        for (const auto& style : {overridden, no_heading, neither}) {
            Ui child = ui.new_child(UiBuilder().with_style(style));
            got.push_back(fonts::kit_font(child, 18.0f));
        }
    });
    EXPECT_EQ(got, (std::vector<FontId>{{18.0f, FontFamily::named("kestro-emphasis")},
                                        FontId::monospace(18.0f),
                                        {18.0f, FontFamily::named("kestro-button")},
                                        FontId::proportional(18.0f)}));
    // The override font is the style's font for every text style.
    EXPECT_EQ(overridden->font(TextStyle::Button), FontId::monospace(11.0f));
}

TEST(KitFonts, TheMusicFamilyDrawsTheTrebleClef) {
    TestUi t;
    fonts::install_ui_fonts(t.ctx());
    fonts::install_music_font(t.ctx());
    // The family lists the music font alone, so a glyph found in it cannot have come from a text
    // font.
    EXPECT_EQ(t.ctx().fonts().families.at("score-music"), Names{"score-music"});
    // U+E050 lies in Unicode's private use area, where a character has only the meaning that the
    // font gives it.
    const auto galley = baked_layout(t, "\uE050", "score-music");
    EXPECT_EQ(galley->missing_glyphs, 0u);
    // An assertion, because the lines below index the first glyph.
    ASSERT_EQ(advances(*galley).size(), 1u);
    EXPECT_GT(advances(*galley)[0], 0.0f);
    EXPECT_TRUE(galley->rows[0].glyphs[0].visible);
}

} // namespace ui_fonts_test

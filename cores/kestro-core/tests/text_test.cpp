#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/fonts/inter.hpp"
#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace text_test {

using namespace kestro_core::toolkit;

namespace {

// Inter's named instances in this file: 4 is Regular (400), 6 is Semi Bold (600).
constexpr uint32_t INTER_REGULAR = 4;
constexpr uint32_t INTER_SEMI_BOLD = 6;
// Simplified Chinese is the third face of the Noto Sans CJK collection.
constexpr uint32_t NOTO_SC_FACE = 2;

FontData inter(uint32_t instance) {
    FontData d = FontData::from_static(kestro_core::fonts::inter_font_bytes());
    d.named_instance = instance;
    return d;
}

FontDefinitions fonts_with_cjk() {
    FontDefinitions defs = FontDefinitions::defaults();
    defs.insert_font("proportional", "inter-400", inter(INTER_REGULAR), FontPriority::Highest);
    FontData cjk = FontData::from_static(kestro_core::fonts::cjk_font_bytes(), NOTO_SC_FACE);
    cjk.ranges = {{0x20, 0x7e}, {0x697d, 0x697d}, {0x8b5c, 0x8b5c}};
    defs.insert_font("proportional", "noto-cjk", std::move(cjk), FontPriority::Lowest);
    defs.insert_font("emphasis", "inter-600", inter(INTER_SEMI_BOLD), FontPriority::Highest);
    return defs;
}

// Lays the job out in a frame; a size new to the atlas is baked before a later frame,
// which lays it out again.
std::shared_ptr<const Galley> lay_out(TestUi& t, LayoutJob job) {
    std::shared_ptr<const Galley> g;
    const auto ui = [&](Ui& u) { g = u.ctx().layout(job); };
    t.run(ui);
    for (int i = 0; i < 4 && t.next_repaint_in(); ++i) {
        t.advance_time(*t.next_repaint_in());
        t.run(ui);
    }
    return g;
}

TEST(Text, LatinAndCjkLayOutWithoutTheFallbackGlyph) {
    TestUi t;
    t.ctx().set_fonts(fonts_with_cjk());
    const auto g = lay_out(
        t, LayoutJob::simple("Score \u697d\u8b5c", FontId::proportional(14.0f), Color32::white()));
    EXPECT_EQ(g->missing_glyphs, 0u);
    EXPECT_EQ(g->glyph_count(), 8u);
    // Without the fallback font the two characters are missing.
    FontDefinitions latin = FontDefinitions::defaults();
    latin.insert_font("proportional", "inter-400", inter(INTER_REGULAR), FontPriority::Highest);
    t.ctx().set_fonts(latin);
    const auto g2 = lay_out(
        t, LayoutJob::simple("Score \u697d\u8b5c", FontId::proportional(14.0f), Color32::white()));
    EXPECT_EQ(g2->missing_glyphs, 2u);
}

TEST(Text, LineHeightIsTheEmSizeTimesAscentMinusDescentOverUnitsPerEm) {
    TestUi t;
    t.ctx().set_fonts(fonts_with_cjk());
    const auto m = t.ctx().font_metrics(FontFamily::proportional());
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->units_per_em, 2816);
    const float expected = 14.0f * static_cast<float>(m->ascender - m->descender) /
                           static_cast<float>(m->units_per_em);
    const auto g =
        lay_out(t, LayoutJob::simple("Tempo", FontId::proportional(14.0f), Color32::white()));
    ASSERT_EQ(g->rows.size(), 1u);
    EXPECT_NEAR(g->rows[0].rect.height(), expected, 1e-4f);
    EXPECT_NEAR(t.ctx().row_height(FontId::proportional(14.0f)), expected, 1e-4f);
}

TEST(Text, NamedInstancesGiveDifferentWeights) {
    TestUi t;
    t.ctx().set_fonts(fonts_with_cjk());
    const auto regular = lay_out(
        t, LayoutJob::simple("Wavelength Mozart", FontId::proportional(20.0f), Color32::white()));
    const auto semi = lay_out(t, LayoutJob::simple("Wavelength Mozart",
                                                   FontId{20.0f, FontFamily::named("emphasis")},
                                                   Color32::white()));
    EXPECT_GT(semi->size().x, regular->size().x + 1.0f);
}

TEST(Text, LongTextIsCutWithAnEllipsisAndMarkedElided) {
    TestUi t;
    t.ctx().set_fonts(fonts_with_cjk());
    LayoutJob job = LayoutJob::simple("A very long title that will not fit",
                                      FontId::proportional(14.0f), Color32::white());
    job.wrap = TextWrapping::truncate_at(80.0f);
    const auto g = lay_out(t, job);
    EXPECT_TRUE(g->elided);
    ASSERT_EQ(g->rows.size(), 1u);
    ASSERT_FALSE(g->rows[0].glyphs.empty());
    EXPECT_EQ(g->rows[0].glyphs.back().ch, U'\u2026');
    EXPECT_LE(g->size().x, 80.0f + 1e-3f);
    const auto fits =
        lay_out(t, LayoutJob::simple("Short", FontId::proportional(14.0f), Color32::white()));
    EXPECT_FALSE(fits->elided);
}

TEST(Text, WrapsAtSpacesOrAnywhereAndKeepsRowsWithinTheWidth) {
    TestUi t;
    t.ctx().set_fonts(fonts_with_cjk());
    LayoutJob job = LayoutJob::simple("alpha beta gamma delta", FontId::proportional(14.0f),
                                      Color32::white(), 90.0f);
    const auto g = lay_out(t, job);
    ASSERT_GE(g->rows.size(), 2u);
    for (const auto& row : g->rows) {
        EXPECT_LE(row.rect.width(), 90.0f + 1e-3f);
        // Words stay whole: no row starts inside a word.
        ASSERT_FALSE(row.glyphs.empty());
        const uint32_t at = row.glyphs.front().byte_index;
        EXPECT_TRUE(at == 0 || job.text[at - 1] == ' ') << at;
    }
    job.text = "abcdefghijklmnopqrstuvwxyz";
    job.sections[0].byte_end = job.text.size();
    job.wrap.break_anywhere = true;
    job.wrap.max_width = 50.0f;
    const auto any = lay_out(t, job);
    EXPECT_GE(any->rows.size(), 3u);
    EXPECT_FALSE(any->elided);
}

// Korean breaks lines at the spaces between its words; Chinese and Japanese between any two
// characters; a word wider than the line is cut where it overflows.
TEST(Text, EastAsianTextBreaksAsItsScriptDoes) {
    struct Case {
        std::string name;
        std::string text;
        bool whole_words; // every row starts at the text's start or after a space
        size_t min_rows;
    };
    const std::vector<Case> cases{
        {"Korean",
         "\uc545\ubcf4\ub97c \uc77d\uace0 \uc18c\ub9ac\ub85c "
         "\ubc14\uafc9\ub2c8\ub2e4 \uc5f0\uc8fc\ub97c \uc2dc\uc791\ud558\uc138\uc694",
         true, 3},
        {"Korean beside Latin",
         "MusicXML \ud30c\uc77c\uc744 \uc5f4\uc5c8\uc2b5\ub2c8\ub2e4 "
         "\ub9c8\ub514 \ubc88\ud638\ub97c \ud655\uc778\ud558\uc138\uc694",
         true, 3},
        {"Chinese",
         "\u6253\u5f00\u4e50\u8c31\u5e76\u5c06\u5176\u53d8\u6210\u58f0\u97f3"
         "\u6216\u8005\u5bfc\u51fa\u6587\u4ef6",
         false, 3},
        {"Japanese kana",
         "\u304c\u304f\u3075\u3092\u3072\u3089\u3044\u3066\u304a\u3068"
         "\u306b\u3057\u307e\u3059\u3088",
         false, 3},
        {"a Korean word wider than the line",
         "\uc545\ubcf4\ub97c\uc77d\uace0\uc18c\ub9ac\ub85c\ubc14\uafc9\ub2c8\ub2e4"
         "\uc5f0\uc8fc\ub97c",
         false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestUi t;
        FontDefinitions defs = FontDefinitions::defaults();
        defs.insert_font("proportional", "inter-400", inter(INTER_REGULAR), FontPriority::Highest);
        FontData cjk = FontData::from_static(kestro_core::fonts::cjk_font_bytes(), NOTO_SC_FACE);
        cjk.ranges = {{0x20, 0x7e}};
        for (size_t at = 0; at < c.text.size();) {
            const unsigned char lead = static_cast<unsigned char>(c.text[at]);
            if (lead < 0x80) {
                ++at;
                continue;
            }
            // Three-byte UTF-8: every East Asian character here.
            const char32_t ch = ((lead & 0x0F) << 12) |
                                ((static_cast<unsigned char>(c.text[at + 1]) & 0x3F) << 6) |
                                (static_cast<unsigned char>(c.text[at + 2]) & 0x3F);
            cjk.ranges.push_back({static_cast<char16_t>(ch), static_cast<char16_t>(ch)});
            at += 3;
        }
        defs.insert_font("proportional", "noto-cjk", std::move(cjk), FontPriority::Lowest);
        t.ctx().set_fonts(defs);
        const float width = 100.0f;
        const LayoutJob job =
            LayoutJob::simple(c.text, FontId::proportional(14.0f), Color32::white(), width);
        const auto g = lay_out(t, job);
        EXPECT_EQ(g->missing_glyphs, 0u);
        EXPECT_FALSE(g->elided);
        ASSERT_GE(g->rows.size(), c.min_rows);
        for (const auto& row : g->rows) {
            EXPECT_LE(row.rect.width(), width + 1e-3f);
            ASSERT_FALSE(row.glyphs.empty());
            const uint32_t at = row.glyphs.front().byte_index;
            if (c.whole_words) {
                EXPECT_TRUE(at == 0 || job.text[at - 1] == ' ') << at;
            }
        }
    }
}

TEST(Text, SectionsKeepTheirFormats) {
    TestUi t;
    t.ctx().set_fonts(fonts_with_cjk());
    LayoutJob job;
    job.append("Bar ", 0.0f, {FontId::proportional(14.0f), Color32::white(), 0.0f});
    job.append("12", 4.0f, {FontId::monospace(10.0f), Color32::from_rgb(255, 0, 0), 0.0f});
    const auto g = lay_out(t, job);
    ASSERT_EQ(g->rows.size(), 1u);
    ASSERT_EQ(g->formats.size(), 2u);
    EXPECT_EQ(g->rows[0].glyphs.back().section, 1u);
    EXPECT_EQ(g->formats[1].color, Color32::from_rgb(255, 0, 0));
}

TEST(Text, ANewSizeIsBakedBeforeTheNextFrame) {
    TestUi t;
    t.ctx().set_fonts(fonts_with_cjk());
    const auto m = t.ctx().font_metrics(FontFamily::proportional());
    const float expected = 31.0f * static_cast<float>(m->ascender - m->descender) /
                           static_cast<float>(m->units_per_em);
    t.run([](Ui&) {});
    EXPECT_FALSE(t.repaint_due());
    std::shared_ptr<const Galley> g;
    const auto ui = [&](Ui& u) {
        g = u.ctx().layout(LayoutJob::simple("x", FontId::proportional(31.0f), Color32::white()));
    };
    t.run(ui);
    EXPECT_TRUE(t.repaint_due());
    t.run(ui);
    EXPECT_FALSE(t.repaint_due());
    EXPECT_NEAR(g->rows[0].rect.height(), expected, 1e-3f);

    // Another new size right after waits a moment (a zoom gesture does not rebuild the
    // atlas every frame), drawn scaled from the nearest baked size meanwhile.
    const float expected_33 = expected * 33.0f / 31.0f;
    const auto ui_33 = [&](Ui& u) {
        g = u.ctx().layout(LayoutJob::simple("x", FontId::proportional(33.0f), Color32::white()));
    };
    t.run(ui_33);
    t.run(ui_33);
    ASSERT_TRUE(t.next_repaint_in().has_value());
    EXPECT_GT(*t.next_repaint_in(), 0.1);
    t.advance_time(*t.next_repaint_in());
    t.run(ui_33);
    t.run(ui_33);
    EXPECT_NEAR(g->rows[0].rect.height(), expected_33, 1e-3f);
}

TEST(Text, AFamilyWithNothingBakedDrawsNothingUntilItIsBaked) {
    TestUi t;
    FontDefinitions defs = fonts_with_cjk();
    defs.insert_font("other", "inter-600", inter(INTER_SEMI_BOLD), FontPriority::Highest);
    t.ctx().set_fonts(defs);
    // A new proportional size: the atlas is rebuilt for it, and a later new size of a baked
    // family would wait a moment.
    t.run([](Ui& u) {
        (void)u.ctx().layout(LayoutJob::simple("x", FontId::proportional(23.0f), Color32::white()));
    });
    ASSERT_TRUE(t.next_repaint_in().has_value());
    t.advance_time(*t.next_repaint_in());
    t.run([](Ui&) {});

    // The family "other" has no size baked: in the pass that asks for it its text lays out
    // with no glyph at all (never in the proportional font); that pass is not shown, the
    // atlas is rebuilt, and the pass runs again with the glyphs.
    const LayoutJob job = LayoutJob::simple(
        "Wavelength Mozart", FontId{19.0f, FontFamily::named("other")}, Color32::white());
    std::vector<std::size_t> glyphs_per_pass;
    std::shared_ptr<const Galley> g;
    const FrameResult frame = t.run([&](Ui& u) {
        g = u.ctx().layout(job);
        glyphs_per_pass.push_back(g->glyph_count());
    });
    EXPECT_EQ(frame.passes, 2u);
    EXPECT_EQ(glyphs_per_pass, (std::vector<std::size_t>{0u, 17u}));
    EXPECT_EQ(g->missing_glyphs, 0u);
    EXPECT_FALSE(t.repaint_due());
    // Drawn in its own face: as wide as the same text in a family of that face alone.
    defs.families["semi-bold"] = {"inter-600"};
    t.ctx().set_fonts(defs);
    const auto own = lay_out(t, LayoutJob::simple("Wavelength Mozart",
                                                  FontId{19.0f, FontFamily::named("semi-bold")},
                                                  Color32::white()));
    const auto again = lay_out(t, job);
    EXPECT_FLOAT_EQ(again->rect.width(), own->rect.width());
    const auto regular = lay_out(
        t, LayoutJob::simple("Wavelength Mozart", FontId::proportional(19.0f), Color32::white()));
    EXPECT_GT(again->rect.width(), regular->rect.width() + 1.0f);
}

} // namespace

} // namespace text_test

#include <array>
#include <optional>

#include <gtest/gtest.h>

#include "kestro_core/components/staff/layout.hpp"
#include "kestro_core/fonts/music_font.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "notation_core/layout.hpp"
#include "notation_core/testing/staff_fixtures.hpp"

// The staff's music glyphs and bar hit test, drawn and read by the kit over the measured bars.
namespace staff_glyph_layout_test {

using namespace kestro_core::staff;
using namespace staff_fixtures;

namespace {

constexpr float S = 8.5f;

std::vector<score_core::timeline::BarSpan> plain_spans(std::size_t n, uint64_t ticks) {
    return spans_of(part_of(std::vector<score_core::model::Measure>(n, bar())), ticks);
}

TEST(StaffLayout, HitTestTakesTheFirstBarHolding) {
    const auto spans = plain_spans(4, 1920);
    const auto systems = notation_core::layout::layout_systems(spans, 480, nullptr, 200.0f, S);
    ASSERT_EQ(systems.size(), 4u);
    const auto& b = systems[1].bars[0];
    EXPECT_EQ(layout::hit_bar_area(systems, {b.left, b.top}), 0u); // the edge is shared
    EXPECT_EQ(layout::hit_bar_area(systems, {b.left + 1.0f, b.top + 1.0f}), 1u);
    EXPECT_EQ(layout::hit_bar_area(systems, {10.0f, b.top + 1.0f}), std::nullopt);
}

// Lays the frame out until the music font's size is baked.
template <class F> void settle(kestro_core::toolkit::TestUi& t, F&& ui) {
    t.run(ui);
    for (int i = 0; i < 4 && t.next_repaint_in(); ++i) {
        t.advance_time(*t.next_repaint_in());
        t.run(ui);
    }
}

TEST(StaffLayout, MusicGlyphsAnchorAtTheirEdgeCentreOrEnd) {
    using namespace kestro_core::toolkit;
    TestUi t;
    kestro_core::fonts::install_music_font(t.ctx());
    std::array<Rect, 3> rects;
    Rect empty;
    settle(t, [&](Ui& ui) {
        Painter p = ui.painter();
        for (uint8_t a = 0; a < 3; ++a) {
            rects[a] =
                layout::draw_music_glyph(p, "\uE050", 100.0f, 200.0f, S, a, Color32::black());
        }
        empty = layout::draw_music_glyph(p, "", 100.0f, 200.0f, S, 1, Color32::black());
    });
    EXPECT_NEAR(rects[0].min.x, 100.0f, 0.5f);
    EXPECT_NEAR(rects[1].center().x, 100.0f, 0.5f);
    EXPECT_NEAR(rects[2].max.x, 100.0f, 0.5f);
    // The G clef is 2.684 spaces wide and reaches 4.392 spaces above its baseline and
    // 2.632 below (the toolkit bakes whole pixel sizes: within a pixel).
    EXPECT_NEAR(rects[0].width(), 2.684f * S, 1.0f);
    EXPECT_EQ(empty, Rect::nothing());
    const auto shapes = t.shapes();
    ASSERT_EQ(shapes.size(), 3u);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const auto& text = std::get<TextShape>(shapes[i].shape);
        ASSERT_EQ(text.galley->missing_glyphs, 0u);
        ASSERT_EQ(text.galley->rows.size(), 1u);
        const auto& glyph = text.galley->rows[0].glyphs.at(0);
        const Rect ink = glyph.rect.translate(text.pos);
        EXPECT_NEAR(text.pos.y + text.galley->rows[0].baseline, 200.0f, 1e-3f);
        EXPECT_NEAR(ink.min.y, 200.0f - 4.392f * S, 1.5f);
        EXPECT_NEAR(ink.max.y, 200.0f + 2.632f * S, 1.5f);
    }
}

} // namespace

} // namespace staff_glyph_layout_test

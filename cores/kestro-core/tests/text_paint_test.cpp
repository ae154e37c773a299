/*
 * Checks that painting a number or a string returns a rectangle anchored at the given point and
 * adds one text shape with the expected characters.
 */
#include <gtest/gtest.h>

#include "kestro_core/text/paint_display.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace text_paint_test {

using namespace kestro_core::toolkit;

namespace {

TEST(TextPaint, NumbersAndTextsAreAnchoredAtThePoint) {
    TestUi t;
    Rect number;
    Rect text;
    t.run([&](Ui& ui) {
        Painter p = ui.painter();
        number = kestro_core::text::paint_display(p, {100.0f, 50.0f}, Align2::right_bottom(),
                                                  FontId::monospace(12.0f), Color32::white(),
                                                  int64_t{-42});
        text = kestro_core::text::paint_str(p, {10.0f, 20.0f}, Align2::center_center(),
                                            FontId::proportional(14.0f), Color32::white(), "1,2.");
    });
    // The alignment decides which point of the rectangle must land on the anchor: the bottom right
    // corner for the number, the centre for the text.
    EXPECT_NEAR(number.max.x, 100.0f, 1e-3f);
    EXPECT_NEAR(number.max.y, 50.0f, 1e-3f);
    EXPECT_NEAR(text.center().x, 10.0f, 1e-3f);
    EXPECT_NEAR(text.center().y, 20.0f, 1e-3f);
    const auto shapes = t.shapes();
    // Shapes come in paint order, number first. The count also shows that neither call drew
    // anything extra.
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(std::get<TextShape>(shapes[0].shape).galley->text, "-42");
    EXPECT_EQ(std::get<TextShape>(shapes[1].shape).galley->text, "1,2.");
}

} // namespace

} // namespace text_paint_test

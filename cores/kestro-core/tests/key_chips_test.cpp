/*
 * Checks the row of key chips drawn by shortcut::show_keys through its painted shapes, its
 * response and its accessibility node. draw_keys renders the keys in a new TestUi with the dark
 * theme and sorts the shapes into chips and texts in paint order, so the same index in both lists
 * belongs to the same key. text_width measures a label by itself, which ties the expected widths
 * to the font in use instead of to fixed numbers.
 */
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/shortcut/keys.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace key_chips_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;

namespace {

struct Drawn {
    Response response;
    std::vector<RectShape> chips;
    std::vector<TextShape> texts;
    std::vector<AccessNode> nodes;
};

Drawn draw_keys(shortcut::KeyList keys, bool click = false) {
    TestUi t;
    theme::install(theme::Theme::dark_preset(), t.ctx());
    Drawn d;
    const auto ui = [&](Ui& u) {
        // Moves the row away from the top, so chip positions have to follow the response's
        // rectangle.
        u.add_space(10.0f);
        d.response = shortcut::show_keys(u, keys);
    };
    t.run(ui);
    if (click) {
        // The first run supplies the rectangle to aim at.
        t.click(d.response.rect.center());
        t.run(ui);
    }
    for (const ClippedShape& s : t.shapes()) {
        if (const auto* r = std::get_if<RectShape>(&s.shape)) {
            d.chips.push_back(*r);
        } else if (const auto* text = std::get_if<TextShape>(&s.shape)) {
            d.texts.push_back(*text);
        }
    }
    d.nodes = t.ctx().accessibility_nodes();
    return d;
}

float text_width(std::string_view text) {
    TestUi t;
    return t.ctx()
        .layout(LayoutJob::simple(std::string(text), FontId::proportional(11.0f), Color32::white()))
        ->size()
        .x;
}

} // namespace

TEST(KeyChips, WidthsGapsAndColours) {
    const std::string_view keys[] = {"Ctrl", "K", "Enter"};
    const Drawn d = draw_keys({std::nullopt, keys});
    const theme::Theme th = theme::Theme::dark_preset();
    ASSERT_EQ(d.chips.size(), 3u);
    ASSERT_EQ(d.texts.size(), 3u);
    float x = d.response.rect.min.x;
    float total = 0.0f;
    for (std::size_t i = 0; i < 3; ++i) {
        // The text plus 11, but at least 20: a text 30 wide gives 41, one 7 wide would give 18 and
        // is raised to 20.
        const float w = std::max(text_width(keys[i]) + 11.0f, 20.0f);
        const RectShape& chip = d.chips[i];
        EXPECT_FLOAT_EQ(chip.rect.min.x, x) << keys[i];
        EXPECT_FLOAT_EQ(chip.rect.width(), w) << keys[i];
        EXPECT_FLOAT_EQ(chip.rect.min.y, d.response.rect.min.y);
        EXPECT_FLOAT_EQ(chip.rect.height(), 19.0f);
        EXPECT_EQ(chip.rounding, CornerRadius::same(5));
        EXPECT_EQ(chip.fill, theme::mix(th.surface, th.hover, 0.55f));
        EXPECT_TRUE(chip.stroke.is_empty());
        // The key's text, centred in its chip, in the muted colour at 11 points.
        const TextShape& text = d.texts[i];
        EXPECT_EQ(text.galley->text, keys[i]);
        EXPECT_EQ(text.galley->formats[0].font, FontId::proportional(11.0f));
        EXPECT_EQ(text.galley->formats[0].color, th.muted_text);
        const Vec2 centre = text.pos + text.galley->size() * 0.5f;
        EXPECT_NEAR(centre.x, chip.rect.center().x, 0.5f);
        EXPECT_NEAR(centre.y, chip.rect.center().y, 0.5f);
        // The next chip starts 3 after this one ends; total leaves the gaps out.
        x += w + 3.0f;
        total += w;
    }
    // Three chips have two gaps of 3 between them, hence 6. The row is 20 high although its chips
    // are 19.
    EXPECT_FLOAT_EQ(d.response.rect.width(), total + 6.0f);
    EXPECT_FLOAT_EQ(d.response.rect.height(), 20.0f);
    // "K" is narrow: the smallest chip.
    EXPECT_FLOAT_EQ(d.chips[1].rect.width(), 20.0f);
    // The whole row is announced once, with the keys joined, not chip by chip.
    ASSERT_EQ(d.nodes.size(), 1u);
    EXPECT_EQ(d.nodes[0].info.type, WidgetType::Label);
    EXPECT_EQ(d.nodes[0].info.label, "Ctrl + K + Enter");
}

TEST(KeyChips, OneTextIsOneChipAndNoKeysTakeNothing) {
    const std::string_view ignored[] = {"Ctrl", "K"};
    // When the single text is given, the key list beside it is not drawn.
    const Drawn arrows = draw_keys({"\u2191\u2193", ignored});
    ASSERT_EQ(arrows.chips.size(), 1u);
    EXPECT_FLOAT_EQ(arrows.chips[0].rect.width(),
                    std::max(text_width("\u2191\u2193") + 11.0f, 20.0f));
    ASSERT_EQ(arrows.nodes.size(), 1u);
    EXPECT_EQ(arrows.nodes[0].info.label, "\u2191\u2193");

    const Drawn none = draw_keys({});
    EXPECT_EQ(none.response.rect.size(), (Vec2{0.0f, 0.0f}));
    EXPECT_TRUE(none.chips.empty());
    EXPECT_TRUE(none.texts.empty());

    const std::string_view two[] = {"Ctrl", "K"};
    // The row senses hover only, so a click at its centre is not reported.
    const Drawn clicked = draw_keys({std::nullopt, two}, true);
    EXPECT_FALSE(clicked.response.clicked());
    EXPECT_EQ(clicked.response.sense, Sense::hover());
}

} // namespace key_chips_test

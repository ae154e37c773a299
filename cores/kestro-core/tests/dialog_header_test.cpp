/*
 * Checks how the dialog header and the control row lay out their text, by drawing each in one
 * simulated pass and reading back the painted text. The helper that runs the pass returns the
 * response together with the text shapes in paint order, so index 0 is the title or label and
 * index 1 the description or detail. The tests then compare fonts, row counts and the gap between
 * the two texts.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/modal/dialog_header.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace dialog_header_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;

namespace {

struct Column {
    Response response;
    std::vector<TextShape> texts;
};

// Each call builds its own TestUi, so nothing carries over between cases. Shapes other than text
// are dropped.
Column shown(const std::function<Response(Ui&)>& add) {
    TestUi t;
    Column out;
    t.run([&](Ui& ui) { out.response = add(ui); });
    for (const ClippedShape& cs : t.shapes()) {
        if (const auto* s = std::get_if<TextShape>(&cs.shape)) {
            out.texts.push_back(*s);
        }
    }
    return out;
}

// The widest row without its trailing spaces.
float ink_width(const Galley& g) {
    float widest = 0.0f;
    for (const GalleyRow& row : g.rows) {
        for (const PlacedGlyph& glyph : row.glyphs) {
            if (glyph.ch != U' ') {
                // The right edge of a glyph is its x plus its advance. With glyphs 10 wide, "a b "
                // gives 30 and not 40: the inner space is covered by the b after it, the last one
                // is not counted. A galley without visible letters gives 0.
                widest = std::max(widest, glyph.x + glyph.advance);
            }
        }
    }
    return widest;
}

// Long enough to need more than one row at the widths used below.
const std::string LONG = "Export the whole score with every part and the pages as they print";

} // namespace

TEST(DialogHeaderText, TitleAndDescriptionWrapAtTheColumnWidth) {
    struct Case {
        std::string name;
        std::optional<std::string> description;
        float width;
        std::size_t texts;
    };
    const Case cases[] = {{"with description", "Pick a folder for the files", 160.0f, 2},
                          {"no description", std::nullopt, 160.0f, 1},
                          {"too narrow: 32 px", std::nullopt, 10.0f, 1}};
    for (const Case& c : cases) {
        components::DialogHeaderSpec spec;
        spec.title = LONG;
        spec.description = c.description;
        const Column col = shown([&](Ui& ui) {
            return components::modal::show_header_text(ui, c.width, spec, Color32::white(),
                                                       Color32::from_gray_alpha(128, 255));
        });
        // The column is at least 32 wide: a width of 10 becomes 32, while 160 stays as it is.
        const float width = std::max(c.width, 32.0f);
        EXPECT_GE(col.response.rect.width(), width) << c.name;
        ASSERT_EQ(col.texts.size(), c.texts) << c.name;
        const Galley& title = *col.texts[0].galley;
        EXPECT_EQ(title.formats.at(0).font, FontId::proportional(15.5f)) << c.name;
        EXPECT_GT(title.rows.size(), 1u) << c.name;
        // Every row's ink ends inside the column (a row keeps the space it broke at).
        if (c.width >= 100.0f) {
            // Left out for the 32 px column, where a single word can be wider than the column
            // itself.
            EXPECT_LE(ink_width(title), width + 0.01f) << c.name;
        }
        if (c.texts == 2) {
            const TextShape& d = col.texts[1];
            EXPECT_EQ(d.galley->formats.at(0).font, FontId::proportional(12.0f));
            // The description starts 2 points below the bottom of the title's last row.
            EXPECT_FLOAT_EQ(d.pos.y, col.texts[0].pos.y + title.rect.height() + 2.0f);
        }
    }
    // An empty description that is present still takes its line.
    components::DialogHeaderSpec spec;
    spec.title = "Export";
    // Both measurements share title and width, so a difference in height can come only from the
    // description.
    const float without = shown([&](Ui& ui) {
                              return components::modal::show_header_text(
                                  ui, 200.0f, spec, Color32::white(), Color32::white());
                          }).response.rect.height();
    spec.description = "";
    const float with_empty = shown([&](Ui& ui) {
                                 return components::modal::show_header_text(
                                     ui, 200.0f, spec, Color32::white(), Color32::white());
                             }).response.rect.height();
    // The 2 points are the gap; anything beyond them is the height of the empty line. An optional
    // holding "" is therefore not treated like nullopt.
    EXPECT_GT(with_empty, without + 2.0f);
}

TEST(RowText, TheDetailComesOnlyWhenNotEmpty) {
    // Here the detail is a plain string, so an empty one means no detail, unlike the header's
    // description.
    const auto row = [](const std::string& detail) {
        return shown([&](Ui& ui) {
            return components::controls::show_row_text(
                ui, LayoutJob::simple("Metronome", FontId::proportional(13.0f), Color32::white()),
                120.0f, detail, Color32::from_gray_alpha(140, 255));
        });
    };
    const Column plain = row("");
    ASSERT_EQ(plain.texts.size(), 1u);
    // The row takes the full width it was given, not the width of its label.
    EXPECT_FLOAT_EQ(plain.response.rect.width(), 120.0f);
    const Column detailed = row(LONG);
    ASSERT_EQ(detailed.texts.size(), 2u);
    const TextShape& d = detailed.texts[1];
    EXPECT_EQ(d.galley->formats.at(0).font, FontId::proportional(11.0f));
    EXPECT_EQ(d.galley->formats.at(0).color, Color32::from_gray_alpha(140, 255));
    // The detail wraps too, rather than running past the 120 points.
    EXPECT_GT(d.galley->rows.size(), 1u);
    EXPECT_FLOAT_EQ(d.pos.y,
                    detailed.texts[0].pos.y + detailed.texts[0].galley->rect.height() + 2.0f);
}

} // namespace dialog_header_test

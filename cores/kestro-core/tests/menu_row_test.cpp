/*
 * Runs menu rows in a test UI and checks their size, colours, animation, check mark and reports.
 * The results are read from the painted shapes, the rows' responses, the accessibility nodes and
 * the menu's navigation record. Shapes come back in paint order, so the checks find a row's fill,
 * ring, label and shortcut by index. Where input is aimed at a row's own id or rect, a frame has
 * to run first, because both are known only from its response.
 */
#include <cmath>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/icons/icon.hpp"
#include "kestro_core/menu/behavior_state.hpp"
#include "kestro_core/menu/menu_row.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace menu_row_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
using menu::MenuItem;
namespace nav = kestro_core::menu::behavior_state;

namespace {

const Id HEADING = Id::root("file");
const Id POPUP = HEADING.with("popup");

// Runs `add` inside a menu region whose record was restarted for the pass, at least as
// wide as the menu's width (as a menu's content does).
void in_menu(Ui& ui, const std::function<void(Ui&)>& add) {
    // The restart has to come before the rows are added: rows enter themselves in this record, and
    // the registration test expects exactly the rows of the latest pass.
    nav::restart_navigation(ui.ctx(), {HEADING, POPUP, {}, {}});
    // The tag ties this child Ui to POPUP. A row in a Ui without it, as at the end of the
    // registration test, leaves the record alone.
    Ui menu = ui.new_child(UiBuilder().with_id_salt("menu").with_tag(nav::MENU_REGION_TAG, POPUP));
    menu.set_min_width(nav::menu_width(ui.ctx(), POPUP));
    add(menu);
}

// Copies the shapes of one kind from the last frame, in paint order. The result is empty if none
// was painted.
template <class S> std::vector<S> shapes_of(TestUi& t) {
    std::vector<S> out;
    for (const ClippedShape& cs : t.shapes()) {
        if (const auto* s = std::get_if<S>(&cs.shape)) {
            out.push_back(*s);
        }
    }
    return out;
}

// The row's fill and ring shapes (rectangles), its texts, and everything else.
struct RowPaint {
    std::vector<RectShape> rects;
    std::vector<TextShape> texts;
    std::size_t others = 0;
};

// Sorts the frame's shapes by kind and keeps the paint order within each kind. The tests rely on
// this: rects[0] is the fill and rects[1] the ring, texts[0] the label and texts[1] its shortcut.
RowPaint row_paint(TestUi& t) {
    RowPaint out;
    for (const ClippedShape& cs : t.shapes()) {
        if (const auto* r = std::get_if<RectShape>(&cs.shape)) {
            out.rects.push_back(*r);
        } else if (const auto* s = std::get_if<TextShape>(&cs.shape)) {
            out.texts.push_back(*s);
        } else if (!std::holds_alternative<EmptyShape>(cs.shape)) {
            ++out.others;
        }
    }
    return out;
}

MenuItem item(std::string label) {
    MenuItem i;
    i.label = std::move(label);
    return i;
}

} // namespace

TEST(MenuRow, WidthHeightAndTextPlaces) {
    TestUi t;
    theme::install(theme::Theme::dark_preset(), t.ctx());
    MenuItem save = item("Save as a new copy of the whole score with every part");
    save.shortcut = KeyboardShortcut{Modifiers::ctrl_only(), Key::S};
    Response long_row, short_row;
    float label_w = 0.0f;
    float shortcut_w = 0.0f;
    // The texts are measured inside the frame at the row's own font sizes, 13 for the label and 12
    // for the shortcut, so the expected width follows the font in use.
    const auto ui = [&](Ui& u) {
        Painter p = u.painter();
        label_w = p.layout_no_wrap(save.label, FontId::proportional(13.0f), Color32::white())
                      ->rect.width();
        shortcut_w = p.layout_no_wrap("Ctrl + S", FontId::proportional(12.0f), Color32::white())
                         ->rect.width();
        long_row = menu::menu_row(save, u);
        short_row = menu::menu_row(item("Cut"), u);
    };
    t.run(ui);
    // Of the 64 px, 30 lie before the label and 9 after the shortcut, which leaves 64 - 30 - 9 =
    // 25 between the two.
    EXPECT_FLOAT_EQ(long_row.rect.width(), label_w + shortcut_w + 64.0f);
    EXPECT_EQ(long_row.rect.height(), 28.0f);
    // The short row spans the width the layout already covers.
    EXPECT_FLOAT_EQ(short_row.rect.width(), long_row.rect.width());
    const RowPaint paint = row_paint(t);
    ASSERT_EQ(paint.texts.size(), 3u);
    EXPECT_FLOAT_EQ(paint.texts[0].pos.x, long_row.rect.min.x + 30.0f);
    // pos is the left edge of the text, so adding the galley's width gives its right edge, 9 px
    // inside the row.
    EXPECT_FLOAT_EQ(paint.texts[1].pos.x + paint.texts[1].galley->rect.width(),
                    long_row.rect.max.x - 9.0f);
    EXPECT_EQ(paint.texts[1].galley->text, "Ctrl + S");
    EXPECT_EQ(paint.texts[1].override_color, theme::Theme::dark_preset().muted_text);
    EXPECT_FLOAT_EQ(paint.texts[0].pos.y + paint.texts[0].galley->rect.height() / 2.0f,
                    long_row.rect.center().y);

    // Alone in a fresh column, a short label gives the 200 px floor.
    TestUi fresh;
    // This needs a new TestUi, because in the first one the long row has already widened the
    // column.
    Response cut;
    fresh.run([&](Ui& u) { cut = menu::menu_row(item("Cut"), u); });
    EXPECT_EQ(cut.rect.width(), 200.0f);
}

TEST(MenuRow, ColoursByFlagsThemeAndEnabledState) {
    struct Case {
        std::string name;
        bool dark;
        bool danger;
        bool warning;
        bool enabled;
        std::function<Color32(const theme::Theme&)> text;
    };
    // The last two cases show which flag wins: danger beats warning, and a disabled row ignores
    // danger and takes the muted colour at half strength. The warning colours differ between dark
    // and light but are not read from the theme.
    const Case cases[] = {
        {"plain", true, false, false, true, [](const theme::Theme& th) { return th.text; }},
        {"warning dark", true, false, true, true,
         [](const theme::Theme&) { return Color32::from_rgb(251, 146, 60); }},
        {"warning light", false, false, true, true,
         [](const theme::Theme&) { return Color32::from_rgb(194, 65, 12); }},
        {"danger beats warning", true, true, true, true,
         [](const theme::Theme& th) { return th.danger; }},
        {"disabled", false, true, false, false,
         [](const theme::Theme& th) { return th.muted_text.multiply(0.5f); }},
    };
    for (const Case& c : cases) {
        TestUi t;
        const theme::Theme th = c.dark ? theme::Theme::dark_preset() : theme::Theme::light_preset();
        theme::install(th, t.ctx());
        MenuItem i = item("Delete");
        i.danger = c.danger;
        i.warning = c.warning;
        i.enabled = c.enabled;
        i.icon = icons::Icon::Search;
        t.run([&](Ui& u) { menu::menu_row(i, u); });
        const RowPaint paint = row_paint(t);
        ASSERT_EQ(paint.texts.size(), 1u) << c.name;
        EXPECT_EQ(paint.texts[0].galley->formats.at(0).color, c.text(th)) << c.name;
        EXPECT_EQ(paint.texts[0].galley->formats.at(0).font, FontId::proportional(13.0f));
        EXPECT_EQ(paint.texts[0].fade.has_value(), !c.enabled) << c.name;
        // The icon is drawn in the text colour (its shapes carry it, before fading).
        bool icon_in_colour = false;
        // An icon may consist of stroked or filled paths and circles, so one match in either
        // colour field is enough.
        for (const PathShape& s : shapes_of<PathShape>(t)) {
            icon_in_colour |= s.stroke.color == c.text(th) || s.fill == c.text(th);
        }
        for (const CircleShape& s : shapes_of<CircleShape>(t)) {
            icon_in_colour |= s.stroke.color == c.text(th) || s.fill == c.text(th);
        }
        if (c.enabled) {
            EXPECT_TRUE(icon_in_colour) << c.name;
        }
    }
}

// Hover and focus fade in the same fill, and focus adds a ring on top of it. The fill is checked
// halfway through the fade and after it; with reduced motion it must be complete at once.
TEST(MenuRow, HoverFillFocusRingAndTheirAnimation) {
    const Vec2 over{50.0f, 14.0f};
    struct Case {
        std::string name;
        bool hover;
        bool focus;
        bool warning;
        bool reduced_motion;
    };
    const Case cases[] = {{"hover", true, false, false, false},
                          {"focus", false, true, false, false},
                          {"warning hover", true, false, true, false},
                          {"reduced motion", true, false, false, true}};
    for (const Case& c : cases) {
        TestUi t;
        theme::Theme th = theme::Theme::dark_preset();
        th.reduced_motion = c.reduced_motion;
        theme::install(th, t.ctx());
        MenuItem i = item("Open");
        i.warning = c.warning;
        Response row;
        const auto ui = [&](Ui& u) { row = menu::menu_row(i, u); };
        t.run(ui);
        if (c.hover) {
            t.move_pointer(over);
        }
        if (c.focus) {
            t.ctx().request_focus(row.id);
        }
        // The expected fill for a fade amount. A warning row's alpha is 34 times the amount,
        // rounded down: 0.875 gives 29.75 and so 29, and 1 gives 34. Other rows scale accent_soft.
        const auto fill = [&](float amount) {
            return c.warning ? Color32::from_rgba_unmultiplied(
                                   245, 158, 11, static_cast<uint8_t>(std::floor(34.0f * amount)))
                             : th.accent_soft.multiply(amount);
        };
        // The fade starts in the frame that first sees the input, so this run comes before the
        // clock moves.
        t.run(ui);
        std::vector<RectShape> rects = row_paint(t).rects;
        if (c.reduced_motion) {
            ASSERT_EQ(rects.size(), 1u) << c.name;
            EXPECT_EQ(rects[0].fill, fill(1.0f)) << c.name;
            EXPECT_FALSE(t.next_repaint_in().has_value()) << c.name;
            continue;
        }
        // Half way through the 0.1 s fade (ease-out cubic: 1 - 0.5^3).
        t.advance_time(0.05);
        t.run(ui);
        rects = row_paint(t).rects;
        ASSERT_GE(rects.size(), 1u) << c.name;
        // A negative expansion shrinks: the fill sits 4 px in at the sides and 1 px in at the top
        // and bottom, so it is 26 px high in a 28 px row.
        EXPECT_EQ(rects[0].rect, row.rect.expand2({-4.0f, -1.0f})) << c.name;
        EXPECT_EQ(rects[0].rounding, CornerRadius::same(6)) << c.name;
        EXPECT_TRUE(rects[0].stroke.is_empty()) << c.name;
        EXPECT_EQ(rects[0].fill, fill(0.875f)) << c.name;
        // 0.05 + 0.2 s is well past the 0.1 s fade, so the fill has settled.
        t.advance_time(0.2);
        t.run(ui);
        rects = row_paint(t).rects;
        EXPECT_EQ(rects[0].fill, fill(1.0f)) << c.name;
        if (c.focus) {
            ASSERT_EQ(rects.size(), 2u) << c.name;
            EXPECT_EQ(rects[1].rect, row.rect.shrink(0.5f));
            EXPECT_EQ(rects[1].rounding, CornerRadius::same(4));
            EXPECT_EQ(rects[1].stroke, (Stroke{1.0f, th.accent}));
            EXPECT_EQ(rects[1].fill, Color32::transparent());
        } else {
            EXPECT_EQ(rects.size(), 1u) << c.name << ": hover alone draws no ring";
        }
    }
}

TEST(MenuRow, ACheckedItemShowsOnlyTheCheckMarkAndReportsSelected) {
    // Paints in a UI of its own and returns the number of shapes that are neither text, rectangle
    // nor empty, along with the accessibility nodes. What is left to count is what the icons draw.
    const auto icon_shapes = [](const std::function<void(Ui&)>& paint) {
        TestUi t;
        theme::install(theme::Theme::dark_preset(), t.ctx());
        t.run(paint);
        std::vector<Shape> out;
        for (const ClippedShape& cs : t.shapes()) {
            if (!std::holds_alternative<TextShape>(cs.shape) &&
                !std::holds_alternative<EmptyShape>(cs.shape) &&
                !std::holds_alternative<RectShape>(cs.shape)) {
                out.push_back(cs.shape);
            }
        }
        return std::make_pair(out.size(), t.ctx().accessibility_nodes());
    };
    MenuItem checked = item("Loop");
    checked.checked = true;
    checked.icon = icons::Icon::Search;
    const auto [with_check, nodes] = icon_shapes([&](Ui& u) { menu::menu_row(checked, u); });
    // The check mark drawn alone gives the number to match; a search icon drawn as well would
    // raise it. The 16 px box centred on x 15 spans 7 to 23 and so ends before the label at 30.
    const auto [reference, unused] = icon_shapes([](Ui& u) {
        const Rect box = Rect::from_center_size({15.0f, 14.0f}, {16.0f, 16.0f});
        icons::paint_icon(icons::Icon::Check, u.painter(), box, Color32::white());
    });
    EXPECT_EQ(with_check, reference);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].info.type, WidgetType::Button);
    EXPECT_EQ(nodes[0].info.label, "Loop");
    EXPECT_EQ(nodes[0].info.selected, true);
    const auto [plain, plain_nodes] = icon_shapes([](Ui& u) { menu::menu_row(item("Stop"), u); });
    EXPECT_EQ(plain, 0u);
    EXPECT_EQ(plain_nodes.at(0).info.selected, false);
}

TEST(MenuRow, InsideAMenuRowsRegisterAndWidenOutsideTheyAreButtons) {
    TestUi t;
    theme::install(theme::Theme::dark_preset(), t.ctx());
    MenuItem disabled = item("Paste");
    disabled.enabled = false;
    std::vector<Response> rows;
    const auto ui = [&](Ui& u) {
        // The closure runs once per pass, so the list is emptied to keep rows[0] and rows[1] those
        // of the latest one.
        rows.clear();
        in_menu(u, [&](Ui& m) {
            rows.push_back(menu::menu_item(item("Cut"), m));
            rows.push_back(menu::menu_item(disabled, m));
        });
    };
    t.run(ui);
    nav::MenuNavigation record = *nav::load_navigation(t.ctx(), POPUP);
    // A disabled row registers too, marked false, and the entries keep the order in which the rows
    // were added.
    EXPECT_EQ(record.entries,
              (std::vector<nav::NavEntry>{{rows[0].id, true}, {rows[1].id, false}}));
    // The record holds the width the rows need by themselves, here the 200 px floor, while the
    // rows are stretched to the 232 px of the region.
    EXPECT_EQ(record.measured_width, 200.0f);
    EXPECT_EQ(rows[0].rect.width(), 232.0f);
    // The disabled row is never clicked.
    t.click(rows[1].rect.center());
    t.run(ui);
    t.run(ui);
    EXPECT_FALSE(rows[1].clicked());

    // Outside any menu: clicked like a button, and the menu's record stays as it was.
    const nav::MenuNavigation before = *nav::load_navigation(t.ctx(), POPUP);
    Response plain;
    const auto outside = [&](Ui& u) {
        Ui col =
            u.new_child(UiBuilder().with_id_salt("plain").with_max_rect({{0, 300}, {400, 600}}));
        plain = menu::menu_row(item("Redo"), col);
    };
    // The row must be laid out once before its centre can be pressed. Press and release then get a
    // frame each, and the click is read after the second.
    t.run(outside);
    t.press(plain.rect.center());
    t.run(outside);
    t.release(plain.rect.center());
    t.run(outside);
    EXPECT_TRUE(plain.clicked());
    EXPECT_EQ(*nav::load_navigation(t.ctx(), POPUP), before);
}

TEST(MenuRow, ToolbarSeparatorIsThirteenByEighteenWithASixteenPixelLine) {
    TestUi t;
    const theme::Theme th = theme::Theme::light_preset();
    theme::install(th, t.ctx());
    Response slot;
    t.run([&](Ui& u) { slot = components::controls::toolbar_separator(u); });
    EXPECT_EQ(slot.rect.size(), (Vec2{13.0f, 18.0f}));
    const auto lines = shapes_of<LineSegmentShape>(t);
    ASSERT_EQ(lines.size(), 1u);
    // The line starts 1 px below the top of the slot and is 16 px long, so 18 - 1 - 16 = 1 px
    // stays free below it.
    EXPECT_EQ(lines[0].a, (Vec2{slot.rect.center().x, slot.rect.min.y + 1.0f}));
    EXPECT_EQ(lines[0].b.y - lines[0].a.y, 16.0f);
    EXPECT_EQ(lines[0].stroke, (Stroke{1.0f, th.border}));
}

} // namespace menu_row_test

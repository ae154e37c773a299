/*
 * Runs the palette through cp::show, frame by frame, and checks where the panel lands, which row
 * is active and what keys and clicks choose or close. A Palette object owns the query, spec and
 * rows and serves as the frame callback, recording each outcome for the test to read. Input is
 * queued on the TestUi first and takes effect in the next run. Results come from Palette's fields,
 * the accessibility nodes or the painted shapes.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/command_palette/palette.hpp"
#include "kestro_core/components/modal/modal.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace command_palette_show_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
namespace cp = kestro_core::command_palette;

namespace {

// Labels count from 1 but row indexes from 0, so index 150 is "Go to bar 151", the first row under
// "Second half".
std::vector<cp::PaletteRow> bar_rows(std::size_t n) {
    std::vector<cp::PaletteRow> rows;
    for (std::size_t i = 1; i <= n; ++i) {
        cp::PaletteRow r;
        r.label = "Go to bar " + std::to_string(i);
        r.heading = i <= 150 ? "First half" : "Second half";
        rows.push_back(std::move(r));
    }
    return rows;
}

// spec.query points at this object's own query member, so a copy would still edit the first
// object's text. Tests pass it with std::ref, which also lets them read the results after the run.
struct Palette {
    std::string query;
    cp::CommandPaletteSpec spec;
    std::vector<cp::PaletteRow> rows = bar_rows(300);
    cp::PaletteOutcome outcome;
    bool open = true;
    std::vector<std::size_t> chosen;
    int closes = 0;

    Palette() {
        spec.id = Id::from_value(5).with("palette-test");
        spec.query = &query;
        spec.placeholder = "Go to bar";
        spec.empty_text = "No bar matches";
    }
    // A closed palette skips cp::show altogether, so frames run while open is false count as
    // frames without it.
    void operator()(Ui& ui) {
        if (!open) {
            return;
        }
        outcome = cp::show(ui.ctx(), spec, rows);
        if (outcome.chosen) {
            chosen.push_back(*outcome.chosen);
        }
        if (outcome.closed) {
            ++closes;
            open = false;
        }
    }
};

// Takes the first button marked selected as the active row, or nullopt if there is none. Tests
// that use it switch accessibility on before their first frame.
std::optional<std::string> active_label(TestUi& t) {
    for (const AccessNode& n : t.ctx().accessibility_nodes()) {
        if (n.info.type == WidgetType::Button && n.info.selected == true) {
            return n.info.label;
        }
    }
    return std::nullopt;
}

const AccessNode* node(TestUi& t, const std::string& label) {
    for (const AccessNode& n : t.ctx().accessibility_nodes()) {
        if (n.info.label == label) {
            return &n;
        }
    }
    return nullptr;
}

// Compares the whole text of a painted galley, not a part of it. Headings are painted in capitals,
// so "Second half" has to be looked up as "SECOND HALF".
bool shows(const TestUi& t, const std::string& text) {
    for (const ClippedShape& cs : t.shapes()) {
        if (const auto* s = std::get_if<TextShape>(&cs.shape); s && s->galley->text == text) {
            return true;
        }
    }
    return false;
}

void frames(TestUi& t, Palette& p, int n = 2) {
    for (int i = 0; i < n; ++i) {
        t.run(std::ref(p));
    }
}

TestUi make_ui(Vec2 size = {800.0f, 600.0f}) {
    TestUiOptions o;
    o.screen_size = size;
    return TestUi(o);
}

} // namespace

TEST(CommandPaletteShow, Geometry) {
    struct Case {
        Vec2 screen;
        cp::PaletteGeometry want;
    };
    // The wanted values are width, left, top and list limit. At 600 by 400 the 8 px margins leave
    // a height of 384, so the top is 8 + 0.11 * 384 = 50.24 and the list gets 392 - 50.24 - 96 =
    // 245.76. At 1340 by 840 the same sums would give 98.64 and, below a top of 80, 656, but the
    // limits 80 and 320 apply. At 800 by 220 only 85.56 would be left for the list.
    const Case cases[] = {
        {{1340.0f, 840.0f}, {540.0f, 400.0f, 80.0f, 320.0f}},
        {{600.0f, 400.0f},
         {540.0f, 30.0f, 8.0f + 0.11f * 384.0f, 392.0f - (8.0f + 0.11f * 384.0f) - 96.0f}},
        {{200.0f, 300.0f},
         {176.0f, 12.0f, 8.0f + 0.11f * 284.0f, 292.0f - (8.0f + 0.11f * 284.0f) - 96.0f}},
        {{800.0f, 220.0f}, {540.0f, 130.0f, 8.0f + 0.11f * 204.0f, 110.0f}}, // the list keeps 110
    };
    for (const Case& c : cases) {
        const Rect area = components::modal::dialog_area_of(Rect::from_min_size({0, 0}, c.screen));
        const cp::PaletteGeometry g = cp::palette_geometry(area, 540.0f);
        EXPECT_FLOAT_EQ(g.width, c.want.width) << c.screen.x;
        EXPECT_FLOAT_EQ(g.left, c.want.left) << c.screen.x;
        EXPECT_FLOAT_EQ(g.top, c.want.top) << c.screen.x;
        EXPECT_FLOAT_EQ(g.list_limit, c.want.list_limit) << c.screen.x;

        // The panel is shown there.
        TestUi t = make_ui(c.screen);
        Palette p;
        frames(t, p);
        const auto rect = t.ctx().area_rect(p.spec.id.with("palette"));
        ASSERT_TRUE(rect.has_value());
        EXPECT_NEAR(rect->min.x, g.left, 0.01f) << c.screen.x;
        EXPECT_NEAR(rect->min.y, g.top, 0.01f) << c.screen.x;
        EXPECT_NEAR(rect->width(), g.width, 0.01f) << c.screen.x;
    }
}

// Both keys are queued for one frame, Enter first, and Escape still wins: one close and no chosen
// row.
TEST(CommandPaletteShow, EscapeWithEnterClosesWithoutChoosing) {
    TestUi t;
    t.ctx().set_accessibility_active(true);
    Palette p;
    frames(t, p);
    EXPECT_EQ(active_label(t), "Go to bar 1");
    t.key_press(Key::Enter);
    t.key_press(Key::Escape);
    t.run(std::ref(p));
    EXPECT_EQ(p.closes, 1);
    EXPECT_TRUE(p.chosen.empty());

    // Typing "12" and Enter chooses bar 12 (prefix matching puts it first).
    Palette q;
    q.spec.id = Id::from_value(6).with("go-to-bar");
    q.spec.prefix_match = true;
    frames(t, q);
    t.type_text("12");
    t.run(std::ref(q));
    EXPECT_EQ(q.query, "12");
    // Prefix matching compares from the start of the label, and "Go to bar 12" doesn't begin with
    // "12", so the labels become plain numbers before Enter is pressed.
    q.rows = bar_rows(300);
    for (std::size_t i = 0; i < q.rows.size(); ++i) {
        q.rows[i].label = std::to_string(i + 1);
    }
    t.run(std::ref(q));
    t.key_press(Key::Enter);
    t.run(std::ref(q));
    // The outcome is an index into rows, not a place in the match list, where "12" comes first.
    EXPECT_EQ(q.chosen, std::vector<std::size_t>{11});
    EXPECT_EQ(q.closes, 1);
}

// Only indexes 1 to 3 are selectable, so up from index 1 wraps to index 3, "Go to bar 4", and down
// wraps back without stopping on a disabled end row.
TEST(CommandPaletteShow, ArrowsWrapPastDisabledRowsAndHomeEndKeepTheCaret) {
    TestUi t;
    t.ctx().set_accessibility_active(true);
    Palette p;
    p.rows = bar_rows(5);
    p.rows[4].selectable = false; // the last row
    p.rows[0].selectable = false; // the first row
    frames(t, p);
    EXPECT_EQ(active_label(t), "Go to bar 2");
    t.key_press(Key::ArrowUp);
    t.run(std::ref(p));
    EXPECT_EQ(active_label(t), "Go to bar 4");
    t.key_press(Key::ArrowDown);
    t.run(std::ref(p));
    EXPECT_EQ(active_label(t), "Go to bar 2");

    // Home and End move the active row; the caret stays at the end of the query.
    t.type_text("bar");
    t.run(std::ref(p));
    t.key_press(Key::End);
    t.run(std::ref(p));
    EXPECT_EQ(active_label(t), "Go to bar 4");
    t.key_press(Key::Home);
    t.run(std::ref(p));
    EXPECT_EQ(active_label(t), "Go to bar 2");
    // Had Home moved the caret to the start of the field, this would give " 3bar".
    t.type_text(" 3");
    t.run(std::ref(p));
    EXPECT_EQ(p.query, "bar 3");

    // Left and Right leave the focus in the query field.
    const Id query_id = p.spec.id.with("query-input");
    ASSERT_TRUE(t.ctx().has_focus(query_id));
    for (const Key k : {Key::ArrowLeft, Key::ArrowRight, Key::ArrowLeft}) {
        t.key_press(k);
        t.run(std::ref(p));
        EXPECT_TRUE(t.ctx().has_focus(query_id));
    }
}

// Three spaces count as no query, so index 150 from spec.selected becomes active, the 300 rows
// stay listed and headings are painted.
TEST(CommandPaletteShow, BlankQueryActsAsEmpty) {
    TestUi t;
    t.ctx().set_accessibility_active(true);
    Palette p;
    p.query = "   ";
    p.spec.selected = 150;
    frames(t, p, 3);
    EXPECT_EQ(active_label(t), "Go to bar 151");
    EXPECT_TRUE(shows(t, "SECOND HALF"));
    // The active row was scrolled into view on opening.
    const AccessNode* n = node(t, "Go to bar 151");
    ASSERT_NE(n, nullptr);
    EXPECT_LT(n->rect.max.y, 600.0f);
    EXPECT_TRUE(shows(t, "300 commands"));
    // With a real query the headings go.
    t.type_text("9");
    frames(t, p);
    EXPECT_FALSE(shows(t, "SECOND HALF"));
}

TEST(CommandPaletteShow, AllDisabledAndNoMatch) {
    TestUi t;
    t.ctx().set_accessibility_active(true);
    Palette p;
    p.rows = bar_rows(3);
    for (auto& r : p.rows) {
        r.selectable = false;
    }
    frames(t, p);
    EXPECT_EQ(active_label(t), std::nullopt);
    t.key_press(Key::Enter);
    t.run(std::ref(p));
    const AccessNode* row = node(t, "Go to bar 2");
    ASSERT_NE(row, nullptr);
    t.move_pointer(row->rect.center());
    t.run(std::ref(p));
    t.click(row->rect.center());
    frames(t, p, 3);
    EXPECT_TRUE(p.open);
    EXPECT_TRUE(p.chosen.empty());

    // No match: the empty text, the count 0, Enter inert.
    Palette q;
    q.query = "zzz";
    frames(t, q);
    EXPECT_TRUE(shows(t, "No bar matches"));
    EXPECT_TRUE(shows(t, "0 commands"));
    t.key_press(Key::Enter);
    t.run(std::ref(q));
    EXPECT_TRUE(q.open);
    const auto rect = t.ctx().area_rect(q.spec.id.with("palette"));
    ASSERT_TRUE(rect.has_value());
    // Query row, divider, 74 px band in 6 px margins, divider and footer.
    EXPECT_GT(rect->height(), 46.0f + 1.0f + 74.0f + 12.0f + 1.0f);
    EXPECT_LT(rect->height(), 46.0f + 1.0f + 74.0f + 12.0f + 1.0f + 40.0f);
}

TEST(CommandPaletteShow, OnlyAMovingPointerTakesTheActiveRow) {
    TestUi t;
    t.ctx().set_accessibility_active(true);
    Palette p;
    p.rows = bar_rows(6);
    frames(t, p);
    const AccessNode* third = node(t, "Go to bar 3");
    ASSERT_NE(third, nullptr);
    const Vec2 at = third->rect.center();
    t.move_pointer({400.0f, 590.0f});
    t.run(std::ref(p));
    t.move_pointer(at);
    frames(t, p);
    EXPECT_EQ(active_label(t), "Go to bar 3");
    t.key_press(Key::ArrowDown);
    t.run(std::ref(p));
    // The pointer still rests on bar 3; this further frame shows that it doesn't take the active
    // row back.
    t.run(std::ref(p));
    EXPECT_EQ(active_label(t), "Go to bar 4");
    t.move_pointer(at + Vec2{3.0f, 0.0f});
    frames(t, p);
    EXPECT_EQ(active_label(t), "Go to bar 3");
    // A click runs the row.
    t.click(at + Vec2{3.0f, 0.0f});
    frames(t, p, 3);
    EXPECT_EQ(p.chosen, std::vector<std::size_t>{2});
}

// A new opening starts from spec.selected again: index 7 is "Go to bar 8", and the earlier step to
// bar 9 is forgotten.
TEST(CommandPaletteShow, ReopeningRestoresFocusAndSelected) {
    TestUi t;
    t.ctx().set_accessibility_active(true);
    Palette p;
    p.rows = bar_rows(20);
    p.spec.selected = 7;
    const Id query_id = p.spec.id.with("query-input");
    frames(t, p, 3);
    EXPECT_TRUE(t.ctx().has_focus(query_id));
    EXPECT_EQ(active_label(t), "Go to bar 8");
    t.key_press(Key::ArrowDown);
    t.run(std::ref(p));
    EXPECT_EQ(active_label(t), "Go to bar 9");
    t.key_press(Key::Escape);
    t.run(std::ref(p));
    EXPECT_FALSE(p.open);
    frames(t, p);
    EXPECT_FALSE(t.ctx().has_focus(query_id));
    p.open = true;
    frames(t, p, 3);
    EXPECT_TRUE(t.ctx().has_focus(query_id));
    EXPECT_EQ(active_label(t), "Go to bar 8");
}

// The panel is 540 wide and centred, so on an 800 px wide screen it begins at x = 130, and x = 20
// falls on the backdrop.
TEST(CommandPaletteShow, BackdropClickCloses) {
    TestUi t;
    Palette p;
    frames(t, p);
    t.move_pointer({20.0f, 580.0f});
    t.run(std::ref(p));
    t.click({20.0f, 580.0f});
    frames(t, p, 3);
    EXPECT_FALSE(p.open);
    EXPECT_TRUE(p.chosen.empty());
}

} // namespace command_palette_show_test

/*
 * Runs the complete search field and checks its layout, clearing, focus and undo. Field is a
 * callable that TestUi runs through std::ref, so the query, the last response and the measured
 * rectangle survive from frame to frame and a test can change them in between. The usual order is
 * to queue input, run, then read out; focus has to come first where keys are meant for the field.
 * The width and input rectangle functions are also tested directly, without a Ui.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "kestro_core/components/search_field/widget.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace search_field_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;

namespace {

// Stands for available room or a wanted width without a bound.
constexpr float INF = std::numeric_limits<float>::infinity();
const Rect AREA{{20.0f, 20.0f}, {520.0f, 120.0f}};

// One search field at the area's top-left, and a focusable widget after it.
struct Field {
    std::string query;
    std::optional<float> width;
    std::optional<std::string_view> hint;
    float area_width = AREA.width();
    bool enabled = true;
    // Overwritten by each pass, so it describes the latest one.
    search_field::SearchFieldResponse out;
    Rect field;

    // Rebuilds the input's id from the salt, the number 7 and the name of the part. It must agree
    // with the salt and the number used in the call operator, or focus and accessibility lookups
    // find nothing.
    Id input() const { return Id::root("root").with("f").with_number(7).with("input"); }

    void operator()(Ui& ui) {
        Rect area = AREA;
        area.max.x = area.min.x + area_width;
        Ui a =
            ui.new_child(UiBuilder().with_id_salt("f").with_max_rect(area).with_disabled(!enabled));
        out = search_field::show(
            a, {width, 7, query, "Search", "Clear search", std::nullopt, hint, 2});
        // The response's rectangle is the input's, without the lead on its left, so the left edge
        // is taken from the area. The right edge is still the input's, which is why the tests
        // measure the field's own right side as min.x + 280.
        field = Rect::from_min_size(area.min, {out.response.rect.max.x - area.min.x, 28.0f});
    }
};

// The first run is needed to learn the input's id from the response; the request then takes effect
// in the following frames. The ASSERT leaves this helper only, not the test that called it.
void focus(TestUi& t, Field& f) {
    t.run(std::ref(f));
    t.ctx().request_focus(f.out.response.id);
    t.run(std::ref(f));
    t.run_while_due(std::ref(f));
    ASSERT_TRUE(f.out.response.has_focus);
}

void tap(TestUi& t, Field& f, Key key, Modifiers mods = {}) {
    t.set_modifiers(mods);
    t.key_press(key, mods);
    t.run(std::ref(f));
    // Press and release are separate frames, and a clear is reported in the frame of the press
    // alone. Its flag is kept and put back, or the release frame would overwrite it.
    const search_field::SearchFieldResponse pressed = f.out;
    t.key_release(key, mods);
    t.run(std::ref(f));
    t.set_modifiers({});
    f.out.cleared = pressed.cleared;
}

} // namespace

TEST(SearchField, Widths) {
    // Without a wanted width the field takes 280 where that fits, at least 24, and 240 when the
    // room is unbounded. A wanted width is raised to 72 if smaller and limited by the room.
    EXPECT_FLOAT_EQ(search_field::field_width(std::nullopt, 500.0f), 280.0f);
    EXPECT_FLOAT_EQ(search_field::field_width(30.0f, 500.0f), 72.0f);
    EXPECT_FLOAT_EQ(search_field::field_width(std::nullopt, 10.0f), 24.0f);
    EXPECT_FLOAT_EQ(search_field::field_width(std::nullopt, INF), 240.0f);
    EXPECT_FLOAT_EQ(search_field::field_width(INF, 300.0f), 300.0f);
    EXPECT_FLOAT_EQ(search_field::field_width(100.0f, INF), 100.0f);
}

TEST(SearchField, InputRectangleLeadAndReserve) {
    struct Case {
        float width;
        float reserve;
        float left;
        float right;
    };
    // Field from x = 0.
    const Case cases[] = {
        {280.0f, 28.0f, 28.0f, 252.0f}, // lead 28 with the icon
        {63.0f, 8.0f, 4.0f, 55.0f},     // below 64: lead 4
        {40.0f, 28.0f, 4.0f, 28.0f},    // the input keeps 24
        {20.0f, 8.0f, -4.0f, 20.0f},    // its left edge stays at right - 24
    };
    // For a width of 40 and a reserve of 28 the right edge would be 12 and the input 8 wide, so it
    // is moved to 4 + 24 = 28. For a width of 20 it cannot pass 20, so the left edge gives way: 20
    // - 24 = -4.
    for (const Case& c : cases) {
        const Rect r = search_field::input_rect(Rect::from_min_size({0.0f, 0.0f}, {c.width, 28.0f}),
                                                c.reserve);
        EXPECT_FLOAT_EQ(r.min.x, c.left) << c.width;
        EXPECT_FLOAT_EQ(r.max.x, c.right) << c.width;
        EXPECT_GE(r.width(), 24.0f - 1e-4f);
    }
    // The reserve the field takes: 28 with the clear button, the key hint's, or 8.
    TestUi t;
    Field f;
    f.query = "abc";
    t.run(std::ref(f));
    EXPECT_FLOAT_EQ(f.out.response.rect.max.x, f.field.min.x + 280.0f - 28.0f);
    f.query.clear();
    t.run(std::ref(f));
    EXPECT_FLOAT_EQ(f.out.response.rect.max.x, f.field.min.x + 280.0f - 8.0f);
    f.hint = "Ctrl+F";
    t.run(std::ref(f));
    // Measured with the hint's font, as the reserve follows the text: a hint 30 wide would take
    // max(40, 20) + 12 = 52.
    const float hint_w =
        t.ctx()
            .layout(LayoutJob::simple("Ctrl+F", FontId::proportional(10.5f), Color32::white()))
            ->size()
            .x;
    EXPECT_NEAR(f.out.response.rect.max.x,
                f.field.min.x + 280.0f - (std::max(hint_w + 10.0f, 20.0f) + 12.0f), 1e-3f);
}

TEST(SearchField, ClearButtonOnlyFromWidth52) {
    // One value on either side of the limit. No width is asked for, so the field shrinks to the
    // area's width.
    for (const float width : {51.0f, 52.0f}) {
        TestUi t;
        t.ctx().set_accessibility_active(true);
        Field f;
        f.query = "abc";
        f.area_width = width;
        t.run(std::ref(f));
        t.run(std::ref(f));
        bool clear = false;
        for (const AccessNode& n : t.ctx().accessibility_nodes()) {
            clear = clear || n.info.label == "Clear search";
        }
        EXPECT_EQ(clear, width >= 52.0f) << width;
    }
}

TEST(SearchField, EscapeClearsThenReleasesFocus) {
    TestUi t;
    t.ctx().set_accessibility_active(true);
    Field f;
    f.query = "abc";
    focus(t, f);
    t.key_press(Key::Escape);
    t.run(std::ref(f));
    EXPECT_TRUE(f.out.cleared);
    EXPECT_TRUE(f.out.response.changed());
    EXPECT_EQ(f.query, "");
    const AccessNode* node = t.ctx().accessibility_node(f.input());
    // Besides the response, the accessibility node must report the change with both the old and
    // the new text.
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->info.current_text_value, std::optional<std::string>(""));
    EXPECT_EQ(node->info.prev_text_value, std::optional<std::string>("abc"));
    EXPECT_EQ(node->info.label, std::optional<std::string>("Search"));
    // Letting the key go runs further frames: the field keeps its focus, and the clear is not
    // reported a second time.
    t.key_release(Key::Escape);
    t.run(std::ref(f));
    t.run_while_due(std::ref(f));
    EXPECT_TRUE(f.out.response.has_focus);
    EXPECT_FALSE(f.out.cleared);

    // Undo in the editor brings the text back.
    tap(t, f, Key::Z, Modifiers::ctrl_only());
    EXPECT_EQ(f.query, "abc");

    // Emptied: the next Escape gives the focus up.
    tap(t, f, Key::Escape);
    EXPECT_EQ(f.query, "");
    tap(t, f, Key::Escape);
    t.run_while_due(std::ref(f));
    EXPECT_FALSE(f.out.response.has_focus);
    // Giving up the focus with an empty query does not count as clearing.
    EXPECT_FALSE(f.out.cleared);
}

TEST(SearchField, EscapeLeftAloneDuringCompositionPressOrTab) {
    enum class With { Composition, Press, Tab };
    // In each case the other event is queued ahead of Escape and both are handled in one run, so
    // the field sees them together and must leave the text alone.
    for (const With with : {With::Composition, With::Press, With::Tab}) {
        SCOPED_TRACE(static_cast<int>(with));
        TestUi t;
        Field f;
        f.query = "abc";
        focus(t, f);
        switch (with) {
        case With::Composition:
            // During a composition Escape belongs to the input method, so the field keeps both its
            // text and its focus.
            t.push_event(ImePreeditEvent{"ka"});
            break;
        case With::Press:
            // Well outside the area, which ends at (520, 120).
            t.press({700.0f, 500.0f});
            break;
        case With::Tab:
            t.key_press(Key::Tab);
            break;
        }
        t.key_press(Key::Escape);
        t.run(std::ref(f));
        EXPECT_FALSE(f.out.cleared);
        EXPECT_EQ(f.query, "abc");
        if (with == With::Composition) {
            EXPECT_TRUE(f.out.response.has_focus);
            t.key_release(Key::Escape);
            t.run(std::ref(f));
            t.run_while_due(std::ref(f));
            EXPECT_TRUE(t.ctx().has_focus(f.input()));
            EXPECT_EQ(f.query, "abc");
        }
    }
}

TEST(SearchField, ClearButtonClearsAndRefocuses) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        TestUi t;
        Field f;
        f.enabled = enabled;
        if (enabled) {
            // Typed in the field, then the pointer goes to the cross.
            focus(t, f);
            t.type_text("piano");
            t.run(std::ref(f));
        } else {
            f.query = "piano";
        }
        t.run(std::ref(f));
        // The clear button takes the last 28 of the field's 280, so its middle is 14 from the
        // right edge: x = 20 + 280 - 14 = 286.
        const Vec2 cross{f.field.min.x + 280.0f - 14.0f, f.field.center().y};
        t.press(cross);
        t.run(std::ref(f));
        t.release(cross);
        t.run(std::ref(f));
        EXPECT_EQ(f.out.cleared, enabled);
        EXPECT_EQ(f.query, enabled ? "" : "piano");
        t.run_while_due(std::ref(f));
        // Clicking the button must hand the focus back to the input, or the undo below would not
        // reach it.
        EXPECT_EQ(t.ctx().has_focus(f.input()), enabled);
        if (enabled) {
            tap(t, f, Key::Z, Modifiers::ctrl_only());
            EXPECT_EQ(f.query, "piano");
        }
        // The lead area gives the input the focus.
        Field g;
        g.enabled = enabled;
        // A fresh TestUi and Field, so the focus gained above cannot make this part pass.
        TestUi u;
        u.run(std::ref(g));
        // Ten points in from the corner lies in the lead of 28, left of the input itself. The run
        // before it is needed, as the field's rectangle is known only after a pass.
        u.click(g.field.min + Vec2{10.0f, 10.0f});
        u.run(std::ref(g));
        u.run(std::ref(g));
        u.run_while_due(std::ref(g));
        EXPECT_EQ(u.ctx().has_focus(g.input()), enabled);
    }
}

} // namespace search_field_test

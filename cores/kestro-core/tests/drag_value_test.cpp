/*
 * Exercises the numeric drag field by dragging, typing, cancelling and disabling it, and checks
 * that opacity reaches child areas. The Field fixture owns the value, which the widget edits in
 * place, and redraws it once per frame. Input given to the test harness is handled by the next
 * frame, so the tests alternate between the two. A final test paints through nested areas and
 * reads the alpha of the resulting shape.
 */
#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace drag_value_test {

using namespace kestro_core::toolkit;

namespace {

// A drag value at (100, 100), 80 x 24, on 0..200 with 1 per point.
struct Field {
    TestUi ui;
    uint32_t value = 50;
    bool enabled = true;
    DragValueOutput out;
    // Collects over all frames and is not reset, so a change in an earlier frame still shows at
    // the end.
    bool changed = false;

    void frame() {
        ui.run([&](Ui& root) {
            Ui area = root.new_child(UiBuilder()
                                         .with_id_salt("area")
                                         .with_max_rect({{100.0f, 100.0f}, {400.0f, 300.0f}})
                                         .with_disabled(!enabled));
            DragValueOptions o;
            o.suffix = " u";
            o.min = 0.0;
            o.max = 200.0;
            out = drag_value(area, Id::root("value"), value, {80.0f, 24.0f}, o);
            changed = changed || out.response.changed();
        });
    }
    void frames() {
        frame();
        // Runs one frame, then up to six more while a repaint is due. The limit ends the loop even
        // if the widget keeps asking for repaints.
        for (int i = 0; i < 6 && ui.repaint_due(); ++i) {
            frame();
        }
    }
    // Reads the text from the accessibility nodes; no value means no drag value was reported.
    std::optional<std::string> shown() {
        for (const AccessNode& n : ui.ctx().accessibility_nodes()) {
            if (n.info.type == WidgetType::DragValue) {
                return n.info.current_text_value;
            }
        }
        return std::nullopt;
    }
    // A click on the value, then its text selected and replaced by `text`.
    void type(const std::string& text) {
        ui.click({140.0f, 112.0f});
        frames();
        Modifiers ctrl;
        ctrl.ctrl = true;
        ctrl.command = true;
        ui.set_modifiers(ctrl);
        ui.key_press(Key::A, ctrl);
        frames();
        // The modifiers are released first, so the text arrives as plain typing and not with Ctrl
        // held.
        ui.set_modifiers({});
        ui.type_text(text);
        frames();
    }
};

TEST(DragValue, ShowsItsTextAndDragsBySpeed) {
    Field f;
    f.frames();
    EXPECT_EQ(f.shown(), "50 u");
    EXPECT_FALSE(f.out.editing);
    f.ui.press({140.0f, 112.0f});
    f.frame();
    f.ui.move_pointer({160.0f, 112.0f});
    f.frame();
    f.ui.move_pointer({160.0f, 102.0f});
    f.frame();
    // Right and up both add: 20 points right and 10 up from 50 give 80.
    EXPECT_EQ(f.value, 80u);
    EXPECT_TRUE(f.changed);
    // Far past the end: clamped to the range.
    f.ui.move_pointer({400.0f, 102.0f});
    f.frame();
    f.ui.release({400.0f, 102.0f});
    f.frames();
    // Another 240 points right would give 320, which the range cuts to 200.
    EXPECT_EQ(f.value, 200u);
    EXPECT_FALSE(f.out.editing);
    EXPECT_FALSE(f.ui.ctx().wants_keyboard_input());
}

TEST(DragValue, AClickTypesAndEnterTakesTheNumber) {
    struct Case {
        std::string typed;
        uint32_t value;
    };
    // The suffix may be typed along, a fraction is cut off, numbers outside 0 to 200 are clamped,
    // and text without a number keeps the 50.
    for (const Case& c : {Case{"120", 120}, Case{"77 u", 77}, Case{"12.9", 12}, Case{"999", 200},
                          Case{"-5", 0}, Case{"abc", 50}, Case{"", 50}}) {
        SCOPED_TRACE(c.typed);
        Field f;
        f.frames();
        f.type(c.typed);
        EXPECT_TRUE(f.out.editing);
        EXPECT_TRUE(f.ui.ctx().wants_keyboard_input());
        f.ui.key_press(Key::Enter);
        f.frames();
        EXPECT_EQ(f.value, c.value);
        EXPECT_FALSE(f.out.editing);
    }
}

TEST(DragValue, EscapeDropsTheTypedTextAndADisabledValueIgnoresInput) {
    Field f;
    f.frames();
    f.type("120");
    f.ui.key_press(Key::Escape);
    f.frames();
    EXPECT_EQ(f.value, 50u);
    EXPECT_FALSE(f.out.editing);
    // The typed text had not reached the value before Escape.
    EXPECT_FALSE(f.changed);

    f.enabled = false;
    f.frames();
    f.ui.click({140.0f, 112.0f});
    f.frames();
    EXPECT_FALSE(f.out.editing);
    f.ui.press({140.0f, 112.0f});
    f.frame();
    // On an enabled field these 50 points would raise the value to 100.
    f.ui.move_pointer({190.0f, 112.0f});
    f.frame();
    f.ui.release({190.0f, 112.0f});
    f.frames();
    EXPECT_EQ(f.value, 50u);
}

TEST(UiOpacity, ChildrenPaintWithTheAreasOpacity) {
    TestUi ui;
    ui.run([&](Ui& root) {
        Ui area = root.new_child(UiBuilder().with_id_salt("faded"));
        area.multiply_opacity(0.5f);
        // A factor that is not a number makes the area fully transparent, so its opacity is 0 and
        // not NaN.
        area.multiply_opacity(std::nanf(""));
        Ui half = root.new_child(UiBuilder().with_id_salt("half"));
        half.multiply_opacity(0.5f);
        Ui child = half.new_child(UiBuilder().with_id_salt("child"));
        EXPECT_FLOAT_EQ(area.opacity(), 0.0f);
        EXPECT_FLOAT_EQ(child.opacity(), 0.5f);
        child.painter().rect_filled({{0.0f, 0.0f}, {10.0f, 10.0f}}, {}, Color32::white());
    });
    bool found = false;
    for (const ClippedShape& s : ui.shapes()) {
        if (const auto* r = std::get_if<RectShape>(&s.shape)) {
            found = true;
            // White at half opacity has alpha 255 * 0.5 = 127.5, hence 128 give or take 1.
            EXPECT_NEAR(r->fill.a, 128, 1);
        }
    }
    // Without this the test would pass when no rectangle was painted at all.
    EXPECT_TRUE(found);
}

} // namespace

} // namespace drag_value_test

/*
 * Checks the staff zoom, held as a permille value from 550 to 2400, from its arithmetic up to its
 * controls. The pure functions are tested with plain values; the pinch and button tests queue
 * input on a `TestUi` and then run frames that update the permille passed by reference. Controls
 * are found by their accessibility label, and the percentage label changes with the zoom, so a
 * frame has to be drawn after a change before the new label can be looked up.
 */
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "kestro_core/components/staff/zoom.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace staff_zoom_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
namespace zoom = kestro_core::staff::zoom;

TEST(StaffZoom, FactorClampsAndButtonsStepThroughTheStops) {
    EXPECT_EQ(zoom::zoom_factor(0), 0.55f);
    EXPECT_EQ(zoom::zoom_factor(3000), 2.4f);
    EXPECT_EQ(zoom::zoom_factor(1250), 1.25f);

    struct Case {
        uint16_t from;
        bool in;
        std::optional<uint16_t> to;
    };
    // The target is the nearest stop strictly beyond the value in the chosen direction, and empty
    // when none is left. The value is not clamped first: stepping in from 0 gives 550, where a
    // clamp to 550 would lead on to a higher stop, and stepping out from 2500 gives 2400.
    const Case cases[] = {
        {1100, true, 1250}, {1100, false, 1000}, {700, false, 550},  {750, false, 550},
        {2400, true, {}},   {550, false, {}},    {2000, true, 2400}, {2500, false, 2400},
        {0, false, {}},     {0, true, 550},      {1000, true, 1250}, {1000, false, 750},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zoom::zoom_step_target(c.from, c.in), c.to) << c.from << (c.in ? " in" : " out");
    }
}

TEST(StaffZoom, PercentageTextFollowsTheStoredLanguage) {
    using i18n::Language;
    const std::string plain = "100%";
    const std::string spaced = "100\u00A0%";
    const std::pair<Language, std::string> cases[] = {
        {Language::English, plain},  {Language::Portuguese, plain}, {Language::None, plain},
        {Language::Japanese, plain}, {Language::German, spaced},    {Language::French, spaced},
        {Language::Spanish, spaced}, {Language::Russian, spaced},
    };
    for (const auto& [language, text] : cases) {
        EXPECT_EQ(zoom::percent_text(1000, language), text) << static_cast<int>(language);
    }
    // 1234 permille is 123.4 % and rounds down; 1235 is 123.5 % and rounds up.
    EXPECT_EQ(zoom::percent_text(1234, Language::English), "123%");
    EXPECT_EQ(zoom::percent_text(1235, Language::English), "124%"); // half away from zero
    // The value is clamped before it is formatted: 9000 becomes 2400, and 10 becomes 550.
    EXPECT_EQ(zoom::percent_text(9000, Language::English), "240%");
    EXPECT_EQ(zoom::percent_text(10, Language::English), "55%");

    // The stored language is read from the context.
    TestUi t;
    // Before a language is stored the context gives `None`, which formats like English.
    EXPECT_EQ(i18n::stored_language(t.ctx()), Language::None);
    i18n::store_language(t.ctx(), Language::German);
    EXPECT_EQ(zoom::percent_text(1000, i18n::stored_language(t.ctx())), spaced);
}

namespace {

// One frame applying the pinch zoom over the area (100, 100)..(500, 400).
void zoom_frame(TestUi& t, uint16_t& permille, Vec2* scrolled = nullptr) {
    t.run([&](Ui& ui) {
        zoom::apply_pinch_zoom(ui, Rect{{100.0f, 100.0f}, {500.0f, 400.0f}}, permille);
        // Read after the zoom has run, so this is the wheel movement left over for scrolling.
        if (scrolled != nullptr) {
            *scrolled = t.ctx().scroll_delta();
        }
    });
}

} // namespace

TEST(StaffZoom, PinchAndCtrlWheelChangeTheZoomOverTheArea) {
    const Modifiers ctrl{.ctrl = true};
    TestUi t;
    uint16_t permille = 1000;
    t.move_pointer({300.0f, 200.0f});
    zoom_frame(t, permille);
    EXPECT_EQ(permille, 1000);

    // One line up with Ctrl: exp(36 / 220) x 1000 = 1177.78; the wheel does not scroll.
    t.wheel({0.0f, 1.0f}, WheelUnit::Line, ctrl);
    // Starts non-zero, so that the zero expected below must come from the frame.
    Vec2 scrolled{1.0f, 1.0f};
    zoom_frame(t, permille, &scrolled);
    EXPECT_EQ(permille, 1178);
    EXPECT_EQ(scrolled.y, 0.0f);

    // A wheel without Ctrl only scrolls.
    t.wheel({0.0f, 1.0f}, WheelUnit::Line);
    zoom_frame(t, permille, &scrolled);
    EXPECT_EQ(permille, 1178);
    EXPECT_NE(scrolled.y, 0.0f);

    // A pinch step too small to count changes nothing; a real one does, clamped to the range.
    t.set_pinch_in_progress(true);
    t.push_event(ZoomEvent{1.00005f});
    zoom_frame(t, permille);
    EXPECT_EQ(permille, 1178);
    // 1178 x 4 = 4712 clamps to 2400; the 0.01 step after it gives 24, which clamps to 550.
    t.push_event(ZoomEvent{4.0f});
    zoom_frame(t, permille);
    EXPECT_EQ(permille, 2400);
    t.push_event(ZoomEvent{0.01f});
    zoom_frame(t, permille);
    EXPECT_EQ(permille, 550);
    t.set_pinch_in_progress(false);

    // With the primary button held (a drag) Ctrl + wheel does not zoom.
    permille = 1000;
    // The press gets a frame of its own, so the button is already down when the wheel arrives.
    t.press({300.0f, 200.0f});
    zoom_frame(t, permille);
    t.wheel({0.0f, 1.0f}, WheelUnit::Line, ctrl);
    zoom_frame(t, permille);
    EXPECT_EQ(permille, 1000);
    // Ends the drag, so that the next case depends on the pointer's position alone.
    t.release({300.0f, 200.0f});
    zoom_frame(t, permille);

    // The pointer outside the area: nothing.
    t.move_pointer({600.0f, 200.0f});
    zoom_frame(t, permille);
    t.wheel({0.0f, 1.0f}, WheelUnit::Line, ctrl);
    zoom_frame(t, permille);
    EXPECT_EQ(permille, 1000);
}

namespace {

// The zoom controls in a row of the given direction, and where each control was drawn.
struct Controls {
    TestUi t;
    uint16_t permille = 1000;
    Direction direction = Direction::LeftToRight;

    void show(Ui& ui) {
        UiBuilder b;
        b.with_max_rect(Rect{{10.0f, 10.0f}, {400.0f, 50.0f}});
        b.with_layout(direction == Direction::LeftToRight ? Layout::left_to_right()
                                                          : Layout::right_to_left());
        Ui row = ui.new_child(b);
        zoom::show_zoom_controls(row, permille, "Reset the zoom");
    }
    void frame() {
        t.run([&](Ui& ui) { show(ui); });
    }
    void settle() {
        frame();
        t.run_while_due([&](Ui& ui) { show(ui); });
    }
    // Searches the nodes of the last frame run and returns a copy of the first match, which stays
    // usable after later frames.
    std::optional<AccessNode> node(const std::string& label) {
        for (const AccessNode& n : t.ctx().accessibility_nodes()) {
            if (n.info.label == label) {
                return n;
            }
        }
        return std::nullopt;
    }
    void click(const std::string& label) {
        const auto n = node(label);
        // A failed lookup leaves only `click`; the calling test runs on.
        ASSERT_TRUE(n.has_value()) << label;
        t.click(n->rect.center());
        settle();
        // Spaces the clicks out, so that two in a row do not count as a double click.
        t.advance_time(1.0);
    }
};

} // namespace

TEST(StaffZoomControls, StepResetAndDisabledEnds) {
    Controls c;
    // 1100 lies between stops: in gives 1250, and out from there gives 1000 rather than 1100
    // again.
    c.permille = 1100;
    c.settle();
    ASSERT_TRUE(c.node("Zoom in") && c.node("Zoom out") && c.node("110%"));
    EXPECT_GE(c.node("110%")->rect.width(), 48.0f);
    c.click("Zoom in");
    EXPECT_EQ(c.permille, 1250);
    c.click("Zoom out");
    EXPECT_EQ(c.permille, 1000);

    // The percentage resets to 100 % and asks for a repaint.
    c.permille = 1234;
    c.settle();
    const auto percent = c.node("123%");
    ASSERT_TRUE(percent.has_value());
    // Not `Controls::click`: its `settle` runs frames while one is due, which would use up the
    // repaint checked below.
    c.t.click(percent->rect.center());
    c.frame();
    c.frame();
    EXPECT_EQ(c.permille, 1000);
    EXPECT_TRUE(c.t.repaint_due());

    // The ends: disabled buttons change nothing.
    c.permille = 2400;
    c.settle();
    EXPECT_FALSE(c.node("Zoom in")->info.enabled);
    c.click("Zoom in");
    EXPECT_EQ(c.permille, 2400);
    c.permille = 550;
    c.settle();
    EXPECT_FALSE(c.node("Zoom out")->info.enabled);
    c.click("Zoom out");
    EXPECT_EQ(c.permille, 550);
    // 700 is between stops, so zooming out is possible again and goes to the 550 end.
    c.permille = 700;
    c.settle();
    c.click("Zoom out");
    EXPECT_EQ(c.permille, 550);
}

TEST(StaffZoomControls, ZoomOutStaysLeftInBothDirections) {
    for (const Direction d : {Direction::LeftToRight, Direction::RightToLeft}) {
        Controls c;
        c.direction = d;
        c.settle();
        const auto out = c.node("Zoom out");
        const auto in = c.node("Zoom in");
        const auto percent = c.node("100%");
        ASSERT_TRUE(out && in && percent);
        // A right-to-left row fills from the right, so adding the controls in one fixed order
        // would mirror them.
        EXPECT_LT(out->rect.center().x, percent->rect.center().x) << static_cast<int>(d);
        EXPECT_LT(percent->rect.center().x, in->rect.center().x) << static_cast<int>(d);
    }
}

} // namespace staff_zoom_test

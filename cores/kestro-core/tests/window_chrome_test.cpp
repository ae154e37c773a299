/*
 * Checks how one frame's input becomes a zoom factor and how window state reaches the title bar
 * code. Most of the tests drive a TestUi: input is queued first, then a run hands it to a closure
 * that stores what the function under test returned. Results therefore belong to the latest run,
 * and queuing an event without running changes nothing that the expectations read. The rounding
 * test needs no UI and calls its function directly.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/theme/window_chrome_state.hpp"
#include "kestro_core/theme/zoom.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace window_chrome_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;

TEST(Zoom, PermilleRoundsAndClamps) {
    struct Case {
        float factor;
        uint16_t permille;
    };
    // Out-of-range factors end at the limits 550 and 2400, and in-range ones round to the nearest
    // thousandth: 1.0004 gives 1000 but 1.0006 gives 1001. NaN must land on the lower limit, and
    // infinity on the upper one.
    const Case cases[] = {
        {1.0f, 1000},
        {1.0004f, 1000},
        {1.0006f, 1001},
        {0.5f, 550},
        {2.4004f, 2400},
        {3.0f, 2400},
        {-1.0f, 550},
        {0.5505f, 551},
        {std::numeric_limits<float>::quiet_NaN(), 550},
        {1e30f, 2400},
        {std::numeric_limits<float>::infinity(), 2400},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zoom::zoom_permille(c.factor), c.permille) << c.factor;
    }
}

TEST(Zoom, FrameDeltaFromCtrlWheelAndPinch) {
    const Modifiers ctrl = Modifiers::ctrl_only();
    Modifiers command;
    command.command = true;
    struct Case {
        const char* name;
        std::vector<Event> events;
        bool pinch;
        float expected;
    };
    // The expected values share one scale: exp(points / 220), where a line counts as 36 points and
    // a page as 180. Three lines thus give exp(108 / 220), and one line up followed by one down
    // cancels to exactly 1.
    const Case cases[] = {
        {"up and down",
         {MouseWheelEvent{WheelUnit::Line, {0, 1}, ctrl},
          MouseWheelEvent{WheelUnit::Line, {0, -1}, ctrl}},
         false,
         1.0f},
        {"three lines",
         {MouseWheelEvent{WheelUnit::Line, {0, 3}, ctrl}},
         false,
         std::exp(108.0f / 220.0f)},
        {"one line",
         {MouseWheelEvent{WheelUnit::Line, {0, 1}, ctrl}},
         false,
         std::exp(36.0f / 220.0f)},
        {"half a line",
         {MouseWheelEvent{WheelUnit::Line, {0, 0.5f}, ctrl}},
         false,
         std::exp(18.0f / 220.0f)},
        {"points and pages",
         {MouseWheelEvent{WheelUnit::Point, {0, 22}, ctrl},
          MouseWheelEvent{WheelUnit::Page, {0, -1}, ctrl}},
         false,
         std::exp(0.1f) * std::exp(-180.0f / 220.0f)},
        {"command as ctrl",
         {MouseWheelEvent{WheelUnit::Line, {0, 1}, command}},
         false,
         std::exp(36.0f / 220.0f)},
        {"no modifier", {MouseWheelEvent{WheelUnit::Line, {0, 1}, {}}}, false, 1.0f},
        {"zoom events multiply", {ZoomEvent{1.5f}, ZoomEvent{2.0f}}, false, 3.0f},
        {"pinch beats the wheel",
         {ZoomEvent{1.25f}, MouseWheelEvent{WheelUnit::Line, {0, 3}, ctrl}},
         true,
         1.25f},
    };
    for (const Case& c : cases) {
        // A new TestUi per case keeps the events and the pinch flag of one case out of the next.
        TestUi t;
        t.set_pinch_in_progress(c.pinch);
        for (const Event& e : c.events) {
            t.push_event(e);
        }
        float got = 0.0f;
        t.run([&](Ui& ui) { got = zoom::frame_zoom_delta(ui.ctx()); });
        EXPECT_FLOAT_EQ(got, c.expected) << c.name;
    }
    EXPECT_NEAR(std::exp(36.0f / 220.0f), 1.178f, 0.0005f);
}

TEST(Zoom, APrimaryButtonHeldOrReleasedInTheFrameGivesNoZoom) {
    TestUi t;
    const auto wheel = [&] { t.wheel({0, 2}, WheelUnit::Line, Modifiers::ctrl_only()); };
    float got = 0.0f;
    const auto ui = [&](Ui& u) { got = zoom::frame_zoom_delta(u.ctx()); };
    t.press({10, 10});
    // The press gets a frame of its own, so the wheel that follows meets a button already held
    // down.
    t.run(ui);
    wheel();
    t.run(ui);
    EXPECT_EQ(got, 1.0f); // held
    t.release({10, 10});
    // Release and wheel are queued for the same run, which must still give 1. Only the next wheel,
    // with the button up since the frame before, zooms by two lines, or 72 points.
    wheel();
    t.run(ui);
    EXPECT_EQ(got, 1.0f); // released in this frame
    wheel();
    t.run(ui);
    EXPECT_FLOAT_EQ(got, std::exp(72.0f / 220.0f));
}

TEST(WindowChrome, StatesAsTheWindowLayerReportsThem) {
    TestUi t;
    window_chrome::ViewportState state;
    window_chrome::ResizeInput input;
    const auto ui = [&](Ui& u) {
        state = window_chrome::is_maximized_raw(u.ctx());
        input = window_chrome::resize_input(u.ctx());
    };
    t.run(ui);
    EXPECT_EQ(state, window_chrome::ViewportState{});
    EXPECT_EQ(input, window_chrome::ResizeInput{});
    WindowInfo w;
    w.maximized = true;
    w.fullscreen = false;
    t.set_window(w);
    t.move_pointer({3, 4});
    t.press({3, 4});
    t.run(ui);
    EXPECT_EQ(state, (window_chrome::ViewportState{true, false}));
    EXPECT_EQ(input, (window_chrome::ResizeInput{Vec2{3, 4}, true, false, true}));
    // An unknown maximized state has to stay unknown: the empty optional comes back as nullopt,
    // not as false.
    w.maximized.reset();
    w.fullscreen = true;
    t.set_window(w);
    t.push_event(PointerGoneEvent{});
    t.run(ui);
    EXPECT_EQ(window_chrome::viewport_state(t.ctx()),
              (window_chrome::ViewportState{std::nullopt, true}));
    EXPECT_EQ(input, (window_chrome::ResizeInput{std::nullopt, false, true, false}));
}

TEST(WindowChrome, DescribeButtonBuildsALabelOnlyForAnAccessibilityClient) {
    TestUi t;
    const Id id = Id::root("close-control");
    // Starts as true so that the first expectation can only pass if the call really returned
    // false.
    bool described = true;
    const auto ui = [&](Ui& u) {
        const Response r = u.interact(Rect::from_min_size({0, 0}, {20, 20}), id, Sense::click());
        described = window_chrome::describe_button(r, u.ctx(), id, "Close");
    };
    t.ctx().set_accessibility_active(false);
    t.run(ui);
    EXPECT_FALSE(described);
    EXPECT_TRUE(t.ctx().accessibility_nodes().empty());
    t.ctx().set_accessibility_active(true);
    t.run(ui);
    EXPECT_TRUE(described);
    // Stops the test here if there is no node, because the next line reads element 0.
    ASSERT_EQ(t.ctx().accessibility_nodes().size(), 1u);
    const AccessNode& node = t.ctx().accessibility_nodes()[0];
    EXPECT_EQ(node.id, id);
    EXPECT_EQ(node.info.type, WidgetType::Button);
    EXPECT_TRUE(node.info.enabled);
    EXPECT_EQ(node.info.label, "Close");
}

} // namespace window_chrome_test

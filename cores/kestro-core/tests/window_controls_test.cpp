/*
 * Runs the window buttons, the menu label measurement and the resize borders in a TestUi, then
 * inspects the painted shapes, the cursor and the window commands each frame leaves behind. Input
 * is queued before a run, and several checks need more than one run before they look. The button
 * tests share the Controls closure and find the buttons by position: centres at x 106.5, 127.5 and
 * 148.5, all at y 23. The border tests use an 800 by 600 window, so distances to its edges can be
 * read off the coordinates.
 */
#include <algorithm>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/window_chrome/chrome.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace window_controls_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
namespace wc = kestro_core::window_chrome;

namespace {

// One frame of the title bar as a callable object. Tests pass it with std::ref so that every run
// works on the same object: flags set between runs reach the next frame, and style and closed can
// be read afterwards.
struct Controls {
    bool maximized = false;
    bool active = true;
    bool closed = false;
    wc::TitleBarStyle style;

    void operator()(Ui& ui) {
        // The area starts at (100, 10) and is 26 high, which puts its vertical centre at 10 + 13 =
        // 23, the y used throughout these tests.
        Ui a = ui.new_child(UiBuilder().with_id_salt("title").with_max_rect(
            Rect::from_min_size({100.0f, 10.0f}, {300.0f, 26.0f})));
        style = wc::title_bar_style(ui.ctx());
        // Once set, closed stays set over later frames. The call stands left of the || so that it
        // runs, and draws the buttons, even when closed is already true.
        closed = wc::window_controls(a, style, maximized, active,
                                     wc::button_labels(i18n::Language::English)) ||
                 closed;
    }
};

// Picks circles by exact radius, which tells the button discs (6.5) from the focus ring (5.5).
std::vector<CircleShape> circles(const TestUi& t, float radius) {
    std::vector<CircleShape> out;
    for (const ClippedShape& cs : t.shapes()) {
        if (const auto* c = std::get_if<CircleShape>(&cs.shape); c && c->radius == radius) {
            out.push_back(*c);
        }
    }
    return out;
}

std::size_t glyph_count(const TestUi& t) {
    // The shapes are kept in a local vector so that both iterators passed to count_if come from
    // the same container.
    const std::vector<ClippedShape> shapes = t.shapes();
    return static_cast<std::size_t>(
        std::count_if(shapes.begin(), shapes.end(), [](const ClippedShape& cs) {
            return std::holds_alternative<LineSegmentShape>(cs.shape) ||
                   std::holds_alternative<PathShape>(cs.shape);
        }));
}

} // namespace

TEST(WindowControls, LayoutColoursAndGlyphs) {
    TestUi t;
    Controls c;
    t.run(std::ref(c));
    auto discs = circles(t, 6.5f);
    std::vector<CircleShape> filled;
    for (const CircleShape& d : discs) {
        // Circles of the same radius with a fully transparent fill are skipped, leaving one filled
        // disc per button.
        if (d.fill.a != 0) {
            filled.push_back(d);
        }
    }
    ASSERT_EQ(filled.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Each button starts 21 after the one before and its centre lies one radius in: 106.5,
        // 127.5 and 148.5.
        EXPECT_FLOAT_EQ(filled[i].center.x, 100.0f + 21.0f * i + 6.5f);
        EXPECT_FLOAT_EQ(filled[i].center.y, 23.0f);
    }
    EXPECT_EQ(filled[0].fill, Color32::from_rgb(254, 188, 46));
    EXPECT_EQ(filled[1].fill, Color32::from_rgb(40, 200, 64));
    EXPECT_EQ(filled[2].fill, Color32::from_rgb(255, 95, 87));
    // No glyphs while the pointer is away.
    EXPECT_EQ(glyph_count(t), 0u);

    c.active = false;
    t.run(std::ref(c));
    for (const CircleShape& d : circles(t, 6.5f)) {
        if (d.fill.a != 0) {
            EXPECT_EQ(d.fill, Color32::from_rgb(85, 85, 92));
        }
    }
    // The dimmed fill keeps the button's colour and lowers its alpha to 204, which is 80 percent
    // of 255. The press below looks for this same colour among the painted discs.
    EXPECT_EQ(wc::control_fill(wc::ControlKind::Minimize, true, true),
              Color32::from_rgba_unmultiplied(254, 188, 46, 204));

    // Hovering the area shows every glyph; holding the pointer down dims that control.
    c.active = true;
    // The pointer rests on the middle button alone, yet glyphs are expected for all three.
    t.move_pointer({100.0f + 21.0f + 6.5f, 23.0f});
    t.run(std::ref(c));
    // A second frame is run before looking, so a hover that shows only one frame after the move
    // still passes.
    t.run(std::ref(c));
    // A lower bound, because one glyph may take several shapes: the close cross alone takes two in
    // the keyboard test below.
    EXPECT_GE(glyph_count(t), 3u);
    t.press({100.0f + 6.5f, 23.0f});
    t.run(std::ref(c));
    t.run(std::ref(c));
    bool dimmed = false;
    for (const CircleShape& d : circles(t, 6.5f)) {
        dimmed = dimmed || d.fill == Color32::from_rgba_unmultiplied(254, 188, 46, 204);
    }
    EXPECT_TRUE(dimmed);
}

TEST(WindowControls, KeyboardFocusRingAndCommands) {
    TestUi t;
    Controls c;
    t.run(std::ref(c));
    // The button ids are not visible to the test, so it switches accessibility on and reads the
    // close button's id from the node labelled "Close" after another frame.
    t.ctx().set_accessibility_active(true);
    t.run(std::ref(c));
    Id close;
    for (const AccessNode& n : t.ctx().accessibility_nodes()) {
        if (n.info.label == "Close") {
            close = n.id;
        }
    }
    // A null id would mean that no node had the label, and the focus request below would then
    // prove nothing.
    ASSERT_FALSE(close.is_null());
    t.ctx().request_focus(close);
    t.run(std::ref(c));
    t.run(std::ref(c));
    const auto rings = circles(t, 5.5f);
    ASSERT_EQ(rings.size(), 1u);
    // 100 + 42 + 6.5 = 148.5 is the centre of the third button, so the ring sits on close and not
    // on a neighbour.
    EXPECT_FLOAT_EQ(rings[0].center.x, 100.0f + 42.0f + 6.5f);
    EXPECT_EQ(rings[0].stroke.color, c.style.accent);
    EXPECT_EQ(rings[0].stroke.width, 1.5f);
    EXPECT_EQ(glyph_count(t), 2u); // the close cross only

    // Minimize and maximize send window commands; close reports itself.
    const auto click = [&](float x) {
        t.move_pointer({x, 23.0f});
        t.run(std::ref(c));
        t.click({x, 23.0f});
        std::vector<WindowCommand> commands;
        for (int i = 0; i < 3; ++i) {
            const FrameResult r = t.run(std::ref(c));
            commands.insert(commands.end(), r.platform.commands.begin(), r.platform.commands.end());
        }
        return commands;
    };
    EXPECT_EQ(click(106.5f), std::vector<WindowCommand>{MinimizeCommand{}});
    EXPECT_EQ(click(127.5f), std::vector<WindowCommand>{MaximizeCommand{true}});
    // The test plays the window's part here: no real window carries out the command, so the flag
    // is set by hand. The same button must then ask for the opposite state.
    c.maximized = true;
    EXPECT_EQ(click(127.5f), std::vector<WindowCommand>{MaximizeCommand{false}});
    // Neither of the other buttons may have set closed, otherwise the check after the third click
    // would say nothing.
    EXPECT_FALSE(c.closed);
    EXPECT_TRUE(click(148.5f).empty());
    EXPECT_TRUE(c.closed);
}

TEST(WindowControls, MeasureLabels) {
    TestUi t;
    // Both results start at -1, a value no expectation accepts, so a call that never ran cannot
    // pass.
    float measured = -1.0f;
    float empty = -1.0f;
    std::vector<float> widths;
    const std::vector<std::string_view> labels{"File", "Edit", "Playback"};
    t.run([&](Ui& ui) {
        for (const std::string_view l : labels) {
            // The reference widths are laid out in the same frame and with the same button font,
            // so the comparison does not depend on the font's real metrics.
            widths.push_back(
                ui.ctx()
                    .layout(LayoutJob::simple(std::string(l), ui.style().font(TextStyle::Button),
                                              Color32::white()))
                    ->size()
                    .x);
        }
        measured = wc::measure_labels(ui, labels);
        empty = wc::measure_labels(ui, {});
    });
    // Besides the three text widths the measure holds a fixed 44. An empty list gives 0, without
    // any fixed part.
    EXPECT_FLOAT_EQ(measured, widths[0] + widths[1] + widths[2] + 42.0f + 2.0f);
    EXPECT_EQ(empty, 0.0f);
}

TEST(WindowChrome, ResizeZones) {
    const Rect screen = Rect::from_min_size({0.0f, 0.0f}, {800.0f, 600.0f});
    struct Case {
        Vec2 p;
        std::optional<wc::ResizeDirection> zone;
    };
    // Corners reach further in than sides. At (12, 588) both distances are 12 and the corner still
    // counts, while (12, 300) is near one edge only and gives nothing. On the left side 7 is
    // inside the strip and 8 is already outside.
    const Case cases[] = {
        {{10.0f, 5.0f}, wc::ResizeDirection::NorthWest},
        {{795.0f, 590.0f}, wc::ResizeDirection::SouthEast},
        {{790.0f, 11.0f}, wc::ResizeDirection::NorthEast},
        {{12.0f, 588.0f}, wc::ResizeDirection::SouthWest},
        {{8.0f, 300.0f}, std::nullopt},
        {{12.0f, 300.0f}, std::nullopt},
        {{7.0f, 300.0f}, wc::ResizeDirection::West},
        {{794.0f, 300.0f}, wc::ResizeDirection::East},
        {{400.0f, 6.0f}, wc::ResizeDirection::North},
        {{400.0f, 595.0f}, wc::ResizeDirection::South},
        {{400.0f, 300.0f}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wc::resize_zone(c.p, screen), c.zone) << c.p.x << "," << c.p.y;
    }
    const wc::ResizeDirection all[] = {
        wc::ResizeDirection::North,     wc::ResizeDirection::South,
        wc::ResizeDirection::East,      wc::ResizeDirection::West,
        wc::ResizeDirection::NorthEast, wc::ResizeDirection::SouthEast,
        wc::ResizeDirection::NorthWest, wc::ResizeDirection::SouthWest};
    // Paired with the directions above by index, so the two arrays must keep the same order: North
    // is 12, South 15, and so on. The border test below relies on 13 for the top left corner and
    // 11 for the right edge.
    const uint8_t codes[] = {12, 15, 11, 10, 14, 17, 13, 16};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(wc::hit_test_code(all[i]), codes[i]);
    }
}

TEST(WindowChrome, ResizeBordersAndNativeMove) {
    struct Case {
        const char* name;
        Vec2 p;
        std::optional<bool> maximized;
        bool focused;
        CursorIcon cursor;
        std::vector<WindowCommand> pressed;
    };
    // An unknown maximized state still allows resizing, and only a known true turns it off.
    // Without focus the cursor changes over the edge as usual, but a press sends no command.
    const Case cases[] = {
        {"top left corner",
         {10.0f, 5.0f},
         std::nullopt,
         true,
         CursorIcon::ResizeNwSe,
         {NativeMoveResizeCommand{13}}},
        {"left, off the corners", {10.0f, 300.0f}, false, true, CursorIcon::Default, {}},
        {"maximized", {10.0f, 5.0f}, true, true, CursorIcon::Default, {}},
        {"right edge",
         {797.0f, 300.0f},
         false,
         true,
         CursorIcon::ResizeHorizontal,
         {NativeMoveResizeCommand{11}}},
        {"another window has the focus",
         {797.0f, 300.0f},
         false,
         false,
         CursorIcon::ResizeHorizontal,
         {}},
    };
    for (const Case& c : cases) {
        TestUi t;
        WindowInfo w;
        w.inner_size = {800.0f, 600.0f};
        w.maximized = c.maximized;
        w.focused = c.focused;
        t.set_window(w);
        const auto frame = [](Ui& ui) { wc::resize_borders(ui.ctx()); };
        t.move_pointer(c.p);
        // Hover and press are separate frames: the first shows the cursor before any button is
        // down, the second shows what the press adds.
        EXPECT_EQ(t.run(frame).platform.cursor, c.cursor) << c.name;
        t.press(c.p);
        EXPECT_EQ(t.run(frame).platform.commands, c.pressed) << c.name;
    }
    // A callback takes the direction instead.
    TestUi t;
    std::optional<wc::ResizeDirection> asked;
    const auto frame = [&](Ui& ui) {
        wc::resize_borders(ui.ctx(), [&](wc::ResizeDirection d) { asked = d; });
    };
    t.move_pointer({400.0f, 597.0f});
    t.run(frame);
    t.press({400.0f, 597.0f});
    // With a callback the direction goes to it and no window command is sent. The pointer is 3
    // above the bottom edge, hence South.
    EXPECT_TRUE(t.run(frame).platform.commands.empty());
    EXPECT_EQ(asked, wc::ResizeDirection::South);

    // The title bar's move.
    TestUi m;
    EXPECT_EQ(m.run([](Ui& ui) { wc::begin_native_drag(ui.ctx()); }).platform.commands,
              std::vector<WindowCommand>{NativeMoveResizeCommand{2}});
    // No window info was ever given to this TestUi, and is_maximized must answer a plain false for
    // it. The outer check confirms that the frame ran at all.
    EXPECT_FALSE(m.run([](Ui& ui) { EXPECT_FALSE(wc::is_maximized(ui.ctx())); }).passes == 0);
}

TEST(WindowChrome, APressOnAResizeBorderStopsTheDragOfTheWidgetUnderIt) {
    // A draggable widget reaching under the right border (like a split handle at the edge),
    // drawn before the borders as the main window does.
    struct Case {
        const char* name;
        Vec2 press;
        bool border;
    };
    const Case cases[] = {
        {"pressed on the border", {797.0f, 300.0f}, true},
        {"pressed inside the window", {760.0f, 300.0f}, false},
    };
    for (const Case& c : cases) {
        TestUi t;
        WindowInfo w;
        w.inner_size = {800.0f, 600.0f};
        t.set_window(w);
        bool dragged = false;
        bool clicked = false;
        // Both parts of the loop use this closure. It only ever turns the two flags on, so they
        // are reset before the second part.
        const auto frame = [&](Ui& ui) {
            const Response r = ui.interact(Rect{{700.0f, 200.0f}, {800.0f, 400.0f}},
                                           Id::root("edge-widget"), Sense::click_and_drag());
            dragged = dragged || r.dragged();
            clicked = clicked || r.clicked();
            // The callback does nothing: claiming the press is what matters here, not what the
            // resize would do with it.
            wc::resize_borders(ui.ctx(), [](wc::ResizeDirection) {});
        };
        t.move_pointer(c.press);
        t.run(frame);
        t.press(c.press);
        t.run(frame);
        // The pointer moves 30 and then 60 to the left. From either start it stays within the
        // widget's x range of 700 to 800, so only where the press began can decide whether a drag
        // starts.
        t.move_pointer(c.press + Vec2{-30.0f, 0.0f});
        t.run(frame);
        t.move_pointer(c.press + Vec2{-60.0f, 0.0f});
        t.run(frame);
        EXPECT_EQ(dragged, !c.border) << c.name;
        // Nor does pressing and letting go on the border click the widget.
        TestUi u;
        u.set_window(w);
        dragged = false;
        clicked = false;
        u.move_pointer(c.press);
        u.run(frame);
        u.press(c.press);
        u.run(frame);
        u.release(c.press);
        u.run(frame);
        EXPECT_EQ(clicked, !c.border) << c.name;
    }
}

} // namespace window_controls_test

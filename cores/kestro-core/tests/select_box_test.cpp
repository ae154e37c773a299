/*
 * Drives the select box through whole frames of a TestUi and checks what it paints, what it
 * reports for accessibility and how it changes the caller's choice. Box carries the state that
 * lives between frames: select::show reads and rewrites its chosen index, and the tests change its
 * fields between runs. A frame has to run before the response's rectangle can be used as a click
 * target, which is why open() draws first. Outcomes are read back from the painted shapes, the
 * accessibility nodes, the popup state and the latched changed_seen flag.
 */
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/select/select_box.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace select_box_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
using kestro_core::select::SelectOption;

namespace {

SelectOption option(std::string label, bool enabled = true,
                    std::optional<std::string> secondary = std::nullopt,
                    icons::Icon icon = icons::Icon::None) {
    SelectOption o;
    o.label = std::move(label);
    o.enabled = enabled;
    o.secondary = std::move(secondary);
    o.icon = icon;
    return o;
}

// Callable run as one frame's content. Tests pass it with std::ref, because a copy would keep the
// new choice and response to itself.
struct Box {
    select::SelectSpec spec;
    std::vector<SelectOption> options;
    std::optional<std::size_t> chosen;
    bool enabled = true;
    Response response;
    // Latches a change from any frame since a test last cleared it; response alone describes just
    // the latest frame.
    bool changed_seen = false;

    Box() { spec.id = Id::from_value(11).with("part"); }
    void operator()(Ui& ui) {
        Ui a = ui.new_child(UiBuilder().with_id_salt("region").with_max_rect(
            Rect::from_min_size({20.0f, 20.0f}, {300.0f, 400.0f})));
        // Disabling comes before select::show so that the box is drawn inside an already disabled
        // region.
        if (!enabled) {
            a.disable();
        }
        response = select::show(a, spec, chosen, options);
        changed_seen = changed_seen || response.changed();
    }
};

std::vector<std::string> texts(const TestUi& t) {
    std::vector<std::string> out;
    for (const ClippedShape& cs : t.shapes()) {
        if (const auto* s = std::get_if<TextShape>(&cs.shape)) {
            out.push_back(s->galley->text);
        }
    }
    return out;
}

// Compares whole texts, so a label that is only part of a longer text does not count.
bool shows(const TestUi& t, const std::string& text) {
    const auto all = texts(t);
    return std::find(all.begin(), all.end(), text) != all.end();
}

// Shapes painted inside a rectangle (the leading icon's box).
std::size_t shapes_in(const TestUi& t, Rect box) {
    // Counts paths by their first point, circles by their centre and segments by one end.
    // Rectangles and texts are left out, so the box's own frame and label cannot raise the count.
    std::size_t n = 0;
    for (const ClippedShape& cs : t.shapes()) {
        std::visit(
            [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, PathShape>) {
                    // The empty check guards points[0].
                    if (!s.points.empty() && box.contains(s.points[0])) {
                        ++n;
                    }
                } else if constexpr (std::is_same_v<S, CircleShape>) {
                    if (box.contains(s.center)) {
                        ++n;
                    }
                } else if constexpr (std::is_same_v<S, LineSegmentShape>) {
                    if (box.contains(s.a)) {
                        ++n;
                    }
                }
            },
            cs.shape);
    }
    return n;
}

// Opens the popup from a closed state: one frame to learn where the box is, a click on its centre,
// then three frames to take the click and settle.
void open(TestUi& t, Box& b) {
    t.run(std::ref(b));
    t.click(b.response.rect.center());
    for (int i = 0; i < 3; ++i) {
        t.run(std::ref(b));
    }
}

} // namespace

TEST(SelectBox, ShownLabelAndIcon) {
    TestUi t;
    t.ctx().set_accessibility_active(true);
    Box b;
    b.options = {option("Violin"), option("Piano")};
    b.chosen = 5; // past the list: the prompt
    t.run(std::ref(b));
    EXPECT_TRUE(shows(t, "Select\u2026"));
    EXPECT_FALSE(shows(t, "Violin"));
    // Reported as a drop-down box labelled with what it shows.
    bool reported = false;
    for (const AccessNode& n : t.ctx().accessibility_nodes()) {
        if (n.info.type == WidgetType::ComboBox && n.info.label == "Select\u2026") {
            reported = true;
        }
    }
    EXPECT_TRUE(reported);

    // An option without an icon of its own shows the select box's own icon; without either, none.
    const Rect icon_box = Rect::from_center_size({20.0f + 17.0f, 20.0f + 14.0f}, {15.0f, 15.0f});
    // Option 1 has no icon, and at this point neither has the spec, so the icon's place must stay
    // empty.
    b.chosen = 1;
    t.run(std::ref(b));
    EXPECT_TRUE(shows(t, "Piano"));
    EXPECT_EQ(shapes_in(t, icon_box), 0u);
    b.spec.icon = icons::Icon::Cross;
    t.run(std::ref(b));
    EXPECT_GT(shapes_in(t, icon_box), 0u);
}

TEST(SelectBox, PopupWidth) {
    // The five widths agree with a default minimum of 220, a cap 24 below the last argument and a
    // floor of 140: 200 gives 176, while 100 would give 76 and is raised to 140. An explicit 400
    // is capped too, 300 - 24 = 276.
    EXPECT_FLOAT_EQ(select::popup_width(std::nullopt, 180.0f, 1000.0f), 220.0f);
    EXPECT_FLOAT_EQ(select::popup_width(std::nullopt, 300.0f, 1000.0f), 300.0f);
    EXPECT_FLOAT_EQ(select::popup_width(std::nullopt, 180.0f, 200.0f), 176.0f);
    EXPECT_FLOAT_EQ(select::popup_width(std::nullopt, 180.0f, 100.0f), 140.0f);
    EXPECT_FLOAT_EQ(select::popup_width(400.0f, 180.0f, 300.0f), 276.0f);
    EXPECT_EQ(select::select_metrics(3, false), (select::SelectMetrics{34.0f, 13.5f, 6}));
    EXPECT_EQ(select::select_metrics(0, true), (select::SelectMetrics{28.0f, 13.0f, 5}));
    EXPECT_EQ(select::select_metrics(9, false), (select::SelectMetrics{24.0f, 12.0f, 5}));
}

TEST(SelectBox, OpeningEmptiesAndFocusesTheSearch) {
    TestUi t;
    t.ctx().set_accessibility_active(true);
    Box b;
    std::string search = "left over";
    // The spec points at the test's own string, which must outlive the frames; the box empties it
    // and typing lands in it.
    b.spec.search = &search;
    b.options = {option("Violin", true, "Strings"), option("Organ", true, "Two staves and PEDAL")};
    open(t, b);
    EXPECT_EQ(search, "");
    ASSERT_TRUE(t.ctx().focused().has_value());
    // Typing goes into the search; a match on the second line alone still lists the option.
    t.type_text("pedal");
    t.run(std::ref(b));
    t.run(std::ref(b));
    EXPECT_EQ(search, "pedal");
    // Nothing is chosen, so the closed box shows its prompt and these labels can only come from
    // the list.
    EXPECT_TRUE(shows(t, "Organ"));
    EXPECT_FALSE(shows(t, "Violin"));
}

TEST(SelectBox, ChoosingAndArrowKeys) {
    TestUi t;
    t.ctx().set_accessibility_active(true);
    Box b;
    b.options = {option("A"), option("B", false), option("C")};
    open(t, b);
    ASSERT_TRUE(t.ctx().any_popup_open());
    std::vector<std::optional<std::size_t>> seen;
    for (int i = 0; i < 3; ++i) {
        // Cleared for each press, so every step has to report its own change.
        b.changed_seen = false;
        t.key_press(Key::ArrowDown);
        t.run(std::ref(b));
        seen.push_back(b.chosen);
        EXPECT_TRUE(b.changed_seen);
    }
    // From no choice Down takes 0, then skips the disabled 1 to reach 2, then wraps to 0.
    EXPECT_EQ(seen, (std::vector<std::optional<std::size_t>>{0, 2, 0}));

    // Clicking the chosen option closes the popup and changes nothing.
    Rect row_a;
    for (const AccessNode& n : t.ctx().accessibility_nodes()) {
        // The type check matters: the box is labelled with its chosen option, also "A", but is
        // reported as a ComboBox.
        if (n.info.label == "A" && n.info.type == WidgetType::SelectableLabel) {
            row_a = n.rect;
        }
    }
    ASSERT_GT(row_a.width(), 0.0f);
    b.changed_seen = false;
    t.move_pointer(row_a.center());
    t.run(std::ref(b));
    t.click(row_a.center());
    t.run_while_due(std::ref(b));
    t.run(std::ref(b));
    EXPECT_FALSE(t.ctx().any_popup_open());
    EXPECT_EQ(b.chosen, 0u);
    EXPECT_FALSE(b.changed_seen);

    // Choosing another option marks the response changed.
    open(t, b);
    ASSERT_TRUE(t.ctx().any_popup_open());
    Rect row_c;
    // Looked up afresh, since the popup was closed and opened again.
    for (const AccessNode& n : t.ctx().accessibility_nodes()) {
        if (n.info.label == "C" && n.info.type == WidgetType::SelectableLabel) {
            row_c = n.rect;
        }
    }
    ASSERT_GT(row_c.width(), 0.0f);
    t.move_pointer(row_c.center());
    t.run(std::ref(b));
    t.click(row_c.center());
    t.run_while_due(std::ref(b));
    EXPECT_EQ(b.chosen, 2u);
    EXPECT_TRUE(b.changed_seen);
    EXPECT_FALSE(t.ctx().any_popup_open());
}

TEST(SelectBox, DisabledRegionNeverOpensAndClosesAnOpenPopup) {
    TestUi t;
    Box b;
    b.options = {option("A"), option("C")};
    open(t, b);
    ASSERT_TRUE(t.ctx().any_popup_open());
    // Disabled while the popup is open; a single frame must be enough to close it.
    b.enabled = false;
    t.run(std::ref(b));
    EXPECT_FALSE(t.ctx().any_popup_open());
    t.click(b.response.rect.center());
    t.run_while_due(std::ref(b));
    t.run(std::ref(b));
    EXPECT_FALSE(t.ctx().any_popup_open());
    // An arrow key could change the choice without opening the popup, so chosen is checked as
    // well.
    t.key_press(Key::ArrowDown);
    t.run(std::ref(b));
    EXPECT_FALSE(b.chosen.has_value());
}

} // namespace select_box_test

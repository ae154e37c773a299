/*
 * Tests the parts behind a select's popup: filtering the options by a search, stepping the choice
 * with the arrow keys, and drawing the popup's content. The first tests call matching_options and
 * step_selection directly, the latter inside a frame because it reads and consumes key presses.
 * The later ones run the Popup fixture, which builds a fresh context for each frame and keeps the
 * choice, search and focus request between frames. Results are read from painted shapes and
 * accessibility nodes, so a frame must run before a row can be located or clicked.
 */
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/select/popup.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace select_popup_test {

using namespace kestro_core;
using namespace kestro_core::select;
using namespace kestro_core::toolkit;

namespace {

SelectOption option(std::string label, bool enabled = true,
                    std::optional<std::string> secondary = std::nullopt) {
    SelectOption o;
    o.label = std::move(label);
    o.enabled = enabled;
    o.secondary = std::move(secondary);
    return o;
}

// The index is the option's position in the full list, not among the matches: "pedal" gives one
// match with index 3.
std::vector<std::size_t> indices(const std::vector<OptionMatch>& matches) {
    std::vector<std::size_t> out;
    for (const OptionMatch& m : matches) {
        out.push_back(m.index);
    }
    return out;
}

} // namespace

TEST(SelectPopup, MatchingOptions) {
    const std::vector<SelectOption> options{
        option("Violin"),
        option("Piano", true, "Grand staff"),
        option("Flute", false),
        option("Organ", true, "Two staves and PEDAL"),
    };
    struct Case {
        const char* search;
        std::vector<std::size_t> listed;
    };
    const Case cases[] = {
        {" pIA ", {1}},        {"\u3000piano\t", {1}},
        {"pedal", {3}},                     // the secondary text, lowercased
        {"staff", {1}},                     // "staves" does not hold it
        {"", {0, 1, 2, 3}},                 // disabled options too
        {"   ", {0, 1, 2, 3}},              // only spaces: empty
        {"fl", {2}},           {"v o", {}}, // no word splitting
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        // needle() trims and lowercases the search first: " pIA " becomes "pia", which is found in
        // "Piano". The ideographic space and the tab are trimmed as well.
        EXPECT_EQ(indices(matching_options(options, needle(c.search))), c.listed) << c.search;
    }
    const auto piano = matching_options(options, "piano");
    ASSERT_EQ(piano.size(), 1u);
    // A match points into the caller's vector instead of holding a copy, so the options must
    // outlive the matches and must not be reallocated meanwhile.
    EXPECT_EQ(piano[0].option, &options[1]);
}

TEST(SelectPopup, ArrowSteppingAmongEnabledMatches) {
    // Options 0..5: 2 is disabled, 4 is filtered out below.
    const std::vector<SelectOption> options{option("a1"), option("a2"), option("a3", false),
                                            option("a4"), option("b5"), option("a6")};
    // The matches themselves are 0, 1, 2, 3 and 5; the disabled 2 stays among them, and
    // step_selection passes over it.
    const auto matches = matching_options(options, "a"); // E = {0, 1, 3, 5}
    struct Case {
        const char* name;
        std::vector<std::pair<Key, Modifiers>> presses;
        std::optional<std::size_t> chosen;
        std::optional<std::size_t> after;
        bool changed;
        // Whether ArrowUp is still unconsumed after the step. With both arrows pressed, Down wins
        // and Up is left in the input.
        bool up_left = false;
    };
    // A choice outside E has no position to step from, so Down starts at the first enabled match
    // and Up at the last. That is why the disabled 2 goes to 0 on Down and not to the next one, 3.
    const Case cases[] = {
        {"down", {{Key::ArrowDown, {}}}, 1, 3, true},
        {"up skips the disabled", {{Key::ArrowUp, {}}}, 3, 1, true},
        {"down wraps", {{Key::ArrowDown, {}}}, 5, 0, true},
        {"up wraps", {{Key::ArrowUp, {}}}, 0, 5, true},
        {"filtered out, down", {{Key::ArrowDown, {}}}, 4, 0, true},
        {"filtered out, up", {{Key::ArrowUp, {}}}, 4, 5, true},
        {"disabled, down", {{Key::ArrowDown, {}}}, 2, 0, true},
        {"none chosen, up", {{Key::ArrowUp, {}}}, std::nullopt, 5, true},
        {"three downs, one step",
         {{Key::ArrowDown, {}}, {Key::ArrowDown, {}}, {Key::ArrowDown, {}}},
         0,
         1,
         true},
        {"ctrl down", {{Key::ArrowDown, Modifiers::ctrl_only()}}, 0, 0, false},
        {"down and up", {{Key::ArrowDown, {}}, {Key::ArrowUp, {}}}, 0, 1, true, true},
        {"no key", {}, 3, 3, false},
    };
    for (const Case& c : cases) {
        // A fresh TestUi per case keeps one case's presses and focus out of the next.
        TestUi t;
        for (const auto& [key, mods] : c.presses) {
            // The presses are queued before the only frame, so all of them arrive together. Three
            // Downs from 0 must end at 1; a step for each would end at 5.
            t.key_press(key, mods);
        }
        std::optional<std::size_t> chosen = c.chosen;
        bool changed = false;
        // Starts at the failing value, so the check below holds only if the frame really ran and
        // the key was consumed.
        bool down_left = true;
        bool up_left = false;
        t.run([&](Ui& ui) {
            changed = step_selection(ui.ctx(), matches, chosen);
            // Read in the same frame, after the step, to see which keys it left for other widgets.
            down_left = ui.ctx().key_pressed(Key::ArrowDown);
            up_left = ui.ctx().key_pressed(Key::ArrowUp);
        });
        EXPECT_EQ(chosen, c.after) << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
        EXPECT_EQ(up_left, c.up_left) << c.name;
        if (c.changed) {
            EXPECT_FALSE(down_left) << c.name;
        }
    }
}

// "a" matches just the disabled option, and the enabled "b" is filtered out. With nothing to step
// to, the key must stay available to others.
TEST(SelectPopup, NoEnabledMatchTakesNoKey) {
    const std::vector<SelectOption> options{option("a", false), option("b")};
    const auto matches = matching_options(options, "a");
    TestUi t;
    t.key_press(Key::ArrowDown);
    std::optional<std::size_t> chosen;
    // Both flags start opposite to what is expected, so the frame has to set them.
    bool changed = true;
    bool left = false;
    t.run([&](Ui& ui) {
        changed = step_selection(ui.ctx(), matches, chosen);
        left = ui.ctx().key_pressed(Key::ArrowDown);
    });
    EXPECT_FALSE(changed);
    EXPECT_EQ(chosen, std::nullopt);
    EXPECT_TRUE(left);
}

namespace {

// A popup's content at a fixed place, with the select's options and choice.
struct Popup {
    std::vector<SelectOption> options;
    std::optional<std::size_t> chosen;
    // Without a value the popup gets no search row; an empty string gives a row with nothing
    // typed.
    std::optional<std::string> search;
    // Asks for focus in the next frame only; operator() clears it after drawing, so the field does
    // not take the focus back every frame.
    bool focus_request = false;
    bool changed = false;
    theme::Theme theme = theme::Theme::dark_preset();
    Rect area = Rect::from_min_size({20.0f, 20.0f}, {300.0f, 500.0f});

    void operator()(Ui& ui) {
        Ui a = ui.new_child(UiBuilder().with_id_salt("popup").with_max_rect(area));
        // The context lasts one frame, yet a clicked row shows up in the fixture's chosen, so that
        // member is bound to it and not copied.
        SelectPopupContext c{
            300.0f, std::nullopt, Id::root("select"),    "Clear search", focus_request, options,
            false,  chosen,       "No matching options", theme};
        if (search) {
            c.search.emplace(SelectSearch{*search, "Search"});
        }
        show_popup(a, c);
        // Overwritten in each frame, so a test must read it right after the frame it cares about.
        changed = c.changed;
        focus_request = false;
    }
};

struct RowShapes {
    std::vector<RectShape> rects;
    // Each text is kept with its clip rectangle, which shows where a long label is cut off.
    std::vector<std::pair<TextShape, Rect>> texts;
};

RowShapes row_shapes(const TestUi& t) {
    RowShapes out;
    for (const ClippedShape& cs : t.shapes()) {
        if (const auto* r = std::get_if<RectShape>(&cs.shape)) {
            out.rects.push_back(*r);
        } else if (const auto* s = std::get_if<TextShape>(&cs.shape)) {
            out.texts.emplace_back(*s, cs.clip);
        }
    }
    return out;
}

// Returns a pointer into s, or null if no text matches exactly. It is valid only while that
// RowShapes lives and is not reassigned.
const std::pair<TextShape, Rect>* text_of(const RowShapes& s, std::string_view text) {
    for (const auto& t : s.texts) {
        if (t.first.galley->text == text) {
            return &t;
        }
    }
    return nullptr;
}

// Takes the first node with the label, whatever its type, and gives a default rectangle if there
// is none.
Rect node_rect(TestUi& t, std::string_view label) {
    for (const AccessNode& n : t.ctx().accessibility_nodes()) {
        if (n.info.label == label) {
            return n.rect;
        }
    }
    return {};
}

} // namespace

TEST(SelectPopup, RowsHeightsTextAndChosenMarks) {
    TestUi t;
    t.ctx().set_accessibility_active(true);
    Popup p;
    p.options = {option("Violin"), option("Piano", true, "Grand staff"),
                 option("A label far too long to fit into the row of this popup list", true),
                 option("Flute", false)};
    p.options[0].icon = icons::Icon::Folder;
    p.chosen = 0;
    t.run(std::ref(p));
    const Rect violin = node_rect(t, "Violin");
    const Rect piano = node_rect(t, "Piano");
    EXPECT_FLOAT_EQ(violin.height(), 28.0f);
    EXPECT_FLOAT_EQ(piano.height(), 40.0f);
    EXPECT_FLOAT_EQ(piano.min.y - violin.max.y, 2.0f);
    // Rows are 14 narrower than the 300 wide content, 286 in all; the centring check in a later
    // test uses the same width.
    EXPECT_FLOAT_EQ(violin.width(), 300.0f - 14.0f);
    const RowShapes s = row_shapes(t);
    // Chosen: the 55 % fill, the accent bar, accent-strong text after the icon at x0 + 30.
    EXPECT_EQ(chosen_fill(Color32::from_rgba_premultiplied(20, 38, 43, 255)),
              Color32::from_rgba_premultiplied(11, 21, 24, 140));
    bool fill = false;
    bool bar = false;
    for (const RectShape& r : s.rects) {
        // chosen_fill scales all four premultiplied channels, alpha included: 20, 38, 43, 255
        // become 11, 21, 24, 140. The rectangle must also equal the row's, so another shape in
        // that colour does not count.
        fill = fill || (r.rect == violin && r.fill == chosen_fill(p.theme.accent_soft));
        // The bar runs from 1.25 to 3.75 inside the row, 2.5 wide. The size checks sit inside this
        // branch, so the bar flag proves that they ran.
        if (r.fill == p.theme.accent && r.rect.min.x == violin.min.x + 1.25f) {
            bar = true;
            EXPECT_FLOAT_EQ(r.rect.max.x, violin.min.x + 3.75f);
            EXPECT_FLOAT_EQ(r.rect.height(), 18.0f);
        }
    }
    EXPECT_TRUE(fill);
    EXPECT_TRUE(bar);
    const auto* v = text_of(s, "Violin");
    ASSERT_NE(v, nullptr);
    // The icon pushes the label in: a row without one, such as "Piano" below, starts its text at
    // 8.
    EXPECT_FLOAT_EQ(v->first.pos.x, violin.min.x + 30.0f);
    EXPECT_EQ(v->first.override_color, p.theme.accent_strong);
    // With a secondary text: label top at y0 + 5, the 11 px secondary at y0 + 22.
    const auto* pl = text_of(s, "Piano");
    const auto* gs = text_of(s, "Grand staff");
    ASSERT_TRUE(pl && gs);
    EXPECT_FLOAT_EQ(pl->first.pos.x, piano.min.x + 8.0f);
    EXPECT_FLOAT_EQ(pl->first.pos.y, piano.min.y + 5.0f);
    EXPECT_FLOAT_EQ(gs->first.pos.y, piano.min.y + 22.0f);
    EXPECT_FLOAT_EQ(gs->first.galley->formats[0].font.size, 11.0f);
    // A long label is clipped 24 before the row's right edge.
    const auto* longer = text_of(s, p.options[2].label);
    ASSERT_NE(longer, nullptr);
    // The second member is the clip rectangle. Rows share their right edge, so the first row's
    // serves for the long one.
    EXPECT_FLOAT_EQ(longer->second.max.x, violin.max.x - 24.0f);
    // The disabled row is drawn at 45 %.
    const auto* flute = text_of(s, "Flute");
    ASSERT_NE(flute, nullptr);
    // The dimming may sit in the colour's alpha or in the shape's opacity, so their product is
    // compared: 0.45 * 255 = 114.75, within 1.
    const float alpha = flute->first.override_color.a * flute->first.opacity;
    EXPECT_NEAR(alpha, 0.45f * 255.0f, 1.0f);
    // Selectable items, selected = chosen.
    for (const AccessNode& n : t.ctx().accessibility_nodes()) {
        if (n.info.label == "Violin" || n.info.label == "Piano") {
            EXPECT_EQ(n.info.type, WidgetType::SelectableLabel);
            // "Piano" must report false, not merely leave the value empty.
            EXPECT_EQ(n.info.selected, std::optional<bool>(n.info.label == "Violin"));
        }
    }
}

TEST(SelectPopup, ClicksChooseAndClose) {
    TestUi t;
    t.ctx().set_accessibility_active(true);
    Popup p;
    p.options = {option("Violin"), option("Piano"), option("Flute", false)};
    p.chosen = 0;
    // Derived from the same root id that the fixture hands to the context; a different id would
    // watch the wrong popup.
    const Id popup_id = Id::root("select").with("popup");
    const auto click = [&](std::string_view label) {
        // Marked open before each click, because the previous one may have closed it. The fixture
        // draws the content either way, so the mark only records whether a click closed the popup.
        t.ctx().open_popup(popup_id);
        t.run(std::ref(p));
        const Rect r = node_rect(t, label);
        // Press and release fall in separate frames, and p.changed is then read from the release
        // frame.
        t.press(r.center());
        t.run(std::ref(p));
        t.release(r.center());
        t.run(std::ref(p));
        return p.changed;
    };
    // The chosen row: closes, no change.
    EXPECT_FALSE(click("Violin"));
    EXPECT_FALSE(t.ctx().is_popup_open(popup_id));
    EXPECT_EQ(p.chosen, std::optional<std::size_t>(0));
    // Another row: chosen, changed, closed.
    EXPECT_TRUE(click("Piano"));
    EXPECT_EQ(p.chosen, std::optional<std::size_t>(1));
    EXPECT_FALSE(t.ctx().is_popup_open(popup_id));
    // A disabled row does nothing.
    EXPECT_FALSE(click("Flute"));
    EXPECT_EQ(p.chosen, std::optional<std::size_t>(1));
    EXPECT_TRUE(t.ctx().is_popup_open(popup_id));
}

TEST(SelectPopup, EmptyTextSearchRowAndScrolling) {
    TestUi t;
    t.ctx().set_accessibility_active(true);
    Popup p;
    p.options = {option("Violin"), option("Piano")};
    p.search = "zzz";
    p.focus_request = true;
    t.run(std::ref(p));
    t.run_while_due(std::ref(p));
    RowShapes s = row_shapes(t);
    const auto* empty = text_of(s, "No matching options");
    ASSERT_NE(empty, nullptr);
    EXPECT_FLOAT_EQ(empty->first.galley->formats[0].font.size, 12.0f);
    EXPECT_EQ(empty->first.galley->formats[0].color, p.theme.muted_text);
    const float content_mid = p.area.min.x + (300.0f - 14.0f) / 2.0f;
    // The text's own middle is compared with the middle of the 286 wide content, 20 + 143 = 163,
    // so the check does not depend on the font's exact text width.
    EXPECT_NEAR(empty->first.pos.x + empty->first.galley->size().x / 2.0f, content_mid, 0.5f);
    // Opened with an empty search: the field takes the focus on the opening frame, and
    // typing filters in the frame it arrives.
    TestUi typed;
    typed.ctx().set_accessibility_active(true);
    p.search = "";
    p.focus_request = true;
    typed.run(std::ref(p));
    // Lets the focus settle before typing, since typed text goes to the focused field.
    typed.run_while_due(std::ref(p));
    typed.type_text("pia");
    typed.run(std::ref(p));
    EXPECT_EQ(*p.search, "pia");
    // Replaces the shapes that empty points into, so that pointer must not be used from here on.
    s = row_shapes(typed);
    EXPECT_NE(text_of(s, "Piano"), nullptr);
    EXPECT_EQ(text_of(s, "Violin"), nullptr);
    // The field is max(A - 4, 72) wide and 2 px in from the content's left edge.
    typed.run(std::ref(p));
    const Rect field = node_rect(typed, "Clear search");
    // The node found is the one labelled "Clear search", so the field's width is checked through
    // it. The field spans 22 to 304 (286 - 4 = 282 wide), and this node ends 4 before that, at
    // 300.
    EXPECT_NEAR(field.max.x, p.area.min.x + 2.0f + (300.0f - 14.0f - 4.0f) - 14.0f + 10.0f, 0.01f);

    // No options at all: the empty text at once.
    TestUi u;
    Popup none;
    u.run(std::ref(none));
    // The temporary lives until the end of the statement, long enough for the null comparison; the
    // pointer must not be stored.
    EXPECT_NE(text_of(row_shapes(u), "No matching options"), nullptr);

    // Over 256 px the list scrolls and keeps its offset.
    TestUi w;
    Popup many;
    // At 28 a row and 2 between rows, 30 rows need 898, well over the 256 limit.
    for (int i = 0; i < 30; ++i) {
        many.options.push_back(option("Option " + std::to_string(i)));
    }
    w.run(std::ref(many));
    // The pointer has to rest over the list, with a frame run, before the wheel so that the
    // scrolling goes to it.
    w.move_pointer(many.area.min + Vec2{50.0f, 100.0f});
    w.run(std::ref(many));
    w.wheel({0.0f, -5.0f});
    w.run(std::ref(many));
    w.run_while_due(std::ref(many), 40);
    w.advance_time(1.0);
    w.run(std::ref(many));
    w.run_while_due(std::ref(many), 40);
    // Starts far below any row, so the first text replaces it and the loop ends with the highest
    // one.
    float top = 1e9f;
    for (const auto& [text, clip] : row_shapes(w).texts) {
        top = std::min(top, text.pos.y);
        EXPECT_LE(clip.max.y, many.area.min.y + 256.0f + 0.01f);
    }
    // Rows scrolled past the edge are still among the shapes, so a topmost text above the area
    // shows that the list moved.
    EXPECT_LT(top, many.area.min.y);
    const float scrolled = top;
    w.advance_time(1.0);
    w.run(std::ref(many));
    top = 1e9f;
    for (const auto& [text, clip] : row_shapes(w).texts) {
        top = std::min(top, text.pos.y);
    }
    // A second later, with no further input, the offset must be unchanged; a list that reset
    // itself each frame would put the top back.
    EXPECT_FLOAT_EQ(top, scrolled);
}

TEST(SelectPopup, HoveredAndFocusedRowsAndTheCutRowTooltip) {
    TestUi t;
    t.ctx().set_accessibility_active(true);
    Popup p;
    p.options = {option("Violin"),
                 option("Piano", true, "A secondary text far too long to fit into this popup row")};
    p.chosen = 0;
    t.run(std::ref(p));
    const Rect violin = node_rect(t, "Violin");
    const Rect piano = node_rect(t, "Piano");
    // Hovering the chosen row: the full accent-soft fill and no bar.
    t.move_pointer(violin.center());
    t.run(std::ref(p));
    RowShapes s = row_shapes(t);
    bool full = false;
    for (const RectShape& r : s.rects) {
        // Hovering uses accent_soft at full strength, not the weaker chosen_fill of a chosen row
        // at rest.
        full = full || (r.rect == violin && r.fill == p.theme.accent_soft);
        EXPECT_NE(r.fill, p.theme.accent) << "no bar while hovered";
    }
    EXPECT_TRUE(full);
    // Focused (pointer away): the 1 px ring inset 0.5, radius 5.
    t.move_pointer({790.0f, 590.0f});
    // Focus is requested by node id, taken from the last frame; the ring is looked for in the next
    // one.
    for (const AccessNode& n : t.ctx().accessibility_nodes()) {
        if (n.info.label == "Piano") {
            t.ctx().request_focus(n.id);
        }
    }
    t.run(std::ref(p));
    s = row_shapes(t);
    bool ring = false;
    for (const RectShape& r : s.rects) {
        if (r.rect == piano.shrink(0.5f) && r.stroke == Stroke{1.0f, p.theme.accent}) {
            ring = true;
            EXPECT_EQ(r.rounding, CornerRadius::same(5));
        }
    }
    EXPECT_TRUE(ring);
    // The cut row's tooltip is the label and the secondary text on two lines.
    t.move_pointer(piano.center());
    t.run(std::ref(p));
    // The pointer first rests on the row for a frame, then the clock jumps ahead so that the
    // tooltip's delay has passed.
    t.advance_time(2.0);
    t.run(std::ref(p));
    t.run_while_due(std::ref(p));
    bool tooltip = false;
    for (const ClippedShape& cs : t.shapes()) {
        if (const auto* text = std::get_if<TextShape>(&cs.shape)) {
            // The row paints its label and secondary text as separate shapes, so only the tooltip
            // can hold both joined by a line break.
            tooltip = tooltip || text->galley->text == "Piano\n" + *p.options[1].secondary;
        }
    }
    EXPECT_TRUE(tooltip);
}

} // namespace select_popup_test

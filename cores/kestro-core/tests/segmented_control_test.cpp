/*
 * Drives the segmented control through Harness, and tests its helpers for widths, sizes and label
 * fitting directly. A test sets the harness fields, queues keys, pointer presses or clock steps on
 * h.t, calls frame, and then reads the choice, the flags, the rectangle and the painted shapes.
 * Each frame clears changed and keys_left, so they speak only for the latest one. Segment ids are
 * worked out inside the pass, so a frame must have run before a test can ask for one.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/segmented_control/widget.hpp"
#include "kestro_core/text/layout_plain.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace segmented_control_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
namespace sc = kestro_core::segmented_control;

namespace {

constexpr uint64_t SALT = 7;

// Has to repeat the control's own id path, starting from the same Ui that is passed to sc::show.
// If the two differ, a focus request reaches no segment and the focus checks fail.
Id segment_id(const Ui& ui, std::size_t i) {
    return ui.id().with_number(SALT).with("segments").with_pair("seg", i);
}

// A control of three segments at the top left of a 400-point area, and what its passes did.
struct Harness {
    TestUi t;
    std::vector<sc::Segment> segments{{"One"}, {"Two"}, {"Three"}};
    sc::SegmentedSpec spec{std::nullopt, SALT, false, 0};
    std::size_t selected = 1;
    bool enabled = true;
    bool changed = false;
    // Presses of the arrow keys, Space and Enter still in the input after the control.
    bool keys_left = false;
    Rect rect;
    std::optional<std::size_t> focus_request;
    std::vector<Id> ids;

    explicit Harness(theme::Theme th = theme::Theme::dark_preset()) { theme::install(th, t.ctx()); }
    void frame() {
        // The closure only ever adds to these two flags, so that a change or a leftover key stays
        // recorded if run calls it more than once. That is why they are cleared out here.
        changed = false;
        keys_left = false;
        t.run([&](Ui& ui) {
            ui.add_enabled_ui(enabled, [&](Ui& u) {
                ids.clear();
                // Three ids are made even when a test gives fewer segments, and focus_request has
                // to stay below 3.
                for (std::size_t i = 0; i < 3; ++i) {
                    ids.push_back(segment_id(u, i));
                }
                // Done inside the pass because the ids depend on u, and before the control so that
                // the request is in place when it runs.
                if (focus_request) {
                    u.ctx().request_focus(ids[*focus_request]);
                }
                const Response r = sc::show(spec, u, selected, segments);
                changed = changed || r.changed();
                rect = r.rect;
            });
            // Looked at after the control has run: a key it took is gone from the input, and one
            // it left alone is still reported as pressed.
            for (Key k :
                 {Key::ArrowRight, Key::ArrowLeft, Key::Home, Key::End, Key::Space, Key::Enter}) {
                keys_left = keys_left || ui.ctx().key_pressed(k);
            }
        });
        // One request serves one frame. Left in place, it would pull the focus back each time and
        // hide where the control had moved it.
        focus_request.reset();
    }
    std::optional<Id> focus() { return t.ctx().focused(); }
    // Throws before the first frame, while ids is still empty.
    Id seg(std::size_t i) const { return ids.at(i); }
    // A press and, a frame later, a release at `pos`; whether either pass changed.
    bool click(Vec2 pos) {
        t.press(pos);
        frame();
        // The next frame clears changed, so the result of the press has to be saved first.
        const bool first = changed;
        t.release(pos);
        frame();
        return first || changed;
    }
    void focus_on(std::size_t i) {
        focus_request = i;
        // The first frame makes the request; the second runs the control with the focus settled.
        frame();
        frame();
    }
};

TEST(SegmentedControl, KeysMoveChoiceAndFocusAndTakeThePress) {
    struct Step {
        Key key;
        Modifiers mods;
        std::size_t expect;
        bool moved;
    };
    // Starting from segment 1, right goes to 2, right again wraps to 0 and left wraps back to 2,
    // then Home and End go to the ends. Ctrl with an arrow moves nothing, while Shift with Home
    // still moves.
    const std::vector<Step> steps{
        {Key::ArrowRight, {}, 2, true},
        {Key::ArrowRight, {}, 0, true},
        {Key::ArrowLeft, {}, 2, true},
        {Key::Home, {}, 0, true},
        {Key::End, {}, 2, true},
        {Key::ArrowRight, Modifiers::ctrl_only(), 2, false},
        {Key::Home, {.shift = true}, 0, true},
    };
    Harness h;
    h.focus_on(1);
    const Id seg0 = h.seg(0);
    const Id seg2 = h.seg(2);
    ASSERT_EQ(h.focus(), h.seg(1));
    for (const Step& s : steps) {
        SCOPED_TRACE(static_cast<int>(s.key));
        h.t.key_press(s.key, s.mods);
        h.frame();
        EXPECT_EQ(h.selected, s.expect);
        EXPECT_EQ(h.changed, s.moved);
        if (s.moved) {
            // A key that moved the choice is taken out of the input, so nothing later in the pass
            // acts on it as well.
            EXPECT_FALSE(h.keys_left);
        }
        // Focus follows the choice and is read one frame later; the next step's key relies on it
        // too. No step ends at segment 1, so comparing with the first and last ids is enough.
        h.frame();
        EXPECT_EQ(h.focus(), s.expect == 0 ? seg0 : seg2);
    }
}

TEST(SegmentedControl, OneKeyActsPerPass) {
    Harness h;
    h.focus_on(1);
    // Both presses reach the same pass. If both acted, the choice would go from 1 to 2 and back to
    // 1; only the first acts, yet the second is taken from the input too.
    h.t.key_press(Key::ArrowRight);
    h.t.key_press(Key::ArrowLeft);
    h.frame();
    EXPECT_EQ(h.selected, 2u);
    EXPECT_FALSE(h.keys_left);
}

TEST(SegmentedControl, DisabledSegmentIsSkippedAndCannotBeChosen) {
    Harness h;
    h.segments[1].enabled = false;
    h.selected = 0;
    h.focus_on(0);
    // Right from 0 passes over the disabled 1 to 2, and left from 2 passes back over it to 0.
    h.t.key_press(Key::ArrowRight);
    h.frame();
    EXPECT_EQ(h.selected, 2u);
    h.t.key_press(Key::ArrowLeft);
    h.frame();
    EXPECT_EQ(h.selected, 0u);
    // Clicking the disabled middle neither chooses nor focuses it.
    const Id middle = h.seg(1);
    EXPECT_FALSE(h.click(h.rect.center()));
    // One more frame, so that a focus change caused by the click would show by now.
    h.frame();
    EXPECT_EQ(h.selected, 0u);
    EXPECT_NE(h.focus(), middle);
    // Its label is drawn at 45 % in the text colour.
    const theme::Theme th = theme::Theme::dark_preset();
    bool found = false;
    for (const ClippedShape& c : h.t.shapes()) {
        if (const auto* text = std::get_if<TextShape>(&c.shape);
            text && text->galley->text == "Two") {
            found = true;
            EXPECT_EQ(text->override_color, th.text.multiply(0.45f));
        }
    }
    EXPECT_TRUE(found);
}

TEST(SegmentedControl, DisabledAreaTakesNoKeysFocusOrClicks) {
    Harness h;
    h.focus_on(1);
    h.enabled = false;
    h.t.key_press(Key::ArrowRight);
    h.frame();
    EXPECT_EQ(h.selected, 1u);
    // The arrow key stays in the input for other readers, although segment 1 had the focus when
    // the area was disabled.
    EXPECT_TRUE(h.keys_left);
    // 4 points in from the corner is past the track's 2-point edge, so the click lands on the
    // first segment and not on bare track.
    EXPECT_FALSE(h.click(h.rect.min + Vec2{4.0f, 4.0f}));
    EXPECT_EQ(h.selected, 1u);
    // Disabling the area also drops the focus that focus_on had set.
    EXPECT_EQ(h.focus(), std::nullopt);
}

TEST(SegmentedControl, ClicksChangeOnlyForAnotherSegmentAndFocusFollowsTheFlag) {
    for (const bool focus_on_click : {false, true}) {
        SCOPED_TRACE(focus_on_click);
        Harness h;
        h.spec.focus_on_click = focus_on_click;
        h.frame();
        const Rect r = h.rect;
        // The middle segment is the chosen one: no change.
        const Vec2 middle{r.min.x + 2.0f + (r.width() - 4.0f) * 0.4f, r.center().y};
        // The point is 40 % across the width inside the edges. The third label is the longest, so
        // this falls left of the control's centre and within the second segment.
        EXPECT_FALSE(h.click(middle));
        EXPECT_EQ(h.selected, 1u);
        EXPECT_TRUE(h.click({r.min.x + 6.0f, r.center().y}));
        EXPECT_EQ(h.selected, 0u);
        h.frame();
        const Id first = h.seg(0);
        EXPECT_EQ(h.focus() == first, focus_on_click);
        // The accent ring: 1.5 points, inset 0.75, radius 5, only with focus.
        const theme::Theme th = theme::Theme::dark_preset();
        bool ring = false;
        for (const ClippedShape& c : h.t.shapes()) {
            if (const auto* rs = std::get_if<RectShape>(&c.shape);
                rs && rs->stroke.width == 1.5f && rs->stroke.color == th.accent) {
                ring = true;
                EXPECT_EQ(rs->rounding, CornerRadius::same(5));
                // The focused first segment starts 2 points inside the track. The further 0.75 is
                // half the stroke's width, so a 1.5-point stroke centred there ends at the
                // segment's edge.
                EXPECT_FLOAT_EQ(rs->rect.min.x, r.min.x + 2.0f + 0.75f);
            }
        }
        EXPECT_EQ(ring, focus_on_click);
    }
}

TEST(SegmentedControl, KeyboardClickTakesSpaceAndEnter) {
    Harness h;
    h.focus_on(0);
    // Moving the focus does not choose: selected is still 1 here, which is why Space on segment 0
    // counts as a change.
    h.t.key_press(Key::Space);
    h.frame();
    EXPECT_EQ(h.selected, 0u);
    EXPECT_TRUE(h.changed);
    EXPECT_FALSE(h.keys_left);
}

TEST(SegmentedControl, WidthsAndGeometry) {
    // The widths add up to 200 and have to fit in 100, so each one is halved and their proportions
    // stay.
    EXPECT_EQ(sc::scaled_widths(std::vector<float>{60, 40, 100}, 100.0f),
              (std::vector<float>{30, 20, 50}));
    // A total of zero gives no usable scale, as dividing by it would produce NaN or infinity; the
    // zeros come back as they are.
    EXPECT_EQ(sc::scaled_widths(std::vector<float>{0, 0}, 100.0f), (std::vector<float>{0, 0}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::optional<float> requested;
        float natural, available, expect;
    };
    // With no request the natural width counts, capped by what is available: 204 in 104 gives 104.
    // A request of 500 is capped at 300 and NaN takes the whole 300. A request of 1 is raised to
    // 4, the two 2-point edges of the track.
    for (const Case& c : std::vector<Case>{{std::nullopt, 204, 104, 104},
                                           {std::nullopt, 90, 300, 90},
                                           {500.0f, 90, 300, 300},
                                           {nan, 90, 300, 300},
                                           {std::nullopt, 4, 300, 4},
                                           {1.0f, 90, 300, 4}}) {
        EXPECT_EQ(sc::control_width(c.requested, c.natural, c.available), c.expect);
    }
    struct Size {
        uint8_t size;
        bool comfortable;
        sc::SizeMetrics m;
    };
    // Comfortable raises size 0 from 24 to 28 in height and its label from 12 to 12.5. In each row
    // the segment radius is 2 below the track's, which matches the segment's 2-point inset.
    for (const Size& s : std::vector<Size>{{0, false, {24, 12, 6, 4}},
                                           {0, true, {28, 12.5f, 6, 4}},
                                           {3, false, {34, 12.5f, 7, 5}}}) {
        const sc::SizeMetrics m = sc::size_metrics(s.size, s.comfortable);
        EXPECT_EQ(m.height, s.m.height);
        EXPECT_EQ(m.label_size, s.m.label_size);
        EXPECT_EQ(m.track_radius, s.m.track_radius);
        EXPECT_EQ(m.segment_radius, s.m.segment_radius);
    }
}

TEST(SegmentedControl, NaturalWidthsLayoutAndIconSize) {
    for (const bool comfortable : {false, true}) {
        SCOPED_TRACE(comfortable);
        theme::Theme th = theme::Theme::dark_preset();
        th.comfortable = comfortable;
        Harness h(th);
        h.segments = {{"Alpha", icons::Icon::Check}, {"B"}};
        h.frame();
        const float size = comfortable ? 12.5f : 12.0f;
        std::vector<float> labels;
        // Labels are measured at the font size the control should use, so the expected widths
        // follow the font in use and not fixed numbers.
        h.t.run([&](Ui& ui) {
            for (const auto& s : h.segments) {
                labels.push_back(
                    text::layout_plain(ui.ctx(), s.label, FontId::proportional(size))->size().x);
            }
        });
        // The measuring run painted no control, so it is drawn once more before its shapes are
        // read.
        h.frame();
        // An icon segment adds 38 to its label and a plain one 22; the last 4 are the track's two
        // edges.
        EXPECT_FLOAT_EQ(h.rect.width(), labels[0] + 38 + labels[1] + 22 + 4);
        EXPECT_FLOAT_EQ(h.rect.height(), comfortable ? 28.0f : 24.0f);
        // The icon and label block is centred in the first segment (natural width, so
        // the segment is label + 38 wide and the block icon + 6 + label).
        const float icon = comfortable ? 15.0f : 13.5f;
        const float seg_left = h.rect.min.x + 2.0f;
        // Icon and gap take 19.5 of the 38 points, or 21 when comfortable, which leaves 9.25 or
        // 8.5 on each side of the block.
        const float block_left = seg_left + (labels[0] + 38 - (icon + 6 + labels[0])) / 2;
        bool label_found = false;
        for (const ClippedShape& c : h.t.shapes()) {
            if (const auto* text = std::get_if<TextShape>(&c.shape);
                text && text->galley->text == "Alpha") {
                label_found = true;
                EXPECT_NEAR(text->pos.x, block_left + icon + 6, 0.01f);
            }
        }
        EXPECT_TRUE(label_found);
    }
    // An empty list is a 4-point track.
    Harness h;
    // selected is still 1, past the end of the empty list, so the control must cope with a choice
    // that does not exist.
    h.segments.clear();
    h.frame();
    EXPECT_FLOAT_EQ(h.rect.width(), 4.0f);
}

TEST(SegmentedControl, FitLabel) {
    TestUi t;
    t.run([&](Ui& ui) {
        Context& ctx = ui.ctx();
        const FontId font = FontId::proportional(12.0f);
        // The rooms below are built from measured widths, so each case stays just on its side of a
        // limit whatever the font's metrics are.
        const auto w = [&](std::string_view s) {
            return text::layout_plain(ctx, s, font)->size().x;
        };
        const float ellipsis = w("\u2026");
        struct Case {
            std::string label;
            float room;
            std::string expect;
        };
        // A label half a point too wide is left whole, but 0.6 too wide costs another letter. The
        // longest beginning that fits with the ellipsis is kept, cut between characters and not
        // inside the two bytes of ö, and a space before the ellipsis stays. Room too small even
        // for the ellipsis still gives the ellipsis.
        const std::vector<Case> cases{
            {"Größe", w("Größe") - 0.5f, "Größe"},
            {"Größe", ellipsis - 0.1f, "\u2026"},
            {"Größe", w("Grö\u2026"), "Grö\u2026"},
            {"Größe", w("Grö\u2026") - 0.6f, "Gr\u2026"},
            {"Ab cd", w("Ab \u2026") + 0.2f, "Ab \u2026"},
            {"Wide", ellipsis, "\u2026"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label + " " + std::to_string(c.room));
            EXPECT_EQ(sc::fit_label(ctx, c.label, font, c.room)->text, c.expect);
        }
    });
}

// Mid-way through a change both thumbs show at their own amount; reduced motion jumps.
TEST(SegmentedControl, ThumbFadesAndColours) {
    for (const bool dark : {true, false}) {
        for (const bool reduced : {false, true}) {
            SCOPED_TRACE(std::to_string(dark) + std::to_string(reduced));
            theme::Theme th = dark ? theme::Theme::dark_preset() : theme::Theme::light_preset();
            th.reduced_motion = reduced;
            Harness h(th);
            h.frame();
            // Lets the first choice settle, so that the fade seen below comes only from the change
            // to segment 2.
            h.t.advance_time(1.0);
            h.frame();
            h.selected = 2;
            h.t.advance_time(0.04);
            // The control first sees the new choice in this frame; the next one, 0.04 s later,
            // catches both thumbs part of the way.
            h.frame();
            h.t.advance_time(0.04);
            h.frame();
            const Color32 thumb = dark ? theme::mix(th.raised, th.hover, 0.65f) : th.raised;
            const Color32 track = dark ? theme::mix(th.background, th.surface, 0.48f) : th.surface;
            std::vector<float> thumbs;
            bool track_seen = false;
            for (const ClippedShape& c : h.t.shapes()) {
                const auto* rs = std::get_if<RectShape>(&c.shape);
                if (rs == nullptr) {
                    continue;
                }
                track_seen = track_seen || (rs->fill == track && rs->rect == h.rect);
                // Leaves out the black shadow layers. At alpha 1, a is about 0.004 and thumb.r * a
                // is at most 1, so the tolerance below could take such a layer for a thumb.
                if (rs->fill.r == 0 || thumb.a == 0) {
                    continue;
                }
                // A thumb at amount a has every byte of its colour scaled by a.
                const float a = rs->fill.a / 255.0f;
                // The height tells a thumb from the track, which is 4 points taller. The tolerance
                // of 1 allows for rounding to bytes: a red of 200 at half amount may come out as
                // 99 to 101.
                if (rs->rect.height() == h.rect.height() - 4.0f &&
                    std::abs(rs->fill.r - thumb.r * a) <= 1.0f &&
                    std::abs(rs->fill.g - thumb.g * a) <= 1.0f) {
                    thumbs.push_back(a);
                }
            }
            EXPECT_TRUE(track_seen);
            if (reduced) {
                // The old thumb is gone at once and the new one stands at its full amount.
                ASSERT_EQ(thumbs.size(), 1u);
                EXPECT_EQ(thumbs[0], 1.0f);
            } else {
                ASSERT_EQ(thumbs.size(), 2u);
                EXPECT_GT(thumbs[0], 0.0f);
                EXPECT_LT(thumbs[0], 1.0f);
                EXPECT_GT(thumbs[1], 0.0f);
                EXPECT_LT(thumbs[1], 1.0f);
            }
        }
    }
}

TEST(SegmentedControl, ReportsRadioButtons) {
    Harness h;
    h.segments[2].enabled = false;
    h.frame();
    std::vector<std::pair<bool, bool>> seen;
    for (const AccessNode& n : h.t.ctx().accessibility_nodes()) {
        if (n.info.type == WidgetType::RadioButton) {
            seen.emplace_back(n.info.enabled, n.info.selected.value_or(false));
        }
    }
    // The nodes come in segment order as pairs of enabled and selected. The disabled third segment
    // is still reported, marked as not enabled.
    EXPECT_EQ(seen,
              (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}, {false, false}}));
}

} // namespace

namespace {

// The thumb's shadow: the segment one point lower, black 64 blurred 4 (dark) or 13
// blurred 3 (light), at the segment's corner radius.
TEST(SegmentedControl, ThumbShadow) {
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark);
        theme::Theme th = dark ? theme::Theme::dark_preset() : theme::Theme::light_preset();
        // Without a fade the thumb has its full colour, so the exact comparison of fills below can
        // find it.
        th.reduced_motion = true;
        Harness h(th);
        h.frame();
        const Color32 thumb = dark ? theme::mix(th.raised, th.hover, 0.65f) : th.raised;
        std::optional<Rect> seg;
        std::vector<std::pair<Rect, Color32>> drawn;
        for (const ClippedShape& c : h.t.shapes()) {
            if (const auto* rs = std::get_if<RectShape>(&c.shape)) {
                drawn.emplace_back(rs->rect, rs->fill);
                if (rs->fill == thumb && rs->rect.height() == h.rect.height() - 4.0f) {
                    seg = rs->rect;
                }
            }
        }
        ASSERT_TRUE(seg.has_value());
        const theme::Shadow shadow = dark
                                         ? theme::Shadow{0, 1, 4, 0, Color32::from_black_alpha(64)}
                                         : theme::Shadow{0, 1, 3, 0, Color32::from_black_alpha(13)};
        // The layers are worked out from the segment as it was drawn; 4 is the segment radius of
        // size 0, which the harness uses.
        const auto expected =
            components::controls::shadow_shapes(*seg, CornerRadius::same(4), shadow);
        // With no layers the loop at the end would pass without checking anything.
        ASSERT_FALSE(expected.empty());
        // Offset down: the outermost layer reaches below the segment.
        float lowest = 0.0f;
        for (const RectShape& e : expected) {
            lowest = std::max(lowest, e.rect.max.y);
        }
        EXPECT_GT(lowest, seg->max.y);
        // Each layer has to turn up among the painted rectangles with the same place and colour.
        // Other rectangles may be there too, and the paint order is not checked.
        for (const RectShape& e : expected) {
            EXPECT_NE(std::find(drawn.begin(), drawn.end(), std::pair{e.rect, e.fill}),
                      drawn.end());
        }
    }
}

} // namespace

} // namespace segmented_control_test

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/staff/viewport.hpp"
#include "staff_view_support.hpp"

namespace staff_view_test {

using namespace kestro_core;
using namespace kestro_core::staff;
using namespace kestro_core::toolkit;
using score_core::timeline::BarSpan;
using staff_view_support::any_event;
using staff_view_support::quarters_score;
using staff_view_support::ViewHarness;

namespace {

// Every written bar played twice in a row (a repeat of the whole piece).
std::vector<BarSpan> played_twice(const std::vector<BarSpan>& written) {
    std::vector<BarSpan> out;
    for (int pass = 0; pass < 2; ++pass) {
        for (const BarSpan& w : written) {
            BarSpan s = w;
            s.bar_position = out.size();
            s.start_tick = out.size() * 1920;
            s.end_tick = s.start_tick + 1920;
            out.push_back(s);
        }
    }
    return out;
}

} // namespace

TEST(StaffView, SizesAndPlacesTheContent) {
    EXPECT_EQ(view_layout_height(50.0f), 120.0f);
    EXPECT_EQ(view_layout_height(std::numeric_limits<float>::quiet_NaN()), 120.0f);
    EXPECT_EQ(view_layout_height(300.0f), 300.0f);
    const Rect view = Rect::from_min_size({10.0f, 20.0f}, {500.0f, 300.0f});
    EXPECT_EQ(content_origin(view, 100.0f), (Vec2{10.0f, 44.0f}));
    EXPECT_EQ(content_origin(view, 280.0f), (Vec2{10.0f, 30.0f}));
    EXPECT_EQ(content_origin(view, 400.0f), (Vec2{10.0f, 20.0f}));

    // A 50 px view is engraved and allocated as a 120 px one.
    ViewHarness low(quarters_score(2), {600.0f, 50.0f});
    low.settle();
    ASSERT_NE(low.engraving, nullptr);
    EXPECT_GE(low.scroll.content_size.y, 120.0f);

    // The playhead: the bar of the current pass and the progress through it.
    ViewHarness h(quarters_score(4));
    h.model.current_pass = 2;
    h.model.position = 2 * 1920 + 480;
    EXPECT_EQ(playhead_bar(h.model), (PlayheadBar{2, 0.25f}));
    h.model.position = 0;
    EXPECT_EQ(playhead_bar(h.model), (PlayheadBar{2, 0.0f}));
    h.model.position = 99999;
    EXPECT_EQ(playhead_bar(h.model), (PlayheadBar{2, 1.0f}));
    h.model.current_pass = 4;
    EXPECT_EQ(playhead_bar(h.model), std::nullopt);
    h.use_played(played_twice(h.bars));
    h.model.current_pass = 5;
    h.model.position = 5 * 1920 + 960;
    EXPECT_EQ(playhead_bar(h.model), (PlayheadBar{1, 0.5f}));
}

TEST(StaffView, ClicksAndDoubleClicksReportNotesAndBars) {
    ViewHarness h(quarters_score(8), {900.0f, 400.0f});
    h.settle();
    ASSERT_NE(h.engraving, nullptr);

    // A double click on a note: its bar.
    h.clear_events();
    h.t.click(h.head(7));
    h.settle();
    h.t.click(h.head(7));
    h.settle();
    EXPECT_TRUE(any_event(h.events, BarDoubleClicked{1}));

    // A click beside the notes in written bar 2: the bar; with played bars, the pass
    // nearest the current one.
    const notation_core::placement::EngravedBar* bar2 = nullptr;
    for (const auto& s : h.engraving->systems) {
        for (const auto& b : s.bars) {
            if (b.bar == 2) {
                bar2 = &b;
            }
        }
    }
    ASSERT_NE(bar2, nullptr);
    const Vec2 beside = h.origin() + Vec2{bar2->left + 3.0f, bar2->bottom - 3.0f};
    h.t.advance_time(2.0);
    h.clear_events();
    h.t.click(beside);
    h.settle();
    EXPECT_TRUE(any_event(h.events, BarClicked{2}));

    h.use_played(played_twice(h.bars));
    h.model.current_pass = 12;
    h.t.advance_time(2.0);
    h.clear_events();
    h.t.click(beside);
    h.settle();
    EXPECT_TRUE(any_event(h.events, BarClicked{10}));
    h.model.current_pass = 1;
    h.t.advance_time(2.0);
    h.clear_events();
    h.t.click(beside);
    h.settle();
    EXPECT_TRUE(any_event(h.events, BarClicked{2}));

    // A keyboard activation of the focused view: nothing.
    h.t.ctx().request_focus(h.view_id);
    h.settle();
    h.clear_events();
    h.t.key_press(Key::Enter);
    h.settle();
    for (const auto& e : h.events) {
        EXPECT_EQ(e, StaffEvent{Nothing{}});
    }
}

TEST(StaffView, CursorsAndReadOnlyAndInvisibleViews) {
    ViewHarness h(quarters_score(4), {900.0f, 400.0f});
    h.settle();
    const Vec2 head = h.head(2);
    h.t.move_pointer(head);
    h.settle();
    EXPECT_EQ(h.t.last_result().platform.cursor, CursorIcon::ResizeVertical);

    h.editable = false;
    h.settle();
    EXPECT_EQ(h.t.last_result().platform.cursor, CursorIcon::PointingHand);
    // Read-only: a drag never starts.
    const float step = h.engraving->space / 2.0f;
    h.clear_events();
    h.t.press(head);
    h.frame();
    h.t.move_pointer({head.x, head.y - 4.0f * step});
    h.frame();
    EXPECT_EQ(h.t.ctx().memory().get_temp_ptr<PitchDrag>(h.view_id.with("staff-pitch-drag")),
              nullptr);
    h.t.release({head.x, head.y - 4.0f * step});
    h.settle();
    for (const auto& e : h.events) {
        EXPECT_FALSE(std::holds_alternative<PitchDragged>(e));
    }

    // Invisible: nothing, and nothing painted.
    ViewHarness hidden(quarters_score(4), {900.0f, 400.0f});
    hidden.visible = false;
    hidden.settle();
    EXPECT_EQ(hidden.event, StaffEvent{Nothing{}});
    EXPECT_TRUE(hidden.t.shapes().empty());
    // Shown, the same view paints its staff in place (the content origin applied).
    hidden.visible = true;
    hidden.settle();
    EXPECT_FALSE(hidden.t.shapes().empty());
    for (const auto& s : hidden.t.shapes()) {
        EXPECT_GE(s.clip.min.x, hidden.inner.min.x - 0.01f);
        EXPECT_GE(s.clip.min.y, hidden.inner.min.y - 0.01f);
    }
}

namespace {

// A bar of sixteen sixteenths, then an empty bar: at a large zoom wider than a small view.
score_core::model::Score sixteenths_score() {
    using namespace staff_fixtures;
    Measure m = bar(4);
    for (uint32_t i = 0; i < 16; ++i) {
        m.events.push_back(note(i + 1, i, 1, {static_cast<uint8_t>(i % 7), 0, 5}));
    }
    score_core::model::Score score;
    score.parts.push_back(part_of({m, bar(4)}));
    return score;
}

// Where a bar's point at `fraction` lies on screen now.
Vec2 bar_point(const ViewHarness& h, uint64_t bar, Vec2 fraction) {
    const auto* system = viewport::system_of_bar(h.engraving->systems, bar);
    const auto* b = viewport::bar_in_system(*system, bar);
    return h.origin() + Vec2{b->left + (b->right - b->left) * fraction.x,
                             b->top + (b->bottom - b->top) * fraction.y};
}

// The bar and fraction under a screen point.
std::pair<uint64_t, Vec2> under(const ViewHarness& h, Vec2 screen) {
    const Vec2 q = screen - h.origin();
    for (const auto& s : h.engraving->systems) {
        for (const auto& b : s.bars) {
            if (q.x >= b.left && q.x <= b.right && q.y >= b.top && q.y <= b.bottom) {
                return {b.bar,
                        {(q.x - b.left) / (b.right - b.left), (q.y - b.top) / (b.bottom - b.top)}};
            }
        }
    }
    return {UINT64_MAX, {}};
}

} // namespace

TEST(StaffViewport, TheMusicUnderThePointerStaysThroughZoomChanges) {
    ViewHarness h(quarters_score(60), {600.0f, 300.0f});
    h.settle();
    // Scroll into the middle of the piece.
    h.t.move_pointer(h.inner.center());
    h.settle();
    h.t.wheel({0.0f, -400.0f}, WheelUnit::Point);
    h.settle();
    ASSERT_GT(h.scroll.offset.y, 100.0f);

    const Vec2 pointer = h.inner.min + Vec2{250.0f, 140.0f};
    h.t.move_pointer(pointer);
    h.settle();
    const auto [bar, fraction] = under(h, pointer);
    ASSERT_NE(bar, UINT64_MAX);

    // Two Ctrl + wheel steps in a row, the pointer still.
    const Modifiers ctrl{.ctrl = true};
    for (int i = 0; i < 2; ++i) {
        const float before = h.engraving->space;
        h.t.wheel({0.0f, 1.0f}, WheelUnit::Line, ctrl);
        h.settle();
        EXPECT_GT(h.engraving->space, before);
        // The systems are broken at the view's width, so the content never scrolls
        // sideways: the anchor holds the point's height.
        const Vec2 now = bar_point(h, bar, fraction);
        EXPECT_NEAR(now.y, pointer.y, 0.5f) << "step " << i;
        EXPECT_EQ(h.scroll.offset.x, 0.0f);
    }

    // The pointer outside the view: the music at the view's centre stays.
    h.t.move_pointer({1100.0f, 800.0f});
    h.settle();
    const Vec2 centre = h.inner.center();
    const auto [centre_bar, centre_fraction] = under(h, centre);
    ASSERT_NE(centre_bar, UINT64_MAX);
    h.permille = 1000;
    h.settle();
    const Vec2 now = bar_point(h, centre_bar, centre_fraction);
    EXPECT_NEAR(now.y, centre.y, 0.5f);
}

TEST(StaffViewport, AWideBarStaysUnderThePointerBothWays) {
    ViewHarness h(sixteenths_score(), {300.0f, 300.0f});
    h.permille = 2000;
    h.t.move_pointer(h.corner + Vec2{150.0f, 100.0f});
    h.settle();
    ASSERT_GT(h.engraving->content_width, 400.0f);
    h.t.wheel({-120.0f, 0.0f}, WheelUnit::Point);
    h.settle();
    ASSERT_GT(h.scroll.offset.x, 50.0f);

    const Vec2 pointer = h.inner.min + Vec2{150.0f, 100.0f};
    const auto [bar, fraction] = under(h, pointer);
    ASSERT_NE(bar, UINT64_MAX);
    h.t.wheel({0.0f, 1.0f}, WheelUnit::Line, Modifiers{.ctrl = true});
    h.settle();
    EXPECT_EQ(h.permille, 2356);
    const Vec2 now = bar_point(h, bar, fraction);
    EXPECT_NEAR(now.x, pointer.x, 0.5f);
    EXPECT_NEAR(now.y, pointer.y, 0.5f);
}

TEST(StaffViewport, FollowMovesOnlyVerticallyOnANewSystemOrWidth) {
    ViewHarness h(quarters_score(60), {600.0f, 300.0f});
    h.model.current_pass = 0;
    h.settle();
    EXPECT_EQ(h.scroll.offset, (Vec2{0.0f, 0.0f}));
    EXPECT_EQ(h.follow.system, 0u);
    EXPECT_EQ(h.follow.width, std::round(h.inner.width()));

    // A bar in a later system, out of view: scrolled so that the system is centred.
    const uint64_t far_bar = 40;
    std::size_t g = 0;
    const auto* system = viewport::system_of_bar(h.engraving->systems, far_bar, &g);
    ASSERT_NE(system, nullptr);
    h.model.current_pass = far_bar;
    h.settle();
    EXPECT_EQ(h.follow.system, g);
    EXPECT_EQ(h.scroll.offset.x, 0.0f);
    const float top = h.origin().y + system->top;
    const float bottom = h.origin().y + system->bottom;
    EXPECT_NEAR((top + bottom) / 2.0f, h.inner.center().y, 1.0f);

    // The user scrolls away; the playhead moves on within the same system: no scroll.
    h.t.move_pointer(h.inner.center());
    h.t.wheel({0.0f, 200.0f}, WheelUnit::Point);
    h.settle();
    const Vec2 scrolled = h.scroll.offset;
    h.model.position = 40 * 1920 + 960;
    h.settle();
    EXPECT_EQ(h.scroll.offset, scrolled);

    // A new width re-checks: back into view.
    h.view_size.x = 640.0f;
    h.settle();
    h.settle();
    EXPECT_NE(h.scroll.offset, scrolled);
    EXPECT_EQ(h.scroll.offset.x, 0.0f);
}

TEST(StaffViewport, ABarWiderThanTheViewKeepsThePlayheadBandInView) {
    ViewHarness h(sixteenths_score(), {300.0f, 300.0f});
    h.permille = 2400;
    h.model.current_pass = 0;
    h.settle();
    ASSERT_GT(h.engraving->content_width, 300.0f);
    const auto& map = h.engraving->engraving.bar_time_maps.at(0);
    const float s = h.engraving->space;
    for (const float progress : {0.1f, 0.5f, 0.8f, 0.95f}) {
        h.model.position = static_cast<uint64_t>(progress * 1920.0f);
        h.settle();
        const float x = h.origin().x + map.x_at(playhead_bar(h.model)->progress);
        EXPECT_GE(x - s, h.inner.min.x - 0.5f) << progress;
        EXPECT_LE(x + s, h.inner.max.x + 0.5f) << progress;
    }
}

TEST(StaffViewport, NoScrollOnARelayoutOrForABarInNoSystem) {
    TestUi t;
    ViewHarness h(quarters_score(60), {600.0f, 300.0f});
    h.settle();
    FollowRecord follow;
    std::optional<ScrollState> state;
    const auto run = [&](uint64_t bar, bool relayout) {
        t.run([&](Ui& ui) {
            ScrollArea area;
            area.vertical = true;
            area.horizontal = true;
            area.auto_shrink = false;
            UiBuilder b;
            b.with_max_rect(Rect::from_min_size({0.0f, 0.0f}, {600.0f, 300.0f}));
            Ui child = ui.new_child(b);
            state =
                area.show(child,
                          [&](Ui& content) {
                              content.allocate_space(
                                  {h.engraving->content_width, h.engraving->content_height});
                              viewport::follow_playhead(content, follow, bar, 0.0f, *h.engraving,
                                                        content.max_rect().min, relayout);
                          })
                    .state;
        });
    };
    run(0, false);
    run(0, false);
    // A far system in a relayout frame: the record is updated, nothing scrolls.
    run(50, true);
    run(50, true);
    EXPECT_EQ(state->offset, (Vec2{0.0f, 0.0f}));
    EXPECT_TRUE(follow.system.has_value());
    // A bar that no system holds: nothing at all.
    const FollowRecord kept = follow;
    run(500, false);
    run(500, false);
    EXPECT_EQ(follow, kept);
    EXPECT_EQ(state->offset, (Vec2{0.0f, 0.0f}));
}

} // namespace staff_view_test

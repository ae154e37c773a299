#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/staff/interaction.hpp"
#include "kestro_core/menu/context_menu.hpp"
#include "staff_view_support.hpp"

namespace staff_interaction_test {

using namespace kestro_core;
using namespace kestro_core::staff;
using namespace kestro_core::toolkit;
using score_core::timeline::BarSpan;
using staff_view_support::any_event;
using staff_view_support::quarters_score;
using staff_view_support::ViewHarness;

namespace {

// A head at (x, y): a stemmed quarter, or an open stemless whole note.
notation_core::placement::EngravedNote head_at(uint64_t id, float x, float y, bool whole = false) {
    notation_core::placement::EngravedNote n;
    n.note = id;
    n.head_x = x;
    n.y = y;
    n.glyph_kind = whole ? 1u : (1u << 8);
    return n;
}

BarSpan record(uint64_t ordinal, uint64_t written) {
    BarSpan s;
    s.bar_position = ordinal;
    s.measure_index = written;
    return s;
}

} // namespace

TEST(StaffNoteHit, HeadLimitsAndOverlaps) {
    constexpr float S = 10.0f;
    const std::vector<notation_core::placement::EngravedNote> quarter{head_at(1, 100.0f, 50.0f)};
    const std::vector<notation_core::placement::EngravedNote> whole{
        head_at(2, 100.0f, 50.0f, true)};
    struct Case {
        const std::vector<notation_core::placement::EngravedNote>* notes;
        Vec2 point;
        bool hit;
    };
    const Case cases[] = {
        {&quarter, {106.0f, 50.0f}, true},  // 0.6 s right
        {&quarter, {108.3f, 50.0f}, true},  // within the 0.84 s limit
        {&quarter, {109.0f, 50.0f}, false}, // 0.9 s right
        {&quarter, {94.0f, 50.0f}, true},   {&quarter, {100.0f, 55.5f}, true}, // 0.55 s down
        {&quarter, {100.0f, 56.0f}, false}, {&whole, {110.9f, 50.0f}, true},   // 1.094 s
        {&whole, {111.0f, 50.0f}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hit_note(*c.notes, c.point, S) != nullptr, c.hit)
            << c.point.x << ", " << c.point.y;
    }

    // Overlapping heads: the nearer centre; at equal distances the earlier in the list.
    const std::vector<notation_core::placement::EngravedNote> pair{head_at(1, 100.0f, 50.0f),
                                                                   head_at(2, 104.0f, 50.0f)};
    EXPECT_EQ(hit_note(pair, {103.0f, 50.0f}, S)->note, 2u);
    EXPECT_EQ(hit_note(pair, {101.0f, 50.0f}, S)->note, 1u);
    EXPECT_EQ(hit_note(pair, {102.0f, 50.0f}, S)->note, 1u);
    EXPECT_EQ(hit_note({}, {102.0f, 50.0f}, S), nullptr);

    // A double click's bar: the note's own, else the bar under the point.
    notation_core::placement::EngravedSystem system;
    system.bars = {{0.0f, 0.0f, 50.0f, 80.0f, 0, 0}, {50.0f, 0.0f, 120.0f, 80.0f, 1, 1}};
    const std::vector<notation_core::placement::EngravedSystem> systems{system};
    notation_core::placement::EngravedNote in_bar_3 = head_at(9, 10.0f, 10.0f);
    in_bar_3.bar = 3;
    EXPECT_EQ(bar_at(&in_bar_3, systems, {60.0f, 10.0f}), 3u);
    EXPECT_EQ(bar_at(nullptr, systems, {60.0f, 10.0f}), 1u);
    EXPECT_EQ(bar_at(nullptr, systems, {50.0f, 80.0f}), 0u); // edges included, first wins
    EXPECT_EQ(bar_at(nullptr, systems, {130.0f, 10.0f}), std::nullopt);
}

TEST(StaffBarPass, AClickMeansThePassNearestTheCurrentOne) {
    // Written bars 0..3; bar 2 is played on passes 3 and 9; bar 3 never.
    const std::vector<BarSpan> written{record(0, 0), record(1, 1), record(2, 2), record(3, 3)};
    const std::vector<BarSpan> played{record(0, 0), record(1, 1), record(2, 0), record(3, 2),
                                      record(4, 1), record(5, 0), record(6, 1), record(7, 0),
                                      record(8, 1), record(9, 2)};
    BarView view;
    view.written_bars = written;
    view.played_bars = std::span<const BarSpan>(played);
    struct Case {
        uint64_t index;
        std::optional<uint64_t> current;
        std::optional<uint64_t> bar;
    };
    const Case cases[] = {
        {2, 6, 9}, {2, 5, 3}, {2, {}, 3}, {2, 9, 9},  {2, 0, 3},
        {0, 4, 5}, {0, 6, 7}, {3, 1, {}}, {4, 1, {}}, {99, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bar_start_near_playhead(view, c.index, c.current), c.bar)
            << c.index << " at " << c.current.value_or(999);
    }
    // Passes 0 and 2 equally far from 1: the later.
    EXPECT_EQ(nearest_bar_pass(played, 0, 1)->bar_position, 2u);
    EXPECT_EQ(nearest_bar_pass(played, 3, 1), nullptr);

    // Without played bars the written index is the bar, in range or not.
    BarView written_only;
    written_only.written_bars = written;
    EXPECT_EQ(bar_start_near_playhead(written_only, 2, 6), 2u);
    EXPECT_EQ(bar_start_near_playhead(written_only, 40, {}), 40u);
}

namespace {

// A harness whose view sits in a 900 x 400 area (the score fits its width).
ViewHarness harness(std::size_t bars = 8) {
    return ViewHarness(quarters_score(bars), {900.0f, 400.0f});
}

} // namespace

TEST(StaffPitchDrag, DragsCommitsCancelsAndClicks) {
    ViewHarness h = harness();
    h.settle();
    ASSERT_NE(h.engraving, nullptr);
    const float step = h.engraving->space / 2.0f;
    const auto* note5 = h.engraved(5);
    ASSERT_NE(note5, nullptr);
    const Vec2 head = h.head(5);

    // 2.6 half-spaces up: Dragging 3 steps up; the release commits +3.
    h.t.move_pointer(head);
    h.frame();
    h.t.press(head);
    h.frame();
    EXPECT_EQ(h.event, StaffEvent{Nothing{}});
    h.t.move_pointer({head.x + 3.0f, head.y - 2.6f * step});
    h.frame();
    const auto drag_slot = h.view_id.with("staff-pitch-drag");
    const auto* stored = h.t.ctx().memory().get_temp_ptr<PitchDrag>(drag_slot);
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->moved);
    EXPECT_EQ(stored->note, 5u);
    EXPECT_EQ(h.t.last_result().platform.cursor, CursorIcon::ResizeVertical);
    // The ghost: a disc 3 steps above the head.
    bool ghost = false;
    for (const auto& s : h.t.shapes()) {
        if (const auto* c = std::get_if<CircleShape>(&s.shape)) {
            ghost = ghost || (std::fabs(c->center.y - (head.y - 3.0f * step)) < 0.01f &&
                              std::fabs(c->center.x - head.x) < 0.01f);
        }
    }
    EXPECT_TRUE(ghost);
    h.clear_events();
    h.t.release({head.x + 3.0f, head.y - 2.6f * step});
    h.settle();
    EXPECT_TRUE(any_event(h.events, PitchDragged{3, 5}));
    EXPECT_EQ(h.t.ctx().memory().get_temp_ptr<PitchDrag>(drag_slot), nullptr);

    // 200 half-spaces down: clamped to -127.
    h.clear_events();
    h.t.press(head);
    h.frame();
    h.t.move_pointer({head.x, head.y + 200.0f * step});
    h.frame();
    h.t.release({head.x, head.y + 200.0f * step});
    h.settle();
    EXPECT_TRUE(any_event(h.events, PitchDragged{-127, 5}));

    // Escape: no ghost from then on, and the release commits nothing (and is no click).
    h.clear_events();
    h.t.press(head);
    h.frame();
    h.t.move_pointer({head.x, head.y - 4.0f * step});
    h.frame();
    h.t.key_press(Key::Escape);
    h.frame();
    EXPECT_TRUE(h.t.ctx().memory().get_temp_ptr<PitchDrag>(drag_slot)->cancelled);
    h.t.move_pointer({head.x, head.y - 5.0f * step});
    h.frame();
    for (const auto& s : h.t.shapes()) {
        if (const auto* c = std::get_if<CircleShape>(&s.shape)) {
            EXPECT_GT(std::fabs(c->center.y - (head.y - 5.0f * step)), 0.01f);
        }
    }
    h.t.release({head.x, head.y - 5.0f * step});
    h.settle();
    for (const auto& e : h.events) {
        EXPECT_EQ(e, StaffEvent{Nothing{}});
    }

    // No move: a click that selects the note.
    h.clear_events();
    h.t.click(head);
    h.settle();
    EXPECT_TRUE(any_event(h.events, NoteClicked{5}));

    // Away and back: nothing on release, not even a click.
    h.clear_events();
    h.t.press(head);
    h.frame();
    h.t.move_pointer({head.x, head.y - 3.0f * step});
    h.frame();
    h.t.move_pointer(head);
    h.frame();
    h.t.release(head);
    h.settle();
    for (const auto& e : h.events) {
        EXPECT_EQ(e, StaffEvent{Nothing{}});
    }

    // The window loses focus during a drag: cancelled, and the drag is forgotten.
    h.clear_events();
    h.t.press(head);
    h.frame();
    h.t.move_pointer({head.x, head.y - 3.0f * step});
    h.frame();
    WindowInfo unfocused;
    unfocused.inner_size = {1200.0f, 900.0f};
    unfocused.focused = false;
    h.t.set_window(unfocused);
    h.frame();
    EXPECT_EQ(h.t.ctx().memory().get_temp_ptr<PitchDrag>(drag_slot), nullptr);
    unfocused.focused = true;
    h.t.set_window(unfocused);
    h.t.release({head.x, head.y - 3.0f * step});
    h.settle();
    for (const auto& e : h.events) {
        EXPECT_EQ(e, StaffEvent{Nothing{}});
    }
}

TEST(StaffNoteMenu, OpensOnANoteClosesOnAClickElsewhereOrARebuild) {
    ViewHarness h = harness();
    std::vector<NoteMenuTarget> drawn;
    h.menu = [&](Ui& ui, const Response& response, const NoteMenuTarget& target) {
        drawn.push_back(target);
        menu::show_context_menu(ui.ctx(), response, [](Ui& m) { label(m, "Note"); });
    };
    h.settle();
    const Vec2 head = h.head(6);
    const Id popup = h.view_id.with("popup");

    // A secondary click on note 6 stores the target, opens the menu and selects the note.
    h.clear_events();
    h.t.click(head, PointerButton::Secondary);
    h.settle();
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), (NoteMenuTarget{1, 0, 6}));
    EXPECT_TRUE(h.t.ctx().is_popup_open(popup));
    EXPECT_EQ(h.model.selected_note, 6u);
    // While open, each frame loads the target and draws the menu again.
    const std::size_t calls = drawn.size();
    h.frame();
    EXPECT_EQ(drawn.size(), calls + 1);

    // A primary click on another note closes the menu without a NoteClicked.
    h.clear_events();
    h.t.click(h.head(2));
    h.settle();
    EXPECT_FALSE(h.t.ctx().is_popup_open(popup));
    EXPECT_FALSE(any_event(h.events, NoteClicked{2}));

    // Open again, then a zoom rebuild: the menu closes (the engraving changed).
    h.t.click(head, PointerButton::Secondary);
    h.settle();
    ASSERT_TRUE(h.t.ctx().is_popup_open(popup));
    h.permille = 1250;
    h.settle();
    EXPECT_FALSE(h.t.ctx().is_popup_open(popup));

    // A secondary click beside every note closes nothing open and picks nothing.
    drawn.clear();
    const auto* bar0 = &h.engraving->systems.front().bars.front();
    h.t.click(h.origin() + Vec2{bar0->left + 2.0f, bar0->bottom - 2.0f}, PointerButton::Secondary);
    h.settle();
    EXPECT_TRUE(drawn.empty());

    // No callback (the read-only view): no menu, no selection.
    h.menu.reset();
    h.model.selected_note.reset();
    h.t.click(h.head(3), PointerButton::Secondary);
    h.settle();
    EXPECT_FALSE(h.t.ctx().is_popup_open(popup));
    EXPECT_EQ(h.model.selected_note, std::nullopt);
}

} // namespace staff_interaction_test

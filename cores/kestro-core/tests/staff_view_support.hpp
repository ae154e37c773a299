/*
 * Builds small scores and drives one staff view frame by frame, so that a test can set the
 * harness's fields, run frames and then read what the view reported and where it drew. Each frame
 * applies the pinch zoom, shows the view inside a scroll area and records its event, engraving and
 * scroll state. The position helpers work from that recorded state, so they need an earlier frame
 * that stored an engraving.
 */
#pragma once

// A staff view in a two-way scroll area under `TestUi`, with a generated part.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kestro_core/components/staff/engraving_cache.hpp"
#include "kestro_core/components/staff/staff_view.hpp"
#include "kestro_core/components/staff/zoom.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"
#include "notation_core/testing/staff_fixtures.hpp"

namespace staff_view_support {

using namespace kestro_core;
using namespace kestro_core::toolkit;

// `count` bars of four quarter notes (ids 1.. in order) stepping up from C4, or of one
// whole note each when `wholes`.
inline score_core::model::Score quarters_score(std::size_t count, bool wholes = false) {
    using namespace staff_fixtures;
    std::vector<Measure> measures;
    // Ids run on across bars: with quarters, bar index 1 holds ids 5 to 8; with `wholes`, a note's
    // id is its bar index plus one.
    uint64_t id = 1;
    for (std::size_t b = 0; b < count; ++b) {
        Measure m = bar();
        if (wholes) {
            m.events.push_back(note(id++, 0, 4, {C, 0, 5}));
        } else {
            for (uint32_t q = 0; q < 4; ++q) {
                m.events.push_back(note(id++, q, 1, {static_cast<uint8_t>((C + q) % 7), 0, 5}));
            }
        }
        measures.push_back(std::move(m));
    }
    score_core::model::Score score;
    score.parts.push_back(part_of(std::move(measures)));
    return score;
}

inline bool any_event(const std::vector<staff::StaffEvent>& events, const staff::StaffEvent& e) {
    return std::find(events.begin(), events.end(), e) != events.end();
}

inline TestUiOptions screen_options() {
    TestUiOptions o;
    o.screen_size = {1200.0f, 900.0f};
    return o;
}

struct ViewHarness {
    explicit ViewHarness(score_core::model::Score s, Vec2 view = {600.0f, 300.0f})
        : score(std::move(s)), view_size(view) {
        // 1920 ticks a bar is four quarters at the 480 ticks per quarter set below; the two must
        // change together.
        bars = staff_fixtures::spans_of(score.parts.at(0), 1920);
        // The model points at this object's own `score` and `follow`, so a copied or moved harness
        // would still refer to the old one.
        model.bars.score = &score;
        model.bars.written_bars = bars;
        model.bars.ticks_per_quarter = 480;
        model.follow = &follow;
    }

    TestUi t{screen_options()};
    score_core::model::Score score;
    std::vector<score_core::timeline::BarSpan> bars;
    std::vector<score_core::timeline::BarSpan> played;
    staff::FollowRecord follow;
    staff::NotationModel model;
    Vec2 view_size;
    Vec2 corner{20.0f, 30.0f};
    bool editable = true;
    std::optional<staff::NoteMenuCallback> menu;
    bool visible = true;
    // The caller's zoom: pinch and Ctrl + wheel over the view change it.
    uint16_t permille = 1000;

    // Per frame.
    staff::StaffEvent event = staff::Nothing{};
    std::vector<staff::StaffEvent> events; // of every frame since `clear_events`
    std::shared_ptr<const notation_core::StaffEngraving> engraving;
    Vec2 top_left; // the allocated rectangle's corner
    Rect inner;    // the scroll area's visible rectangle
    Id view_id;    // the view's response
    ScrollState scroll;

    void use_played(std::vector<score_core::timeline::BarSpan> list) {
        // Stored first, since the span refers to the elements of `played`; changing `played`
        // without renewing the span can leave it dangling.
        played = std::move(list);
        model.bars.played_bars = std::span<const score_core::timeline::BarSpan>(played);
    }

    void show(Ui& root) {
        UiBuilder b;
        b.with_max_rect(Rect::from_min_size(corner, view_size));
        if (!visible) {
            b.with_invisible();
        }
        Ui area = root.new_child(b);
        // Applied before the factor is computed, so a pinch or Ctrl + wheel step already sizes
        // this frame's engraving.
        staff::zoom::apply_pinch_zoom(area, area.max_rect(), permille);
        model.zoom = staff::zoom::zoom_factor(permille);
        ScrollArea scroll_area;
        scroll_area.id_salt = "notation";
        scroll_area.vertical = true;
        scroll_area.horizontal = true;
        scroll_area.auto_shrink = false;
        const ScrollAreaOutput out = scroll_area.show(area, [&](Ui& content) {
            // Read before the view allocates its space, which moves the cursor on.
            top_left = content.cursor();
            view_id = content.make_id("staff-view");
            const staff::NoteMenuCallback* callback = menu ? &*menu : nullptr;
            event = staff::StaffView::show(content, model, content.clip_rect(), editable, callback);
            engraving = t.ctx()
                            .memory()
                            .get_temp<std::shared_ptr<const notation_core::StaffEngraving>>(
                                staff::engraving_slot(content.id()))
                            .value_or(nullptr);
        });
        inner = out.inner_rect;
        scroll = out.state;
        events.push_back(event);
    }

    void frame() {
        t.run([&](Ui& ui) { show(ui); });
    }
    // Frames until none is due (held-back input, repaints for now).
    void settle(uint32_t max_frames = 10) {
        // Runs even when no repaint is due, so a field the test has just changed takes effect.
        frame();
        t.run_while_due([&](Ui& ui) { show(ui); }, max_frames);
    }
    void clear_events() { events.clear(); }

    Vec2 origin() const {
        // A short engraving sits lower in the allocated rectangle: with 300 allocated and 100 of
        // content, the content starts 24 below `top_left`.
        const float allocated =
            std::max(engraving->content_height, staff::view_layout_height(inner.height()));
        return staff::content_origin(
            Rect::from_min_size(top_left, {engraving->content_width, allocated}),
            engraving->content_height);
    }
    // A note's head centre on screen.
    Vec2 head(uint64_t note_id) const {
        for (const auto& n : engraving->engraving.notes) {
            if (n.note == note_id) {
                return Vec2{n.head_x, n.y} + origin();
            }
        }
        // An unknown id gives (0, 0), which lies outside a view at the default corner.
        return {};
    }
    // The result points into the current `engraving`; fetch it again after a frame, which may
    // replace that.
    const notation_core::placement::EngravedNote* engraved(uint64_t note_id) const {
        for (const auto& n : engraving->engraving.notes) {
            if (n.note == note_id) {
                return &n;
            }
        }
        return nullptr;
    }
};

} // namespace staff_view_support

/*
 * Keeps the right part of the score in view when the layout changes or the playhead moves. After a
 * relayout, apply_zoom_anchor finds the bar under the pointer in the old layout and scrolls so
 * that the same spot in the new layout returns to its place on screen. follow_playhead scrolls to
 * the playhead's system or bar, but only records its state during a relayout. Both use
 * system_of_bar and then bar_in_system to find a bar, and both keep state between calls in the
 * toolkit's temporary memory.
 */
#include "kestro_core/components/staff/viewport.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "kestro_core/components/staff/engraving_cache.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::staff::viewport {

using notation_core::placement::EngravedBar;
using notation_core::placement::EngravedSystem;
using toolkit::Rect;
using toolkit::Vec2;

namespace {

constexpr const char* ANCHOR_SALT = "staff-zoom-anchor";
constexpr const char* FOLLOW_SALT = "staff-follow-cursor";

float length(Vec2 v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}

// A bar without width or height yields 0, its left or top edge, instead of a division by zero.
float fraction_of(float offset, float extent) {
    return extent > 0.0f ? offset / extent : 0.0f;
}

// A new anchor on the previous layout for the point `h`; none when it has no bars.
std::optional<ZoomAnchor> take_anchor(const PreviousLayout& previous, Vec2 h) {
    if (previous.systems.empty()) {
        return std::nullopt;
    }
    const Vec2 q = h - previous.origin;
    // Picks the first system whose bottom reaches the point, so a point in the gap between two
    // systems belongs to the lower one, and a point below everything to the last. Bars are chosen
    // the same way by their right edge.
    const auto sys = std::find_if(previous.systems.begin(), previous.systems.end(),
                                  [&](const EngravedSystem& s) { return s.bottom >= q.y; });
    const EngravedSystem& system = sys != previous.systems.end() ? *sys : previous.systems.back();
    if (system.bars.empty()) {
        return std::nullopt;
    }
    const auto b = std::find_if(system.bars.begin(), system.bars.end(),
                                [&](const EngravedBar& bar) { return bar.right >= q.x; });
    const EngravedBar& bar = b != system.bars.end() ? *b : system.bars.back();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    const Vec2 clamped{std::clamp(q.x, bar.left, std::max(bar.left, bar.right)),
                       std::clamp(q.y, bar.top, std::max(bar.top, bar.bottom))};
    // The fraction survives a change of scale: x = 150 in a bar from 100 to 300 is stored as 0.25.
    // The screen position is that of the clamped point, not the pointer, so a pointer outside the
    // bar causes no jump.
    return ZoomAnchor{h,
                      bar.bar,
                      {fraction_of(clamped.x - bar.left, bar.right - bar.left),
                       fraction_of(clamped.y - bar.top, bar.bottom - bar.top)},
                      previous.origin + clamped};
}

} // namespace

// Binary search for the first system whose last bar is not before the wanted one, so systems must
// be in bar order. With systems ending at bars 3, 7 and 11, bar 5 gives index 1. The result may
// still start after the bar, which bar_in_system checks. The index is written only on success.
const EngravedSystem* system_of_bar(std::span<const EngravedSystem> systems, uint64_t bar,
                                    std::size_t* index) {
    const auto it =
        std::partition_point(systems.begin(), systems.end(), [&](const EngravedSystem& s) {
            return !s.bars.empty() && s.bars.back().bar < bar;
        });
    if (it == systems.end() || it->bars.empty()) {
        return nullptr;
    }
    if (index != nullptr) {
        *index = static_cast<std::size_t>(it - systems.begin());
    }
    return &*it;
}

// Looks the bar up by its offset from the first one, which relies on consecutive numbering; a
// mismatch at that offset returns null. Testing the lower bound first keeps the unsigned
// subtraction from wrapping.
const EngravedBar* bar_in_system(const EngravedSystem& system, uint64_t bar) {
    if (system.bars.empty() || bar < system.bars.front().bar) {
        return nullptr;
    }
    const uint64_t position = bar - system.bars.front().bar;
    if (position >= system.bars.size() || system.bars[position].bar != bar) {
        return nullptr;
    }
    return &system.bars[position];
}

void apply_zoom_anchor(toolkit::Ui& ui, std::optional<PreviousLayout> previous,
                       std::span<const EngravedSystem> systems, Vec2 origin) {
    toolkit::KitMemory& memory = ui.ctx().memory();
    const toolkit::Id slot = ui.make_id(ANCHOR_SALT);
    if (!previous) {
        memory.remove_temp<ZoomAnchor>(slot);
        return;
    }
    const Rect clip = ui.clip_rect();
    const std::optional<Vec2> pointer = ui.ctx().pointer().pos;
    // With the pointer absent or outside the clip, the centre of the visible area is the point
    // held still.
    const Vec2 h = pointer && clip.contains(*pointer) ? *pointer : clip.center();

    std::optional<ZoomAnchor> anchor;
    // While the pointer stays within one unit of where the anchor was taken, the same anchor
    // serves successive relayouts, so small placement errors do not add up. A larger move takes a
    // new one.
    if (const auto* stored = memory.get_temp_ptr<ZoomAnchor>(slot);
        stored != nullptr && length(stored->pointer - h) < 1.0f) {
        anchor = *stored;
    } else {
        anchor = take_anchor(*previous, h);
        if (!anchor) {
            return;
        }
        memory.insert_temp(slot, *anchor);
    }

    const EngravedSystem* system = system_of_bar(systems, anchor->bar);
    const EngravedBar* bar = system != nullptr ? bar_in_system(*system, anchor->bar) : nullptr;
    if (bar == nullptr) {
        return;
    }
    const Vec2 p{bar->left + (bar->right - bar->left) * anchor->fraction.x,
                 bar->top + (bar->bottom - bar->top) * anchor->fraction.y};
    // Wanted position minus current one: a spot that belongs at x = 400 but now lies at 460 gives
    // -60.
    const Vec2 delta = anchor->screen - (origin + p);
    if (delta.x != 0.0f || delta.y != 0.0f) {
        ui.scroll_with_delta(delta);
    }
}

void follow_playhead(toolkit::Ui& ui, FollowRecord& follow, uint64_t bar, float progress,
                     const notation_core::StaffEngraving& engraving, Vec2 origin, bool relayout) {
    std::size_t g = 0;
    const EngravedSystem* system = system_of_bar(engraving.systems, bar, &g);
    if (system == nullptr) {
        return;
    }
    const Rect view = ui.clip_rect();
    // Rounding hides tiny width changes: 799.6 and 800.3 both count as 800, so they do not trigger
    // a new vertical check.
    const float width = std::round(view.width());
    const bool unchanged = follow.system == g && follow.width &&
                           std::bit_cast<uint32_t>(*follow.width) == std::bit_cast<uint32_t>(width);
    // System, width and cursor are recorded before the exits below, so after a relayout the next
    // call compares against the new layout and does not take it for a change.
    follow.system = g;
    follow.width = width;

    toolkit::KitMemory& memory = ui.ctx().memory();
    const toolkit::Id slot = ui.make_id(FOLLOW_SALT);
    const std::optional<FollowCursor> last = memory.get_temp<FollowCursor>(slot);
    memory.insert_temp(slot, FollowCursor{bar, progress});
    if (relayout) {
        return;
    }
    const bool steady = unchanged && last.has_value();
    // A playhead that has not moved causes no scrolling, which leaves the user free to scroll away
    // while it stands still.
    if (steady && last->bar == bar && last->progress == progress) {
        return;
    }

    Rect target = view;
    bool vertical = false;
    // Vertical scrolling is considered only when the system or width changed, and only if the
    // system is not fully visible.
    if (!unchanged) {
        const float y0 = origin.y + system->top;
        const float y1 = origin.y + system->bottom;
        if (y0 < view.min.y || y1 > view.max.y) {
            target.min.y = y0;
            target.max.y = y1;
            vertical = true;
        }
    }
    if (view.width() < engraving.content_width) {
        const EngravedBar* b = bar_in_system(*system, bar);
        if (b == nullptr) {
            return;
        }
        const float x0 = origin.x + b->left;
        const float x1 = origin.x + b->right;
        std::optional<std::pair<float, float>> horizontal;
        // A bar that fits the view is brought in whole, once, on entering it or after a change. A
        // wider bar, say 1200 in a view of 800, is tracked by the playhead's x with one staff
        // space of margin on either side.
        if (view.width() >= x1 - x0) {
            if (!(steady && last->bar == bar)) {
                horizontal = std::pair{x0, x1};
            }
        } else if (bar < engraving.engraving.bar_time_maps.size()) {
            const float x = origin.x + engraving.engraving.bar_time_maps[bar].x_at(
                                           std::clamp(progress, 0.0f, 1.0f));
            horizontal = std::pair{x - engraving.space, x + engraving.space};
        }
        // Nothing moves sideways while the range is visible. Otherwise a single scroll covers both
        // axes, as target already holds any vertical range set above.
        if (horizontal && (horizontal->first < view.min.x || horizontal->second > view.max.x)) {
            target.min.x = horizontal->first;
            target.max.x = horizontal->second;
            ui.scroll_to_rect(target, toolkit::Align::Center);
            return;
        }
    }
    if (vertical) {
        // The toolkit has no scroll animation: the move is at once.
        ui.scroll_to_rect(target, toolkit::Align::Center);
    }
}

} // namespace kestro_core::staff::viewport

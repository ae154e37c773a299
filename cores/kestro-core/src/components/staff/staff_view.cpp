/*
 * Draws one part of a score as notation and turns pointer input on it into one StaffEvent per
 * call. StaffView::show looks up an engraving for the view size, zoom and part, reserves space for
 * it, lets the viewport functions adjust scrolling, paints, and only then picks the event to
 * return. The context menu comes first, then the pitch drag, then clicks, and an earlier one
 * suppresses the later ones. Engraved positions are relative to the content origin, so that origin
 * is subtracted from screen points before hit tests. The caller's model is changed on the way:
 * selected_note and the follow record.
 */
#include "kestro_core/components/staff/staff_view.hpp"

#include <algorithm>
#include <cmath>

#include "kestro_core/components/staff/engraving_cache.hpp"
#include "kestro_core/components/staff/layout.hpp"
#include "kestro_core/components/staff/paint/staff_painter.hpp"
#include "kestro_core/components/staff/viewport.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "score_core/model/score.hpp"
#include "score_core/timeline/timeline.hpp"

namespace kestro_core::staff {

using toolkit::Rect;
using toolkit::Vec2;

namespace {

constexpr const char* VIEW_SALT = "staff-view";

// The bar a written bar index means for a click, as an event.
template <class Event>
StaffEvent bar_event(const BarView& bars, std::optional<uint64_t> written,
                     std::optional<uint64_t> current_pass) {
    if (!written) {
        return Nothing{};
    }
    const std::optional<uint64_t> bar = bar_start_near_playhead(bars, *written, current_pass);
    if (!bar) {
        return Nothing{};
    }
    return Event{*bar};
}

// The drag points are drawn as they are, with no content origin added, unlike the staff shapes
// painted in show.
void paint_drag_preview(toolkit::Ui& ui, const DragMoving& drag, float space,
                        const theme::Theme& theme) {
    toolkit::Painter painter = ui.painter();
    painter.line_segment(drag.from, drag.to, {1.0f, theme.accent_strong});
    painter.circle_filled(drag.to, 0.47f * space, theme.accent_strong);
}

} // namespace

// NaN needs its own test because std::max returns its first argument when the comparison is false,
// so a NaN height would pass straight through.
float view_layout_height(float height) {
    return std::isnan(height) ? notation_core::MIN_CONTENT_HEIGHT
                              : std::max(height, notation_core::MIN_CONTENT_HEIGHT);
}

// Centres content vertically, but never moves it down by more than MAX_CONTENT_DROP. Spare height
// of 40 gives a drop of 20 if the cap allows it; content taller than the rectangle gives a
// negative half, clamped to 0, so its top stays reachable.
Vec2 content_origin(Rect allocated, float content_height) {
    const float drop =
        std::clamp((allocated.height() - content_height) / 2.0f, 0.0f, MAX_CONTENT_DROP);
    return {allocated.min.x, allocated.min.y + drop};
}

std::optional<PlayheadBar> playhead_bar(const NotationModel& model) {
    if (!model.current_pass) {
        return std::nullopt;
    }
    const uint64_t pass = *model.current_pass;
    // The pass indexes the played order when there is one, otherwise the written bars. A pass
    // beyond the end of the chosen list gives no playhead.
    const auto& list = model.bars.played_bars ? *model.bars.played_bars : model.bars.written_bars;
    if (pass >= list.size()) {
        return std::nullopt;
    }
    const score_core::timeline::BarSpan& record = list[pass];
    // In the played order the entry names its written bar through measure_index; without it, pass
    // and written index are the same number.
    const uint64_t bar = model.bars.played_bars ? record.measure_index : pass;
    const uint64_t start = record.start_tick;
    const uint64_t end = record.end_tick;
    // An empty or reversed span becomes one tick long, which keeps the division below defined and
    // avoids unsigned wraparound.
    uint64_t length = end > start ? end - start : 0;
    if (length == 0) {
        length = 1;
    }
    // Progress stays within 0 to 1: a position before the bar counts as 0 and one past its end as
    // the full length. For a bar from 960 to 1920 and position 1200, it is 240 / 960 = 0.25.
    const uint64_t elapsed = std::min(model.position > start ? model.position - start : 0, length);
    return PlayheadBar{bar, static_cast<float>(elapsed) / static_cast<float>(length)};
}

StaffEvent StaffView::show(toolkit::Ui& ui, NotationModel& model, Rect view, bool editable,
                           const NoteMenuCallback* note_menu) {
    toolkit::Context& ctx = ui.ctx();
    const float width = view.width();
    const float height = view_layout_height(view.height());

    // Stays null without a score or with a part index out of range; the engraving request and the
    // painter both receive that null.
    const score_core::model::Part* part = nullptr;
    if (model.bars.score != nullptr && model.part < model.bars.score->parts.size()) {
        part = &model.bars.score->parts[model.part];
    }
    notation_core::EngravingRequest request;
    request.bars = model.bars.written_bars;
    request.ticks_per_quarter = model.bars.ticks_per_quarter;
    request.part = part;
    request.view_width = width;
    request.view_height = height;
    request.layout = model.use_zoom;
    request.zoom = model.zoom;
    const EngravingLookup lookup = engraving(ui, request);
    const notation_core::StaffEngraving& current = *lookup.current;

    // Content shorter than the view still claims the full view height, so clicks below the staff
    // land in this widget and content_origin has spare height to share out.
    const Vec2 size{current.content_width, std::max(current.content_height, height)};
    const Rect rect = ui.allocate_space(size);
    toolkit::Sense sense = toolkit::Sense::click_focusable();
    if (editable) {
        sense = sense | toolkit::Sense::drag();
    }
    const toolkit::Response response = ui.interact(rect, ui.make_id(VIEW_SALT), sense);
    // Space and interaction are registered before this exit, so a staff scrolled out of sight
    // keeps its size in the layout. Anchoring, following and painting are skipped.
    if (!ui.is_visible() || ui.is_sizing_pass() || !ui.clip_rect().intersects(rect)) {
        return Nothing{};
    }

    const Vec2 origin = content_origin(rect, current.content_height);
    // The old layout gets an origin from its own height, since a different content height can mean
    // a different vertical drop.
    std::optional<viewport::PreviousLayout> previous;
    if (lookup.previous) {
        const Rect previous_rect =
            Rect::from_min_size(rect.min, {lookup.previous->content_width,
                                           std::max(lookup.previous->content_height, height)});
        previous = viewport::PreviousLayout{
            lookup.previous->systems,
            content_origin(previous_rect, lookup.previous->content_height)};
    }
    // Called even when there is no previous layout, because that call is what discards a stored
    // anchor.
    viewport::apply_zoom_anchor(ui, previous, current.systems, origin);

    const std::optional<PlayheadBar> playhead = playhead_bar(model);
    const std::optional<NoteMenuTarget> target =
        note_context_menu(ui, response, lookup.current, origin, model.bars, model.current_pass,
                          model.part, note_menu);
    // The selection is set before painting, so the staff painted below already has the new value.
    if (target) {
        model.selected_note = target->note;
    }
    const PitchDragOutcome drag =
        pitch_drag(ui, response, !target && editable, current.space / 2.0f, current, origin);
    // Following waits while a menu target or a drag is active, so the staff does not scroll under
    // the pointer. The last argument stops it from scrolling in the same pass as the zoom anchor.
    if (!target && std::holds_alternative<DragIdle>(drag) && playhead && model.follow != nullptr) {
        viewport::follow_playhead(ui, *model.follow, playhead->bar, playhead->progress, current,
                                  origin, lookup.previous != nullptr);
    }

    const theme::Theme theme = theme::current(ui);
    {
        toolkit::Painter painter = ui.painter_at(rect);
        // The staff is painted in content coordinates, so the clip is moved there too. Shapes
        // added since the mark are then shifted to the screen together.
        painter.set_clip_rect(painter.clip_rect().translate(Vec2{} - origin));
        const std::size_t mark = painter.shape_count();
        paint::paint_staff(painter, model, part, current, playhead, theme);
        painter.translate_since(mark, origin);
    }

    if (target) {
        return Nothing{};
    }
    // Cancelled drags return here so that they cannot go on to be read as clicks.
    if (std::holds_alternative<DragCancelled>(drag)) {
        return Nothing{};
    }
    if (const auto* committed = std::get_if<DragCommitted>(&drag)) {
        return PitchDragged{committed->steps, committed->note};
    }
    if (const auto* moving = std::get_if<DragMoving>(&drag)) {
        paint_drag_preview(ui, *moving, current.space, theme);
        ctx.set_cursor(toolkit::CursorIcon::ResizeVertical);
        return Nothing{};
    }

    if (response.hovered && response.hover_pos &&
        hit_note(current.engraving.notes, *response.hover_pos - origin, current.space) != nullptr) {
        ctx.set_cursor(editable ? toolkit::CursorIcon::ResizeVertical
                                : toolkit::CursorIcon::PointingHand);
    }

    if (!response.interact_pointer_pos || !response.clicked()) {
        return Nothing{};
    }
    const Vec2 point = *response.interact_pointer_pos - origin;
    const notation_core::placement::EngravedNote* note =
        hit_note(current.engraving.notes, point, current.space);
    // Tested before the single click, so a double click on a note reports a bar and not
    // NoteClicked.
    if (response.double_clicked()) {
        return bar_event<BarDoubleClicked>(model.bars, bar_at(note, current.systems, point),
                                           model.current_pass);
    }
    if (note != nullptr) {
        return NoteClicked{note->note};
    }
    return bar_event<BarClicked>(model.bars, layout::hit_bar_area(current.systems, point),
                                 model.current_pass);
}

} // namespace kestro_core::staff

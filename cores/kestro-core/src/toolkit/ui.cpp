/*
 * Hands out screen space to widgets and implements scroll areas on top of that. A Ui keeps a
 * cursor that moves along its layout's main direction inside max_rect_, while min_rect_ grows to
 * cover what was placed. Children get their own cursor and rectangles; the scope functions merge
 * the covered area back into the parent once the child's content has run. A scroll area draws its
 * content in a shifted, clipped child and keeps its offset and measured content size in the
 * context's memory, so sizes and requests from one pass take effect in the next.
 */
#include "kestro_core/toolkit/ui.hpp"

#include <algorithm>
#include <cmath>

#include "context_impl.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::toolkit {

namespace {

constexpr const char* SCROLL_TAG = "kestro-scroll-area";

// Attached as a tag to the content Ui of a scroll area, so that code nested inside can find the id
// under which to file a request.
struct ScrollTarget {
    Id id;
};

// Waits in temporary memory under the area's id until its next show. `delta` is subtracted from
// the offset, so a positive y moves the content down, towards its start.
struct ScrollRequest {
    Vec2 delta;
    std::optional<Rect> reveal;
    std::optional<Align> align;
};

float finite_or(float v, float fallback) {
    return std::isfinite(v) ? v : fallback;
}

// A scroll bar along `axis` (0 x, 1 y) on `track`: its handle shows the visible part of the
// content and dragging it scrolls. Returns the offset after this pass's drag.
float scroll_bar(Ui& ui, Id id, Rect track, int axis, float offset, float content, float visible) {
    const auto along = [axis](Vec2 v) { return axis == 0 ? v.x : v.y; };
    const float length = along(track.size());
    // The handle's share of the track equals the visible share of the content, with a minimum of
    // 12 to stay grabbable. A track of 200 showing 200 of 800 gets a handle of 50; at offset 300
    // of a range of 600 it starts 75 along the track.
    const float handle_len = std::max(length * visible / std::max(content, 1.0f), 12.0f);
    const float range = std::max(content - visible, 1.0f);
    const float start = along(track.min) + (length - handle_len) * (offset / range);
    Rect handle = track;
    if (axis == 0) {
        handle.min.x = start;
        handle.max.x = start + handle_len;
    } else {
        handle.min.y = start;
        handle.max.y = start + handle_len;
    }
    const Response r = ui.interact(handle, id, Sense::drag());
    if (r.dragged()) {
        // Converts pointer travel to content travel: with 150 of free track and a range of 600,
        // dragging 10 scrolls 40. The result may leave the valid range, so the caller clamps it.
        offset += along(r.drag_delta()) * range / std::max(length - handle_len, 1.0f);
    }
    const Visuals& vis = ui.style().visuals;
    const WidgetVisuals& wv = r.dragged() ? vis.active : (r.hovered ? vis.hovered : vis.inactive);
    Painter painter = ui.painter();
    painter.rect_filled(track, CornerRadius::same(4), vis.extreme_bg_color);
    painter.rect_filled(handle, CornerRadius::same(4), wv.bg_fill);
    return offset;
}

} // namespace

Ui::Ui(Context& ctx, LayerId layer, Id id, Rect max_rect, Rect clip_rect)
    : ctx_(&ctx), id_(id), layer_(layer), layout_(Layout::top_down()), max_rect_(max_rect),
      clip_(clip_rect) {
    reset_cursor();
}

Ui::Ui(Context& ctx, const Ui* parent, Id id, LayerId layer, Layout layout, Rect max_rect,
       Rect clip, bool enabled, bool sizing, bool invisible)
    : ctx_(&ctx), parent_(parent), id_(id), layer_(layer), layout_(layout), max_rect_(max_rect),
      clip_(clip), enabled_(enabled), sizing_pass_(sizing), invisible_(invisible) {
    // Must follow the member initialisation, since the starting corner depends on the layout and
    // max_rect_.
    reset_cursor();
}

void Ui::reset_cursor() {
    switch (layout_.main_dir) {
    case Direction::TopDown:
    case Direction::LeftToRight:
        cursor_ = max_rect_.min;
        break;
    case Direction::RightToLeft:
        cursor_ = {max_rect_.max.x, max_rect_.min.y};
        break;
    case Direction::BottomUp:
        cursor_ = {max_rect_.min.x, max_rect_.max.y};
        break;
    }
    // An area that holds nothing covers nothing, at its starting corner.
    min_rect_ = Rect{cursor_, cursor_};
    // In a centred or end-aligned column the empty area starts on the alignment line, not at the
    // left edge. In a column from 0 to 200, a centred widget 40 wide then gives a covered area of
    // 80 to 120 instead of 0 to 120.
    if (layout_.main_dir == Direction::TopDown && layout_.cross_align != Align::Min &&
        std::isfinite(max_rect_.width())) {
        const float x = max_rect_.min.x + max_rect_.width() * Align2::factor(layout_.cross_align);
        min_rect_ = Rect{{x, cursor_.y}, {x, cursor_.y}};
    }
}

const Style& Ui::style() const {
    return style_ ? *style_ : ctx_->style();
}

// Built anew from the current clip, enabled state and opacity, so a painter obtained earlier does
// not follow later changes to the Ui. A sizing pass paints nothing visible; it is there to
// measure.
Painter Ui::painter() const {
    Painter p(*ctx_, layer_, clip_);
    if (invisible_ || sizing_pass_) {
        p.set_invisible();
    }
    if (!enabled_) {
        p.set_fade_to_color(style().visuals.fade_color);
    }
    if (opacity_ < 1.0f) {
        p.multiply_opacity(opacity_);
    }
    return p;
}

// Factors accumulate and are clamped to 0..1, so opacity can fall but not rise again; NaN counts
// as 0. Children copy the value when they are created and do not see later changes.
void Ui::multiply_opacity(float factor) {
    opacity_ *= std::clamp(std::isnan(factor) ? 0.0f : factor, 0.0f, 1.0f);
}

Painter Ui::painter_at(Rect rect) const {
    return painter().with_clip_rect(rect);
}

void Ui::set_clip_rect(Rect clip) {
    clip_ = clip;
}

// Cuts max_rect_ at the cursor along the main axis and leaves the cross axis whole. Once the
// cursor has passed the far edge the extent is negative, which available_size() turns into 0.
Rect Ui::available_rect() const {
    Rect r = max_rect_;
    switch (layout_.main_dir) {
    case Direction::TopDown:
        r.min.y = cursor_.y;
        break;
    case Direction::BottomUp:
        r.max.y = cursor_.y;
        break;
    case Direction::LeftToRight:
        r.min.x = cursor_.x;
        break;
    case Direction::RightToLeft:
        r.max.x = cursor_.x;
        break;
    }
    return r;
}

Vec2 Ui::available_size() const {
    const Rect r = available_rect();
    return {std::max(0.0f, r.width()), std::max(0.0f, r.height())};
}

// The id depends on how many were taken before it in this Ui, so a widget keeps its identity
// between frames only while the allocations ahead of it stay the same in number.
Id Ui::next_auto_id() {
    return id_.with("auto").with_number(next_auto_++);
}

// Common path of the allocating functions: cleans the size, aligns it on the cross axis, moves the
// cursor past it plus the item spacing and grows min_rect_. Negative and non-finite sizes become
// 0, so they cannot spoil the cursor.
Rect Ui::place(Vec2 size, bool justify_allowed) {
    size.x = std::max(0.0f, finite_or(size.x, 0.0f));
    size.y = std::max(0.0f, finite_or(size.y, 0.0f));
    const Rect avail = available_rect();
    const bool justify = justify_allowed && layout_.cross_justify;
    const float cross = Align2::factor(layout_.cross_align);
    Rect r;
    if (!layout_.is_horizontal()) {
        // With unbounded width, as inside a horizontally scrolling area, the widget is its own
        // frame and gets no alignment shift. Otherwise a widget 50 wide in a frame of 200 with
        // factor 0.5 moves right by 75.
        const float frame_w = std::isfinite(avail.width()) ? avail.width() : size.x;
        const float w = justify ? std::max(size.x, frame_w) : size.x;
        const float x = avail.min.x + (frame_w - w) * cross;
        if (layout_.main_dir == Direction::TopDown) {
            r = Rect::from_min_size({x, cursor_.y}, {w, size.y});
            cursor_.y = r.max.y + style().spacing.item_spacing.y;
        } else {
            r = Rect::from_min_size({x, cursor_.y - size.y}, {w, size.y});
            cursor_.y = r.min.y - style().spacing.item_spacing.y;
        }
    } else if (layout_.main_wrap) {
        r = place_wrapping(size, justify);
    } else {
        const float frame_h =
            std::isfinite(max_rect_.height()) ? std::max(max_rect_.height(), 0.0f) : size.y;
        // A widget taller than the row's frame becomes its own frame: it starts at the top edge
        // and hangs out below.
        const float row_h = std::max(frame_h, size.y);
        const float h = justify ? row_h : size.y;
        const float y = max_rect_.min.y + (row_h - h) * cross;
        if (layout_.main_dir == Direction::LeftToRight) {
            r = Rect::from_min_size({cursor_.x, y}, {size.x, h});
            cursor_.x = r.max.x + style().spacing.item_spacing.x;
        } else {
            r = Rect::from_min_size({cursor_.x - size.x, y}, {size.x, h});
            cursor_.x = r.min.x - style().spacing.item_spacing.x;
        }
    }
    min_rect_ = min_rect_.union_with(r);
    return r;
}

// Called by place() for wrapping rows. Besides the cursor it uses row_height_ and row_started_,
// which describe the line being filled.
Rect Ui::place_wrapping(Vec2 size, bool justify) {
    const Vec2 sp = style().spacing.item_spacing;
    const bool rightwards = layout_.main_dir == Direction::LeftToRight;
    const bool bounded = std::isfinite(max_rect_.width());
    const bool overflows =
        rightwards ? cursor_.x + size.x > max_rect_.max.x : cursor_.x - size.x < max_rect_.min.x;
    if (row_started_ && bounded && overflows) {
        cursor_.y += row_height_ + sp.y;
        cursor_.x = rightwards ? max_rect_.min.x : max_rect_.max.x;
        row_height_ = 0.0f;
        row_started_ = false;
    }
    const float row_h = std::max(style().spacing.interact_size.y, size.y);
    const float h = justify ? row_h : size.y;
    const float y = cursor_.y + (row_h - h) * Align2::factor(layout_.cross_align);
    Rect r;
    if (rightwards) {
        r = Rect::from_min_size({cursor_.x, y}, {size.x, h});
        cursor_.x = r.max.x + sp.x;
    } else {
        r = Rect::from_min_size({cursor_.x - size.x, y}, {size.x, h});
        cursor_.x = r.min.x - sp.x;
    }
    // A taller widget raises the height used for the next wrap, but widgets already placed on this
    // line keep their position.
    row_height_ = std::max(row_height_, row_h);
    row_started_ = true;
    return r;
}

Response Ui::allocate_exact_size(Vec2 size, Sense sense) {
    const Rect r = place(size, false);
    return interact(r, next_auto_id(), sense);
}

Response Ui::allocate_at_least(Vec2 size, Sense sense) {
    // Unlike the exact variant, this lets a justified layout stretch the widget across the cross
    // axis, so the caller should draw in the returned rectangle, not in the size it asked for.
    const Rect r = place(size, true);
    return interact(r, next_auto_id(), sense);
}

Rect Ui::allocate_space(Vec2 size) {
    const Rect r = place(size, false);
    // Uses up an id though nothing interacts here, so swapping a widget for blank space of any
    // size leaves the ids after it unchanged.
    next_auto_id();
    return r;
}

Response Ui::allocate_rect(Rect rect, Sense sense) {
    advance_cursor_after_rect(rect);
    return interact(rect, next_auto_id(), sense);
}

// The max and min keep the cursor from moving backwards when the rectangle lies behind it; the
// covered area grows in either case.
void Ui::advance_cursor_after_rect(Rect rect) {
    const Vec2 sp = style().spacing.item_spacing;
    switch (layout_.main_dir) {
    case Direction::TopDown:
        cursor_.y = std::max(cursor_.y, rect.max.y + sp.y);
        break;
    case Direction::BottomUp:
        cursor_.y = std::min(cursor_.y, rect.min.y - sp.y);
        break;
    case Direction::LeftToRight:
        cursor_.x = std::max(cursor_.x, rect.max.x + sp.x);
        break;
    case Direction::RightToLeft:
        cursor_.x = std::min(cursor_.x, rect.min.x - sp.x);
        break;
    }
    min_rect_ = min_rect_.union_with(rect);
}

Response Ui::interact(Rect rect, Id id, Sense sense) {
    return ctx_->internals().interact(*this, rect, id, sense);
}

// Moves just the cursor. min_rect_ does not grow, so space added after the last widget is not part
// of the area a parent sees as covered.
void Ui::add_space(float amount) {
    switch (layout_.main_dir) {
    case Direction::TopDown:
        cursor_.y += amount;
        break;
    case Direction::BottomUp:
        cursor_.y -= amount;
        break;
    case Direction::LeftToRight:
        cursor_.x += amount;
        break;
    case Direction::RightToLeft:
        cursor_.x -= amount;
        break;
    }
}

// Measured from the edge where the layout starts, so a right-to-left row grows to the left. The
// covered area can grow here but not shrink.
void Ui::set_min_width(float width) {
    if (layout_.main_dir == Direction::RightToLeft) {
        min_rect_.min.x = std::min(min_rect_.min.x, max_rect_.max.x - width);
    } else {
        min_rect_.max.x = std::max(min_rect_.max.x, max_rect_.min.x + width);
    }
}

void Ui::set_min_height(float height) {
    if (layout_.main_dir == Direction::BottomUp) {
        min_rect_.min.y = std::min(min_rect_.min.y, max_rect_.max.y - height);
    } else {
        min_rect_.max.y = std::max(min_rect_.max.y, max_rect_.min.y + height);
    }
}

// Creating a child does not move this Ui's cursor; the caller reports the space used, as
// scope_builder does. The child keeps a pointer to this Ui for tag lookups, so this Ui must stay
// in place while the child is in use.
Ui Ui::new_child(const UiBuilder& b) {
    // A salted id takes no automatic number, so adding or removing such a child does not shift the
    // ids of its siblings.
    const Id child_id = b.id_salt ? id_.with(*b.id_salt) : next_auto_id();
    Rect max = b.max_rect.value_or(available_rect());
    Layout layout = b.layout.value_or(layout_);
    if (!b.max_rect && layout.is_horizontal() && !layout_.is_horizontal()) {
        // A row inside a column starts one interaction height tall.
        max.max.y = max.min.y + style().spacing.interact_size.y;
    }
    // Intersecting means a child can narrow the clip but not escape its parent's. In the same way
    // the disabled, sizing and invisible states pass down and cannot be switched off by a child.
    const Rect clip = b.clip_rect ? clip_.intersect(*b.clip_rect) : clip_;
    Ui child(*ctx_, this, child_id, layer_, layout, max, clip, enabled_ && !b.disabled,
             sizing_pass_ || b.sizing_pass, invisible_ || b.invisible);
    child.tags_ = b.tags;
    child.style_ = b.style ? b.style : style_;
    child.opacity_ = opacity_;
    return child;
}

Response Ui::scope_builder(const UiBuilder& builder, const std::function<void(Ui&)>& add) {
    Ui child = new_child(builder);
    add(child);
    // Read after `add` has run, because the covered area is known only once the content has been
    // placed.
    const Rect covered = child.min_rect();
    // A child that placed nothing takes no space.
    if (covered.width() > 0.0f || covered.height() > 0.0f) {
        advance_cursor_after_rect(covered);
    }
    return interact(covered, child.id(), Sense::hover());
}

Response Ui::scope(const std::function<void(Ui&)>& add) {
    return scope_builder({}, add);
}

Response Ui::horizontal(const std::function<void(Ui&)>& add) {
    UiBuilder b;
    // Keeps the surrounding reading direction, so a row nested in a right-to-left layout also
    // fills from the right.
    b.layout = layout_.prefers_right_to_left() ? Layout::right_to_left(Align::Center)
                                               : Layout::left_to_right(Align::Center);
    return scope_builder(b, add);
}

Response Ui::vertical(const std::function<void(Ui&)>& add) {
    UiBuilder b;
    b.layout = Layout::top_down(Align::Min);
    return scope_builder(b, add);
}

Response Ui::with_layout(Layout layout, const std::function<void(Ui&)>& add) {
    UiBuilder b;
    b.layout = layout;
    return scope_builder(b, add);
}

Response Ui::add_enabled_ui(bool enabled, const std::function<void(Ui&)>& add) {
    UiBuilder b;
    // Passing true does not enable anything inside a disabled parent, since new_child combines
    // both states.
    b.disabled = !enabled;
    return scope_builder(b, add);
}

// Searches from this Ui outwards and from the newest tag to the oldest, so the innermost match
// wins. Name and type must both agree, which is what lets the caller cast the untyped pointer
// back.
const void* Ui::find_tag(std::string_view name, std::type_index type) const {
    for (const Ui* u = this; u != nullptr; u = u->parent_) {
        for (auto it = u->tags_.rbegin(); it != u->tags_.rend(); ++it) {
            if (it->name == name && it->type == type) {
                return it->value.get();
            }
        }
    }
    return nullptr;
}

void Ui::scroll_to_rect(Rect rect, std::optional<Align> align) {
    const ScrollTarget* target = tag<ScrollTarget>(SCROLL_TAG);
    if (target == nullptr) {
        return;
    }
    auto& req = ctx_->memory().get_temp_or_insert_with<ScrollRequest>(
        target->id, [] { return ScrollRequest{}; });
    // A later call in the same pass replaces the rectangle, whereas deltas from scroll_with_delta
    // add up. The area reads the request at its next show, hence the repaint.
    req.reveal = rect;
    req.align = align;
    ctx_->request_repaint();
}

void Ui::scroll_with_delta(Vec2 delta) {
    const ScrollTarget* target = tag<ScrollTarget>(SCROLL_TAG);
    if (target == nullptr) {
        return;
    }
    auto& req = ctx_->memory().get_temp_or_insert_with<ScrollRequest>(
        target->id, [] { return ScrollRequest{}; });
    req.delta += delta;
    ctx_->request_repaint();
}

// ---------------------------------------------------------------------------------------
// Scroll areas

std::optional<ScrollState> ScrollArea::load_state(Context& ctx, Id id) {
    return ctx.memory().get_temp<ScrollState>(id);
}

// Works in a fixed order: last pass's state sizes the area, pending requests and the wheel move
// the offset, the content is drawn and measured, and then the bars may move the offset again for
// the next frame.
ScrollAreaOutput ScrollArea::show(Ui& ui, const std::function<void(Ui&)>& add) const {
    Context& ctx = ui.ctx();
    const Id id = ui.make_id(id_salt);
    ScrollState state = ctx.memory().get_temp<ScrollState>(id).value_or(ScrollState{});
    if (set_offset) {
        state.offset = *set_offset;
    }
    const Style& st = ui.style();
    const float bar = st.spacing.scroll_bar_width + st.spacing.scroll_bar_inner_margin;
    const Rect avail = ui.available_rect();
    // Unbounded space counts as 0 here, and the limits below then step in: with infinite height
    // and a max_height of 300 the area is 300 high; with 500 available it is also 300.
    Vec2 outer{finite_or(avail.width(), 0.0f), finite_or(avail.height(), 0.0f)};
    if (max_height) {
        outer.y = std::min(outer.y > 0.0f ? outer.y : *max_height, *max_height);
    }
    if (max_width) {
        outer.x = std::min(outer.x > 0.0f ? outer.x : *max_width, *max_width);
    }
    // Uses the content size measured last pass. On the first pass that size is 0, so the area does
    // not shrink yet.
    if (auto_shrink && state.content_size.y > 0.0f && vertical) {
        outer.y = std::min(outer.y, state.content_size.y);
    }
    if (auto_shrink && state.content_size.x > 0.0f && horizontal) {
        outer.x = std::min(outer.x, state.content_size.x);
    }
    const Rect outer_rect = Rect::from_min_size(avail.min, outer);
    // The half-point margin keeps rounding differences from bringing up a bar for content that
    // fits.
    const bool show_v = vertical && state.content_size.y > outer.y + 0.5f;
    const bool show_h = horizontal && state.content_size.x > outer.x + 0.5f;
    Rect inner = outer_rect;
    if (show_v) {
        inner.max.x -= bar;
    }
    if (show_h) {
        inner.max.y -= bar;
    }
    state.inner_size = inner.size();

    // Requests from inside (scroll to a rectangle, by a delta), made last pass.
    if (auto* req = ctx.memory().get_temp_ptr<ScrollRequest>(id)) {
        state.offset -= req->delta;
        if (req->reveal) {
            // Converts the requested screen rectangle to content coordinates. With the inner top
            // at 100 and an offset of 50, a rectangle at 400 lies at 350 in the content; if it is
            // 20 high and the view 200, its end at 370 is below the view and the offset becomes
            // 170.
            const Rect r = req->reveal->translate(state.offset - inner.min);
            if (vertical) {
                if (req->align) {
                    state.offset.y =
                        r.min.y - (inner.height() - r.height()) * Align2::factor(*req->align);
                } else if (r.min.y < state.offset.y) {
                    state.offset.y = r.min.y;
                } else if (r.max.y > state.offset.y + inner.height()) {
                    state.offset.y = r.max.y - inner.height();
                }
            }
            if (horizontal) {
                if (req->align) {
                    state.offset.x =
                        r.min.x - (inner.width() - r.width()) * Align2::factor(*req->align);
                } else if (r.min.x < state.offset.x) {
                    state.offset.x = r.min.x;
                } else if (r.max.x > state.offset.x + inner.width()) {
                    state.offset.x = r.max.x - inner.width();
                }
            }
        }
        // Removed before the content runs, so it applies once and a request found after drawing
        // must be a new one.
        ctx.memory().remove_temp<ScrollRequest>(id);
    }

    // The wheel scrolls the area under the pointer.
    const auto& ptr = ctx.pointer();
    // The layer test keeps the area still when another layer lies on top at the pointer. Movement
    // along an axis this area does not scroll is left unconsumed.
    if (ptr.pos && inner.contains(*ptr.pos) && ctx.layer_id_at(*ptr.pos) == ui.layer_id() &&
        ui.is_enabled()) {
        const Vec2 d = ctx.scroll_delta();
        if ((vertical && d.y != 0.0f) || (horizontal && d.x != 0.0f)) {
            if (vertical) {
                state.offset.y -= d.y;
            }
            if (horizontal) {
                state.offset.x -= d.x;
            }
            ctx.consume_scroll();
        }
    }
    // Reads the current content size on each call, so it is run again after the content is
    // measured and after the bars. Content smaller than the view gives an upper bound of 0, and a
    // direction that does not scroll stays at 0.
    const auto clamp_offset = [&] {
        state.offset.x = horizontal
                             ? std::clamp(state.offset.x, 0.0f,
                                          std::max(0.0f, state.content_size.x - inner.width()))
                             : 0.0f;
        state.offset.y = vertical
                             ? std::clamp(state.offset.y, 0.0f,
                                          std::max(0.0f, state.content_size.y - inner.height()))
                             : 0.0f;
    };
    clamp_offset();
    const Vec2 drawn_offset = state.offset;

    // Scrolling is done by shifting the content's origin. The end is infinite along a scrolling
    // axis so that the content can run on and be measured at its full length, while the clip
    // limits what shows.
    Rect content_max = Rect::from_min_size(inner.min - state.offset, inner.size());
    if (vertical) {
        content_max.max.y = std::numeric_limits<float>::infinity();
    }
    if (horizontal) {
        content_max.max.x = std::numeric_limits<float>::infinity();
    }
    UiBuilder b;
    b.id_salt = id_salt + "-content";
    b.max_rect = content_max;
    b.clip_rect = inner;
    b.layout = Layout::top_down();
    b.with_tag(SCROLL_TAG, ScrollTarget{id});
    Ui content = ui.new_child(b);
    add(content);
    const Rect covered = content.min_rect();
    // Measured from the shifted origin, not from the view, so the size does not depend on the
    // offset.
    state.content_size = {covered.max.x - content_max.min.x, covered.max.y - content_max.min.y};
    clamp_offset();

    // Scroll bars: a handle on a track; dragging the handle scrolls.
    if (show_v) {
        // The track fills the strip taken off `inner` above, less the margin. The bars come after
        // the content, so they use the size just measured.
        const Rect track{{inner.max.x + st.spacing.scroll_bar_inner_margin, inner.min.y},
                         {outer_rect.max.x, inner.max.y}};
        state.offset.y = scroll_bar(ui, id.with("vbar"), track, 1, state.offset.y,
                                    state.content_size.y, inner.height());
    }
    if (show_h) {
        const Rect track{{inner.min.x, inner.max.y + st.spacing.scroll_bar_inner_margin},
                         {inner.max.x, outer_rect.max.y}};
        state.offset.x = scroll_bar(ui, id.with("hbar"), track, 0, state.offset.x,
                                    state.content_size.x, inner.width());
    }
    clamp_offset();
    // A request made while the content was drawn (scroll by a delta, reveal a rectangle) is
    // meant from the offset it was drawn at; the content it measured may since have clamped
    // the offset (a shorter content), so the next frame starts from the drawn offset.
    if (auto* req = ctx.memory().get_temp_ptr<ScrollRequest>(id)) {
        // If the content was drawn at 100 and the offset ended at 60, -40 is added to the delta;
        // the next show computes 60 - (-40) = 100 and converts the rectangle from the position at
        // which it was measured.
        req->delta += state.offset - drawn_offset;
    }
    // The parent is charged for the area's outer frame, not for the content, which may be far
    // longer.
    ui.advance_cursor_after_rect(outer_rect);
    if (state.offset != drawn_offset) {
        // The content was drawn at the old offset: show the new one in the next frame.
        ctx.request_repaint();
    }
    ctx.memory().insert_temp(id, state);
    return {id, inner, state.content_size, state};
}

} // namespace kestro_core::toolkit

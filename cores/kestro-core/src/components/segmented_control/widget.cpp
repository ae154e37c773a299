/*
 * Draws a row of segments of which one is selected, and writes the choice back to the caller's
 * index. Each pass measures natural widths, settles the control width, applies arrow, Home and End
 * keys to the focused segment, and then goes through the segments to handle clicks and paint. Keys
 * are handled before the loop so that the new selection is painted in the same pass. Each
 * segment's id is built from the shared parent id and its index, and key handling, focus and
 * animation all rely on that same pairing.
 */
#include "kestro_core/components/segmented_control/widget.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro_core/animation/transition.hpp"
#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/controls/keys.hpp"
#include "kestro_core/components/controls/widget_info.hpp"
#include "kestro_core/text/layout_plain.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/style_set.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::segmented_control {

namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;
using toolkit::Vec2;

constexpr float ICON_EXTRA = 38.0f;
constexpr float PLAIN_EXTRA = 22.0f;
constexpr float INSET = 2.0f;
constexpr float MIN_WIDTH = 4.0f;
constexpr float LARGE_ICON = 15.0f;
constexpr float SMALL_ICON = 13.5f;
constexpr float LARGE_ICON_ABOVE = 21.0f;
constexpr float ICON_GAP = 6.0f;
constexpr float LABEL_MARGIN = 8.0f;
constexpr float DISABLED_OPACITY = 0.45f;
constexpr float TRACK_MIX = 0.48f;
constexpr float THUMB_MIX = 0.65f;
constexpr float THUMB_SECONDS = 0.16f;
constexpr float RING_INSET = 0.75f;
constexpr uint8_t RING_RADIUS = 5;
constexpr float RING_WIDTH = 1.5f;
constexpr float FIT_SLACK = 0.5f;
constexpr const char* ELLIPSIS = "\u2026";

// Byte offsets where each Unicode scalar starts, and the end.
std::vector<std::size_t> scalar_bounds(std::string_view text) {
    std::vector<std::size_t> bounds;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            bounds.push_back(i);
        }
    }
    bounds.push_back(text.size());
    return bounds;
}

} // namespace

// Sizes other than 1 to 3 follow the density of the theme, landing on the values of size 2 when
// comfortable and of size 1 otherwise.
SizeMetrics size_metrics(uint8_t size, bool comfortable) {
    switch (size) {
    case 1:
        return {24.0f, 12.0f, 6, 4};
    case 2:
        return {28.0f, 12.5f, 6, 4};
    case 3:
        return {34.0f, 12.5f, 7, 5};
    default:
        return comfortable ? SizeMetrics{28.0f, 12.5f, 6, 4} : SizeMetrics{24.0f, 12.0f, 6, 4};
    }
}

std::vector<float> segment_widths(std::span<const Segment> segments, toolkit::Ui& ui,
                                  float label_size) {
    std::vector<float> widths;
    widths.reserve(segments.size());
    const toolkit::FontId font = toolkit::FontId::proportional(label_size);
    for (const Segment& s : segments) {
        const float label = text::layout_plain(ui.ctx(), s.label, font)->size().x;
        // A label 50 wide asks for 88 with an icon and 72 without, the extra being room for the
        // icon and the padding.
        widths.push_back(label + (s.icon != icons::Icon::None ? ICON_EXTRA : PLAIN_EXTRA));
    }
    return widths;
}

// Shares the inner width out in proportion to the natural widths: 60 and 90 in 300 become 120 and
// 180. Segments shrink or grow together, so they fill the track exactly.
std::vector<float> scaled_widths(std::span<const float> natural, float inner) {
    float sum = 0.0f;
    for (float w : natural) {
        sum += w;
    }
    std::vector<float> out(natural.size(), 0.0f);
    // Avoids a division by zero. The result still has one entry per segment, which the paint loop
    // depends on when it indexes by segment.
    if (sum <= 0.0f) {
        return out;
    }
    for (std::size_t i = 0; i < natural.size(); ++i) {
        out[i] = natural[i] * inner / sum;
    }
    return out;
}

// A NaN request means all the available width. Otherwise the request, or the natural width without
// one, is capped by what is available: 200 in 150 gives 150. The floor comes last and wins even if
// less is available.
float control_width(std::optional<float> requested, float natural, float available) {
    float width = 0.0f;
    if (requested && std::isnan(*requested)) {
        width = available;
    } else {
        width = std::min(requested.value_or(natural), available);
    }
    return std::max(width, MIN_WIDTH);
}

// Maps positions among the choosable segments to segment indices, in rising order. With segment 1
// of three disabled it gives 0 and 2, so arrow keys step right over it. A disabled ui yields an
// empty list.
std::vector<std::size_t> enabled_indices(std::span<const Segment> segments, const toolkit::Ui& ui) {
    std::vector<std::size_t> out;
    if (!ui.is_enabled()) {
        return out;
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].enabled) {
            out.push_back(i);
        }
    }
    return out;
}

// Both p and the returned position count within the choosable list, not within the segments; the
// caller translates them back.
KeyMove handle_keys(toolkit::Context& ctx, std::size_t p, std::size_t n) {
    // Every press is taken, so no later widget sees it; the first in this order acts.
    const bool right = menu::consume_key(ctx, toolkit::Key::ArrowRight);
    const bool left = menu::consume_key(ctx, toolkit::Key::ArrowLeft);
    const bool home = menu::consume_key(ctx, toolkit::Key::Home);
    const bool end = menu::consume_key(ctx, toolkit::Key::End);
    // Guards the remainder and the n - 1 below against an empty list.
    if (n == 0) {
        return {false, p};
    }
    if (right) {
        // Wraps at the end: position 2 of 3 goes to 3 % 3 = 0.
        return {true, (p + 1) % n};
    }
    if (left) {
        // Adding n before taking 1 away keeps the unsigned value from dropping below zero:
        // position 0 of 3 gives 2.
        return {true, (p + n - 1) % n};
    }
    if (home) {
        return {true, 0};
    }
    if (end) {
        return {true, n - 1};
    }
    return {false, p};
}

// A focus move already under way is cancelled first, so it cannot compete with the segment asked
// for here. The id must be built as in show, or the focus would land on nothing.
void focus_segment(toolkit::Context& ctx, toolkit::Id parent, std::size_t index) {
    ctx.cancel_focus_move();
    ctx.request_focus(parent.with_pair("seg", index));
}

// Returns the whole label if it fits, otherwise the longest beginning that fits with an ellipsis.
// The ellipsis alone comes back when nothing more fits, even if it is wider than the room; the
// caller's clip then cuts it.
std::shared_ptr<const toolkit::Galley> fit_label(toolkit::Context& ctx, std::string_view label,
                                                 const toolkit::FontId& font, float room) {
    auto full = text::layout_plain(ctx, label, font);
    if (full->size().x <= room + FIT_SLACK) {
        return full;
    }
    auto ellipsis = text::layout_plain(ctx, ELLIPSIS, font);
    if (room < ellipsis->size().x) {
        return ellipsis;
    }
    const std::vector<std::size_t> bounds = scalar_bounds(label);
    std::size_t low = 0;
    // Counts whole characters, as bounds holds one offset more than there are characters. The
    // search keeps its answer between low and high, taking it that a longer beginning is also
    // wider.
    std::size_t high = bounds.size() - 1;
    std::shared_ptr<const toolkit::Galley> best;
    while (low < high) {
        // Rounding up makes the loop end. With low 3 and high 4 it tries 4; rounding down would
        // try 3 again and set low to the same value for ever.
        const std::size_t k = (low + high + 1) / 2;
        std::string candidate(label.substr(0, bounds[k]));
        candidate += ELLIPSIS;
        auto galley = text::layout_plain(ctx, candidate, font);
        if (galley->size().x <= room + FIT_SLACK) {
            best = std::move(galley);
            low = k;
        } else {
            high = k - 1;
        }
    }
    // best stays null when not even one character fits beside the ellipsis.
    return best ? best : ellipsis;
}

void paint_label(toolkit::Painter& painter, Vec2 pos, std::shared_ptr<const toolkit::Galley> galley,
                 Color32 color) {
    painter.galley(pos, std::move(galley), color);
}

toolkit::Response show(const SegmentedSpec& spec, toolkit::Ui& ui, std::size_t& selected,
                       std::span<const Segment> segments) {
    const theme::Theme th = theme::current(ui);
    const SizeMetrics m = size_metrics(spec.size, th.comfortable);
    toolkit::Context& ctx = ui.ctx();
    const toolkit::Id control_id = ui.id().with_number(spec.id_salt);
    const toolkit::Id parent = control_id.with("segments");
    const std::vector<float> natural = segment_widths(segments, ui, m.label_size);
    // Starts at 4, the same as the two insets of 2. Natural widths adding up to 120 thus ask for a
    // control 124 wide, and the inner width comes back to 120 without scaling.
    float natural_sum = MIN_WIDTH;
    for (float w : natural) {
        natural_sum += w;
    }
    const float width = control_width(spec.width, natural_sum, ui.available_width());
    const Rect rect = ui.allocate_space({width, m.height});
    toolkit::Response response = ui.interact(rect, control_id, toolkit::Sense::hover());

    const std::vector<std::size_t> choosable = enabled_indices(segments, ui);
    bool key_changed = false;
    const std::optional<toolkit::Id> focused = ctx.focused();
    if (focused) {
        for (std::size_t i = 0; i < segments.size(); ++i) {
            // Keys are consumed just when one of these segments has the focus and can be chosen;
            // otherwise they are left for other widgets.
            if (parent.with_pair("seg", i) != *focused) {
                continue;
            }
            const auto at = std::find(choosable.begin(), choosable.end(), i);
            if (at != choosable.end()) {
                const KeyMove move = handle_keys(
                    ctx, static_cast<std::size_t>(at - choosable.begin()), choosable.size());
                if (move.moved) {
                    const std::size_t next = choosable[move.position];
                    // The target can equal the current selection, for example when a single
                    // segment is choosable and the step wraps onto itself. The focus is set again,
                    // but no change is reported.
                    key_changed = next != selected;
                    selected = next;
                    focus_segment(ctx, parent, next);
                }
            }
            break;
        }
    }

    toolkit::Painter base = ui.painter();
    base.rect_filled(rect, CornerRadius::same(m.track_radius),
                     th.dark ? theme::mix(th.background, th.surface, TRACK_MIX) : th.surface);

    const std::vector<float> widths = scaled_widths(natural, width - 2.0f * INSET);
    // Compares the height inside the insets: 24 leaves 20 and takes the small icon, while 28
    // leaves 24 and takes the large one.
    const float icon_size = m.height - 2.0f * INSET > LARGE_ICON_ABOVE ? LARGE_ICON : SMALL_ICON;
    const toolkit::FontId font = toolkit::FontId::proportional(m.label_size);
    const Color32 thumb = th.dark ? theme::mix(th.raised, th.hover, THUMB_MIX) : th.raised;
    const theme::Shadow shadow = th.dark ? theme::Shadow{0, 1, 4, 0, Color32::from_black_alpha(64)}
                                         : theme::Shadow{0, 1, 3, 0, Color32::from_black_alpha(13)};
    const CornerRadius seg_radius = CornerRadius::same(m.segment_radius);
    float x = rect.min.x + INSET;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& seg = segments[i];
        const Rect seg_rect =
            Rect::from_min_max({x, rect.min.y + INSET}, {x + widths[i], rect.max.y - INSET});
        x += widths[i];
        const toolkit::Id seg_id = parent.with_pair("seg", i);
        toolkit::Response r;
        if (seg.enabled) {
            r = ui.interact(seg_rect, seg_id, toolkit::Sense::click_focusable());
        } else {
            // A segment that cannot be chosen still interacts under its usual id, but through a
            // disabled child ui, so its siblings stay usable.
            toolkit::Ui scope = ui.new_child(toolkit::UiBuilder{}.with_disabled());
            r = scope.interact(seg_rect, seg_id, toolkit::Sense::click_focusable());
        }
        if (r.clicked()) {
            // With focus_on_click off, a click flagged in clicked_by[0] gives the focus up. Other
            // clicks, and those with the option on, put it on the segment so the arrow keys work
            // from there.
            if (!spec.focus_on_click && r.clicked_by[0]) {
                ctx.surrender_focus(seg_id);
            } else if (!ctx.has_focus(seg_id)) {
                ctx.request_focus(seg_id);
            }
            if (selected != i) {
                selected = i;
                r.mark_changed();
            }
            components::controls::clicked_consuming_keys(ctx, r);
        }
        // Asked after the click handling, so a focus gained or given up there shows in the ring at
        // once.
        const bool has_focus = ctx.has_focus(seg_id);
        if (has_focus) {
            // Keeps left and right arrows with the focused segment, where handle_keys reads them,
            // and stops them from moving the focus elsewhere.
            ctx.set_focus_lock_filter(seg_id, toolkit::EventFilter{.horizontal_arrows = true});
        }
        components::segmented_control::segment_widget_info(ui, r, seg.label, seg.enabled, selected,
                                                           i);

        toolkit::Painter seg_painter = base.with_clip_rect(seg_rect);
        // Dims single disabled segments. When the whole ui is disabled this is skipped, so they
        // are not dimmed on top of that state.
        if (!seg.enabled && ui.is_enabled()) {
            seg_painter.multiply_opacity(DISABLED_OPACITY);
        }
        // Each segment animates its own value, so on a change the old thumb fades out while the
        // new one fades in; nothing slides between them.
        const float t = animation::transition(
            ctx, seg_id.with("selection"), selected == i ? 1.0f : 0.0f, THUMB_SECONDS,
            animation::TransitionCurve::EaseOutCubic, th.reduced_motion, true);
        if (t > 0.0f) {
            // The shadow is clipped to the whole track, not to the segment, so it can spread over
            // the neighbours without leaving the control.
            toolkit::Painter shadow_painter = base.with_clip_rect(rect);
            shadow_painter.multiply_opacity(t);
            components::controls::paint_shadow(shadow_painter, seg_rect, seg_radius, shadow);
            toolkit::Painter thumb_painter = seg_painter;
            thumb_painter.multiply_opacity(t);
            if (th.dark) {
                components::controls::paint_vertical_gradient(thumb_painter, seg_rect, seg_radius,
                                                              thumb, thumb);
            } else {
                thumb_painter.rect_filled(seg_rect, seg_radius, thumb);
            }
        }
        // Disabled segments take the full text colour because the lower opacity already sets them
        // apart; muted text marks those that could be chosen.
        const Color32 color = seg.enabled && selected != i ? th.muted_text : th.text;
        const float icon_advance = seg.icon != icons::Icon::None ? icon_size + ICON_GAP : 0.0f;
        // A segment 100 wide with a 15 unit icon leaves 100 - 21 - 8 = 71 for the label. The floor
        // of 0 covers segments squeezed below their icon.
        const float room = std::max(seg_rect.width() - icon_advance - LABEL_MARGIN, 0.0f);
        auto label = fit_label(ctx, seg.label, font, room);
        // Icon, gap and the fitted label are centred as one block, so the label must be fitted
        // before the icon can be placed.
        const float block = icon_advance + label->size().x;
        const float left = seg_rect.center().x - block * 0.5f;
        const float mid = seg_rect.center().y;
        if (seg.icon != icons::Icon::None) {
            icons::paint_icon(
                seg.icon, seg_painter,
                Rect::from_min_size({left, mid - icon_size * 0.5f}, {icon_size, icon_size}), color);
        }
        // The position needs the label's height, so it is worked out before the label is moved
        // away on the next line.
        const Vec2 label_pos{left + icon_advance, mid - label->size().y * 0.5f};
        paint_label(seg_painter, label_pos, std::move(label), color);
        if (has_focus) {
            seg_painter.rect_stroke(seg_rect.shrink(RING_INSET), CornerRadius::same(RING_RADIUS),
                                    {RING_WIDTH, th.accent});
        }
        // Joining the segment responses lets the caller see a click or change in one segment on
        // the control's own response.
        response = response.union_with(r);
    }
    // A key change happens before the segments have responses of their own, so it was remembered
    // and is marked on the joined response here.
    if (key_changed) {
        response.mark_changed();
    }
    return response;
}

} // namespace kestro_core::segmented_control

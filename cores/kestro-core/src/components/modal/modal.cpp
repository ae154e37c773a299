/*
 * Draws a modal dialog as two foreground areas, a full-screen scrim and a centred card, and
 * reports whether the user asked to close it. The card is laid out from the top down: header,
 * divider, scrolling body, then an optional footer, with its frame painted last into a slot
 * reserved first. The body's height limit needs the footer's height before the footer is laid out,
 * so that height is kept in context memory between passes, and a discard is requested when it
 * turns out wrong. Memory also holds the armed state of a backdrop press and the stack that
 * decides which dialog gets Escape.
 */
#include "kestro_core/components/modal/modal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/controls/keyboard_scroll.hpp"
#include "kestro_core/components/controls/keys.hpp"
#include "kestro_core/components/modal/dialog_header.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::components::modal {

namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;
using toolkit::Vec2;

constexpr uint8_t CARD_RADIUS = 12;
// Serves both as the guess before a footer has been measured and as the smallest height stored for
// one, so footers up to this height need no second pass.
constexpr float DEFAULT_FOOTER = 64.0f;
// Size differences up to half a pixel are ignored, so rounding noise does not keep requesting new
// passes.
constexpr float MAX_DRIFT = 0.5f;

// Which modal card was drawn last in a frame: the topmost one.
struct ModalStack {
    // The frame in which the stack was last rolled over; a different frame number tells show that
    // it is the first dialog of a new frame.
    uint64_t frame = 0;
    uint64_t last = 0;
    // Zero means that no earlier frame with a dialog is known, in which case show treats the
    // calling dialog as topmost.
    uint64_t last_previous_frame = 0;
};

// The id does not depend on any dialog, so every modal in the context reads and writes the same
// stack.
toolkit::Id stack_id() {
    return toolkit::Id::from_value(0).with("kestro-modal-stack");
}

Color32 badge_tone_colour(const theme::Theme& th, theme::Tone tone) {
    switch (tone) {
    case theme::Tone::Success:
        return th.success;
    case theme::Tone::Warning:
        return th.warning;
    case theme::Tone::Danger:
        return th.danger;
    default:
        return th.accent_strong;
    }
}

} // namespace

// Insets the screen by a tenth per side, capped at 12 px across and 8 px down. A 1000 by 600
// screen gives 976 by 584, while a 60 px wide one loses only 6 px on each side.
Rect dialog_area_of(Rect screen) {
    const float dx = std::clamp(screen.width() * 0.1f, 0.0f, 12.0f);
    const float dy = std::clamp(screen.height() * 0.1f, 0.0f, 8.0f);
    Rect area{{screen.min.x + dx, screen.min.y + dy}, {screen.max.x - dx, screen.max.y - dy}};
    // The 32 px floor wins over the screen edge: a screen 30 px wide is inset to 24 and then
    // widened to 32, so the area reaches past the right side.
    area.max.x = std::max(area.max.x, area.min.x + 32.0f);
    area.max.y = std::max(area.max.y, area.min.y + 32.0f);
    return area;
}

Rect dialog_area(const toolkit::Context& ctx) {
    return dialog_area_of(ctx.screen_rect());
}

theme::Shadow dialog_shadow(bool dark) {
    return dark ? theme::Shadow{0, 18, 44, 0, Color32::from_black_alpha(168)}
                : theme::Shadow{0, 14, 36, 0, Color32::from_black_alpha(36)};
}

// Vertical item spacing is zero because the callers add their own paddings and sum heights by
// hand; any automatic gap would make those sums too small.
toolkit::Ui card_column(toolkit::Ui& parent, Rect max_rect, std::string salt) {
    toolkit::Ui col = parent.new_child(toolkit::UiBuilder()
                                           .with_id_salt(std::move(salt))
                                           .with_max_rect(max_rect)
                                           .with_layout(toolkit::Layout::top_down()));
    col.set_style(controls::with_item_spacing(col, std::nullopt, 0.0f));
    return col;
}

// The strip takes 1 px of layout height and the stroke runs through its middle, so a strip
// starting at y 100 is drawn at 100.5 and fills exactly that pixel row.
void card_divider(toolkit::Ui& ui, float width, Color32 colour) {
    const Rect strip = ui.allocate_exact_size({width, 1.0f}, toolkit::Sense::hover()).rect;
    ui.painter().line_segment({strip.min.x, strip.center().y}, {strip.max.x, strip.center().y},
                              {1.0f, colour});
}

// The shadow shapes go into the list before the filled card, so the card covers the part of the
// shadow beneath it. The slot must have been added before the contents were painted, or the fill
// would hide them.
void set_card_frame(toolkit::Painter& painter, toolkit::ShapeSlot slot, Rect rect, uint8_t radius,
                    const theme::Theme& th) {
    std::vector<toolkit::Shape> shapes;
    for (const toolkit::RectShape& s :
         controls::shadow_shapes(rect, CornerRadius::same(radius), dialog_shadow(th.dark))) {
        shapes.emplace_back(s);
    }
    shapes.emplace_back(toolkit::RectShape{rect, CornerRadius::same(radius), th.raised,
                                           toolkit::Stroke{1.0f, th.border},
                                           toolkit::StrokeKind::Inside});
    painter.set_all(slot, std::move(shapes));
}

void paint_backdrop(toolkit::Ui& ui, uint8_t alpha) {
    const Rect screen = ui.ctx().screen_rect();
    ui.painter().with_clip_rect(screen).rect_filled(screen, CornerRadius{},
                                                    Color32::from_black_alpha(alpha));
}

// The response is taken from the screen-sized widget inside the area. With an alpha of 0 nothing
// is painted, but the widget is still allocated and still senses clicks.
toolkit::Response show_scrim(toolkit::Context& ctx, toolkit::Id id, uint8_t alpha, uint8_t radius) {
    const Rect screen = ctx.screen_rect();
    toolkit::Area area;
    area.id = id.with("scrim");
    area.order = toolkit::Order::Foreground;
    area.fixed_pos = screen.min;
    area.sizing_pass_when_new = false;
    area.sense = toolkit::Sense::click();
    toolkit::Response response;
    area.show(ctx, [&](toolkit::Ui& ui) {
        response = ui.allocate_rect(screen, toolkit::Sense::click_focusable());
        if (alpha != 0) {
            ui.painter().with_clip_rect(screen).rect_filled(screen, CornerRadius::same(radius),
                                                            Color32::from_black_alpha(alpha));
        }
    });
    return response;
}

// Reports a backdrop click in one of two ways: the scrim widget's own click, or a press and a
// release that both fall outside the card. For the second way the press is remembered in memory
// under an id derived from the dialog's, because the release usually comes in a later frame. A
// drag that starts on the card and ends outside it does not arm that path.
bool backdrop_clicked(toolkit::Context& ctx, toolkit::Id id, const toolkit::Response& backdrop,
                      Rect card) {
    const toolkit::Id armed_id = id.with("scrim-armed");
    const toolkit::PointerInfo& p = ctx.pointer();
    const bool pressed = p.pressed[0];
    const bool released = p.released[0];
    const std::optional<Vec2> pos = p.pos;
    const Rect screen = ctx.screen_rect();
    const toolkit::LayerId backdrop_layer{toolkit::Order::Foreground, id.with("scrim")};
    const auto outside = [&](Vec2 at) { return screen.contains(at) && !card.contains(at); };
    // A press counts when the top layer is the scrim or something in the Background or Middle
    // order. Any other layer, such as the card or another foreground area, does not arm the flag.
    const auto over_backdrop = [&](Vec2 at) {
        const auto top = ctx.layer_id_at(at);
        return !top || *top == backdrop_layer || top->order == toolkit::Order::Background ||
               top->order == toolkit::Order::Middle;
    };
    auto& memory = ctx.memory();
    // Each press overwrites the flag, so one left over from an earlier press can't carry into this
    // one. Handling the press before the release also covers both arriving in the same frame.
    if (pressed) {
        memory.insert_temp<bool>(armed_id, pos && over_backdrop(*pos) && outside(*pos));
    }
    // A click without a pointer position counts as outside the card. Clearing the flag here stops
    // the same click from being reported again by a later release.
    if (backdrop.clicked_by[0]) {
        if (!pos || pos->x < card.min.x || pos->x > card.max.x || pos->y < card.min.y ||
            pos->y > card.max.y) {
            memory.insert_temp<bool>(armed_id, false);
            return true;
        }
    }
    if (released) {
        const bool armed = memory.get_temp<bool>(armed_id).value_or(false);
        memory.insert_temp<bool>(armed_id, false);
        return armed && pos && outside(*pos);
    }
    return false;
}

// Fits the requested size into the area, with floors of 180 px by 120 px that give way when the
// area itself is smaller. In an area of 976 by 584, a width of 480 with no height limit gives a
// 480 px card, a limit of 584 and a 444 px body. In an area 150 px wide, the card is 150 and the
// body 114.
CardMetrics card_metrics(Rect area, float width, std::optional<float> max_height) {
    CardMetrics m;
    const float aw = area.width();
    const float ah = area.height();
    m.width = std::max(std::min(width, aw), std::min(aw, 180.0f));
    m.height_limit = max_height ? std::min(*max_height, ah) : ah;
    m.height_limit = std::max(m.height_limit, std::min(ah, 120.0f));
    // The 36 px are the 18 px of side padding that show puts on each side of the body.
    m.body_width = std::max(m.width - 36.0f, 40.0f);
    return m;
}

// The margins must match the body padding in show: 14 above plus 14 below with a footer, 14 plus
// 18 without. A limit of 584 with a 70 px header and a 64 px footer leaves 584 - 70 - 28 - 64 - 3
// = 419. When nothing is left the result is 0, not negative.
float body_height_limit(float card_height_limit, float header_height, bool has_footer,
                        float footer_height) {
    const float margins = has_footer ? 28.0f : 32.0f;
    return std::max(0.0f, card_height_limit - header_height - margins - footer_height - 3.0f);
}

// Lays the header out in a child Ui, measures what it covered, and then allocates that height in
// the parent so that the next item starts below it. The returned height includes the padding and
// feeds body_height_limit.
float show_dialog_header(toolkit::Ui& ui, const ModalSpec& spec, const theme::Theme& th,
                         float card_width, bool& close) {
    const Rect outer = ui.available_rect();
    const float row_width = std::max(card_width - 32.0f, 40.0f);
    const Rect inner_max{{outer.min.x + 18.0f, outer.min.y + 14.0f},
                         {outer.min.x + 18.0f + row_width, outer.max.y}};
    toolkit::Ui region =
        ui.new_child(toolkit::UiBuilder()
                         .with_id_salt("dialog-header")
                         .with_max_rect(inner_max)
                         .with_layout(toolkit::Layout::left_to_right(toolkit::Align::Min)));
    const float spacing = region.style().spacing.item_spacing.x;
    const bool badge = spec.tone.has_value();
    if (badge) {
        const Rect tile = region.allocate_exact_size({32.0f, 32.0f}, toolkit::Sense::hover()).rect;
        const Color32 tone = badge_tone_colour(th, *spec.tone);
        toolkit::Painter p = region.painter();
        p.rect_filled(tile, CornerRadius::same(8),
                      theme::mix(th.surface, tone, th.dark ? 0.16f : 0.11f));
        icons::paint_icon(spec.icon, p, Rect::from_center_size(tile.center(), {17.0f, 17.0f}),
                          tone);
        region.add_space(6.0f);
    }
    // The title's width is fixed before the close button is placed, so the room for both
    // neighbours is subtracted first. The badge takes its 32 px tile, the 6 px space and two item
    // gaps. With 8 px spacing on a 480 px card that has both, the title gets 480 - 32 - 54 - 44 =
    // 350.
    const float badge_share = badge ? 2.0f * spacing + 38.0f : 0.0f;
    const float close_share = spec.close_button ? 36.0f + spacing : 0.0f;
    const float title_width = std::max(card_width - 32.0f - badge_share - close_share, 32.0f);
    DialogHeaderSpec text;
    text.title = spec.title;
    text.description = spec.subtitle;
    show_header_text(region, title_width, text, th.text, th.muted_text);
    if (spec.close_button) {
        show_close_button(region, spec.close_label, close);
    }
    const Rect covered = region.min_rect();
    // The 14 px above and 12 px below are counted even if the row is empty, so the height is at
    // least 26.
    const float height = std::max(covered.max.y, inner_max.min.y) + 12.0f - outer.min.y;
    ui.allocate_rect(Rect::from_min_size(outer.min, {card_width, height}), toolkit::Sense::hover());
    return height;
}

ModalOutcome show(toolkit::Context& ctx, const ModalSpec& spec, const Content& body,
                  const Content& footer) {
    const theme::Theme th = theme::current_for_context(ctx);
    const Rect area = dialog_area(ctx);
    const uint8_t backdrop_alpha = th.dark ? 156 : 88;
    const CardMetrics m = card_metrics(area, spec.width, spec.max_height);
    const toolkit::Id footer_id = spec.id.with("footer-height");
    // This is the height measured in an earlier pass, since the body is limited before the footer
    // is laid out. Without a footer it is 0 and reserves nothing.
    const float footer_height =
        footer ? ctx.memory().get_temp<float>(footer_id).value_or(DEFAULT_FOOTER) : 0.0f;
    const toolkit::Id card_id = spec.id.with("dialog");
    const toolkit::LayerId card_layer{toolkit::Order::Foreground, card_id};
    // Read before the card is shown, so the check near the end compares the new size with the
    // earlier one.
    const std::optional<Rect> remembered = ctx.area_rect(card_id);

    // The backdrop under the card, both above what was drawn before.
    // A popup open over the dialog keeps Escape for itself, even when it closes this pass.
    const bool popup_was_open = ctx.any_popup_open();
    const toolkit::Response backdrop = show_scrim(ctx, spec.id, backdrop_alpha, 0);
    // The order of these two calls matters: raising the scrim last would put it over the card.
    ctx.move_to_top({toolkit::Order::Foreground, spec.id.with("scrim")});
    ctx.move_to_top(card_layer);

    bool close = false;
    toolkit::Area card_area;
    card_area.id = card_id;
    card_area.order = toolkit::Order::Foreground;
    card_area.fixed_pos = ctx.screen_rect().center();
    card_area.pivot = toolkit::Align2::center_center();
    card_area.max_width = m.width;
    card_area.sizing_pass_when_new = !spec.area_flag;
    const toolkit::AreaResponse shown = card_area.show(ctx, [&](toolkit::Ui& ui) {
        toolkit::Painter painter = ui.painter();
        // Reserved before any content is drawn, because the frame must lie behind the content but
        // its height is known only afterwards.
        const toolkit::ShapeSlot frame_slot = painter.add_slot();
        const Rect start = ui.available_rect();
        // The column has no lower bound; the height limit is enforced through the scroll area
        // alone.
        toolkit::Ui card = card_column(
            ui, Rect{start.min, {start.min.x + m.width, std::numeric_limits<float>::infinity()}},
            "card");
        card.set_min_width(m.width);
        const float header_height = show_dialog_header(card, spec, th, m.width, close);
        card_divider(card, m.width, th.border);

        // Body.
        const float bottom = footer ? 14.0f : 18.0f;
        const float limit =
            body_height_limit(m.height_limit, header_height, bool(footer), footer_height);
        {
            const Rect b = card.available_rect();
            toolkit::Ui body_ui = card_column(
                card,
                Rect{{b.min.x + 18.0f, b.min.y + 14.0f}, {b.min.x + 18.0f + m.body_width, b.max.y}},
                "modal-body-region");
            toolkit::ScrollArea scroll;
            scroll.id_salt = "modal-body";
            scroll.max_height = limit;
            scroll.max_width = m.body_width;
            const toolkit::ScrollAreaOutput out = scroll.show(body_ui, [&](toolkit::Ui& inner) {
                inner.set_min_width(m.body_width);
                body(inner);
            });
            // The height of the visible viewport is used, not that of the scrolled content, so a
            // long body does not stretch the card.
            const float used = out.inner_rect.height();
            card.allocate_rect(Rect::from_min_size(b.min, {m.width, 14.0f + used + bottom}),
                               toolkit::Sense::hover());
        }

        // Footer.
        if (footer) {
            card_divider(card, m.width, th.border);
            toolkit::Painter fp = card.painter();
            const toolkit::ShapeSlot band_slot = fp.add_slot();
            const Rect f = card.available_rect();
            toolkit::Ui footer_ui = card_column(
                card,
                Rect{{f.min.x + 18.0f, f.min.y + 12.0f}, {f.min.x + m.width - 18.0f, f.max.y}},
                "modal-footer");
            footer(footer_ui);
            // Pads the footer by 12 px above and below, which makes an empty footer 24 px high.
            const float band_height =
                std::max(footer_ui.min_rect().max.y, f.min.y + 12.0f) + 12.0f - f.min.y;
            const Rect band = Rect::from_min_size(f.min, {m.width, band_height});
            card.allocate_rect(band, toolkit::Sense::hover());
            // The rounded corners repeat the value of CARD_RADIUS, so the two must change together
            // or the band will not follow the card's edge.
            fp.set(band_slot, toolkit::RectShape{band, CornerRadius{0, 0, 12, 12}, th.surface,
                                                 toolkit::Stroke{}, toolkit::StrokeKind::Inside});
            // The extra pixel is the divider above the band. A band of 80 is stored as 81, while
            // one of 52 is raised to 64. If the value differs from the one used for this pass, the
            // body limit was wrong, so the new value is stored and another pass requested.
            const float measured = std::max(band_height + 1.0f, DEFAULT_FOOTER);
            if (std::fabs(measured - footer_height) > MAX_DRIFT) {
                ctx.memory().insert_temp<float>(footer_id, measured);
                ctx.request_discard("the dialog's footer changed height");
            }
        }

        const Rect covered{start.min, {start.min.x + m.width, card.min_rect().max.y}};
        ui.allocate_rect(covered, toolkit::Sense::hover());
        set_card_frame(painter, frame_slot, covered, CARD_RADIUS, th);
    });

    controls::claim_keyboard_layer(ctx, card_layer);
    // Escape: only the topmost dialog, and never over an open popup.
    auto& memory = ctx.memory();
    // Creating the entry first ensures that the pointer dereferenced below is not null.
    if (memory.get_temp_ptr<ModalStack>(stack_id()) == nullptr) {
        memory.insert_temp(stack_id(), ModalStack{});
    }
    ModalStack& stack = *memory.get_temp_ptr<ModalStack>(stack_id());
    // Only the first dialog of a frame moves last into last_previous_frame. If A and then B are
    // drawn each frame, last ends as B, so in the next frame B counts as topmost and A does not.
    if (stack.frame != ctx.frame_number()) {
        stack.last_previous_frame = stack.last;
        stack.frame = ctx.frame_number();
    }
    stack.last = card_id.value();
    const bool topmost =
        stack.last_previous_frame == 0 || stack.last_previous_frame == card_id.value();
    // The key is consumed as the last condition, so a dialog that may not close leaves Escape for
    // others.
    if (spec.close_on_escape && topmost && !popup_was_open && !ctx.any_popup_open() &&
        kestro_core::menu::consume_key(ctx, toolkit::Key::Escape)) {
        close = true;
    }

    // The card is centred by its size, so a changed size also moves it; another pass is requested
    // to settle the position. Sizing passes are left out of the comparison.
    if (remembered && !shown.sizing_pass &&
        (std::fabs(remembered->width() - shown.rect.width()) > MAX_DRIFT ||
         std::fabs(remembered->height() - shown.rect.height()) > MAX_DRIFT)) {
        ctx.request_discard("the dialog card changed size");
    }
    if (spec.close_on_backdrop && backdrop_clicked(ctx, spec.id, backdrop, shown.rect)) {
        close = true;
    }
    return {shown.rect, close};
}

} // namespace kestro_core::components::modal

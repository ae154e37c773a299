/*
 * Lays out three related pieces: a section header, a collapsible section and a row with an icon
 * tile beside its text. The collapsible section flips the caller's open flag on a click and runs
 * the body in the same pass, with or without a card around it; a second entry point keeps that
 * flag in the window's memory. Where a background or a row depends on the size of its content, the
 * content is measured or laid out first, and a painter slot keeps the card behind what it holds.
 */
#include "kestro_core/components/section.hpp"

#include "kestro_core/animation/transition.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/controls/widget_info.hpp"
#include "kestro_core/components/modal/dialog_header.hpp"
#include "kestro_core/fonts/text_styles.hpp"
#include "kestro_core/text/case.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/style.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core {

namespace {

using toolkit::Color32;
using toolkit::FontId;
using toolkit::Rect;
using toolkit::Vec2;

constexpr float EYEBROW_SIZE = 10.5f;
constexpr float LARGE_TITLE = 22.0f;
constexpr float TITLE = 15.5f;
constexpr float SECONDARY = 12.5f;
constexpr float ICON_SLOT = 14.0f;
constexpr float ICON_BOX = 13.5f;
constexpr float ICON_GAP = 2.0f;
constexpr float DIVIDER_SPACE = 6.0f;

constexpr float ROW_TEXT_MIN = 40.0f;
// Equals the tile plus the gap, 24 + 10 = 34. Change it together with TILE or ROW_GAP, or the text
// width no longer matches the room that is left.
constexpr float ROW_ICON_TAKES = 34.0f;
constexpr float ROW_LABEL = 13.0f;
constexpr float ROW_SECONDARY = 11.0f;
constexpr float ROW_DETAIL_GAP = 2.0f;
constexpr float ROW_ICON_HEIGHT = 26.0f;
constexpr float ROW_GAP = 10.0f;
constexpr float TILE = 24.0f;
constexpr uint8_t TILE_RADIUS = 6;
constexpr float TILE_ICON = 13.5f;

// Wraps at the width left in the ui. The floor of 1 keeps the wrap width positive when no room
// remains.
void wrapped(toolkit::Ui& ui, std::string text, FontId font, Color32 colour) {
    toolkit::label_job(ui, toolkit::LayoutJob::simple(std::move(text), std::move(font), colour,
                                                      std::max(ui.available_width(), 1.0f)));
}

} // namespace

namespace section {

// Works on the ui it is given and changes its spacing and minimum width, which is why show_header
// wraps it in a scope. A prominent header swaps the accent eyebrow for a muted one and uses a
// larger title.
void show_header_body(toolkit::Ui& ui, const SectionHeader& h, const HeaderColours& c) {
    ui.set_style(
        components::controls::with_item_spacing(ui, std::nullopt, h.prominent ? 4.0f : 2.0f));
    ui.set_min_width(ui.available_width());
    if (h.eyebrow) {
        wrapped(ui, text::to_upper(*h.eyebrow), FontId::proportional(EYEBROW_SIZE),
                h.prominent ? c.muted_text : c.accent_strong);
    }
    ui.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center), [&](toolkit::Ui& row) {
        // The return leaves just this row callback: a prominent header drops its icon but still
        // gets the secondary text and the divider below.
        if (h.prominent) {
            wrapped(row, std::string(h.title), fonts::kit_font(row, LARGE_TITLE), c.text);
            return;
        }
        // The comparison relies on None coming after the real icons in the enumeration; an icon
        // added behind it would not be drawn here.
        if (h.icon < icons::Icon::None) {
            const Rect slot =
                row.allocate_exact_size({ICON_SLOT, ICON_SLOT}, toolkit::Sense::hover()).rect;
            icons::paint_icon(h.icon, row.painter(),
                              Rect::from_center_size(slot.center(), {ICON_BOX, ICON_BOX}),
                              c.accent_strong);
            row.add_space(ICON_GAP);
        }
        wrapped(row, std::string(h.title), fonts::kit_font(row, TITLE), c.text);
    });
    if (h.secondary) {
        wrapped(ui, std::string(*h.secondary), FontId::proportional(SECONDARY), c.muted_text);
    }
    if (h.divider) {
        ui.add_space(DIVIDER_SPACE);
        // Allocating a strip one unit high makes the divider take up layout space, and the line
        // then runs through its middle.
        const Rect strip =
            ui.allocate_exact_size({ui.available_width(), 1.0f}, toolkit::Sense::hover()).rect;
        const float y = strip.center().y;
        ui.painter().line_segment({strip.min.x, y}, {strip.max.x, y}, {1.0f, c.border});
    }
}

toolkit::Response show_header(toolkit::Ui& ui, const SectionHeader& header) {
    const theme::Theme th = theme::current(ui);
    return ui.scope([&](toolkit::Ui& scope) {
        show_header_body(scope, header, {th.text, th.muted_text, th.border, th.accent_strong});
    });
}

} // namespace section

namespace disclosure {

// Turns a chevron by a quarter circle around the centre. At openness 0 the tip is at (2.2, 0) and
// points right; at 1 the cosine is 0 and the sine 1, so the tip moves to (0, 2.2) and points down,
// as y grows downwards. NaN is replaced first because clamp would let it through.
std::array<Vec2, 3> chevron_points(Vec2 centre, float openness) {
    const float a = std::clamp(std::isnan(openness) ? 0.0f : openness, 0.0f, 1.0f) *
                    std::numbers::pi_v<float> / 2.0f;
    const float cs = std::cos(a);
    const float sn = std::sin(a);
    const auto turn = [&](float x, float y) {
        return Vec2{centre.x + x * cs - y * sn, centre.y + x * sn + y * cs};
    };
    return {turn(-2.0f, -4.0f), turn(2.2f, 0.0f), turn(-2.0f, 4.0f)};
}

void paint_chevron(const toolkit::Painter& painter, Vec2 centre, float openness, Color32 colour) {
    const std::array<Vec2, 3> pts = chevron_points(centre, openness);
    // The drawing goes through a copy because the caller's painter is const.
    toolkit::Painter p = painter;
    p.line({pts.begin(), pts.end()}, {1.5f, colour});
}

namespace {

constexpr float HEADER_TEXT = 13.5f;
constexpr float CHEVRON_SLOT = 16.0f;
constexpr float CARD_MARGIN = 10.0f;
constexpr float BODY_GAP = 4.0f;

// Draws the clickable header and, while open, the body under it. The result handed back through
// out is that of the header, so clicks inside the body do not show up in it.
void section_content(toolkit::Ui& ui, toolkit::Id id, std::string_view header, icons::Icon icon,
                     bool& open, const std::function<void(toolkit::Ui&)>& body,
                     toolkit::Response& out) {
    const theme::Theme th = theme::current(ui);
    const float width = std::max(ui.available_width(), 1.0f);
    const toolkit::Response row =
        ui.allocate_exact_size({width, HEADER_HEIGHT}, toolkit::Sense::click_focusable());
    // The first allocation supplies the rectangle. Clicks, hover and focus are read under the
    // caller's id, so they stay tied to the section and not to its place in the layout.
    const toolkit::Response head = ui.interact(row.rect, id, toolkit::Sense::click_focusable());
    // The flip comes before the animation and the body, so both follow the new state in the same
    // pass.
    if (head.clicked()) {
        open = !open;
    }
    if (head.hovered) {
        ui.ctx().set_cursor(toolkit::CursorIcon::PointingHand);
    }
    // This value turns the chevron alone. The body follows the open flag and appears or goes at
    // once.
    const float openness = animation::animate_bool(th, ui.ctx(), id.with("open"), open, 0.2f,
                                                   animation::TransitionCurve::EaseOutCubic);
    // Just the painting is skipped when out of view; the widget report and the body below still
    // run, so the layout height stays the same while scrolling.
    if (ui.is_visible()) {
        toolkit::Painter painter = ui.painter();
        if (head.hovered) {
            painter.rect_filled(row.rect, toolkit::CornerRadius::same(6), th.hover);
        }
        // x walks along the header: 4 + 16 + 4 puts the label at 24 without an icon, and 13.5 + 6
        // more puts it at 43.5 with one.
        float x = row.rect.min.x + 4.0f;
        paint_chevron(painter, {x + CHEVRON_SLOT / 2.0f, row.rect.center().y}, openness,
                      th.muted_text);
        x += CHEVRON_SLOT + 4.0f;
        if (icon < icons::Icon::None) {
            icons::paint_icon(icon, painter,
                              Rect::from_center_size({x + ICON_BOX / 2.0f, row.rect.center().y},
                                                     {ICON_BOX, ICON_BOX}),
                              th.accent_strong);
            x += ICON_BOX + 6.0f;
        }
        auto galley = ui.ctx().layout(toolkit::LayoutJob::simple(
            std::string(header), fonts::kit_font(ui, HEADER_TEXT), th.text));
        painter.galley({x, row.rect.center().y - galley->size().y / 2.0f}, galley, th.text);
        if (head.has_focus) {
            components::controls::paint_focus_ring(ui, head, th, false);
        }
    }
    components::button::widget_info(ui, head, header, false);
    out = head;
    if (open) {
        ui.add_space(BODY_GAP);
        ui.scope([&](toolkit::Ui& inner) { body(inner); });
    }
}

} // namespace

// Without a card the content runs in a plain scope. With one, the content is laid out first inside
// the margins, and its height then decides the frame.
toolkit::Response show(toolkit::Ui& ui, toolkit::Id id, std::string_view header, icons::Icon icon,
                       bool card, bool& open, const std::function<void(toolkit::Ui&)>& body) {
    toolkit::Response out;
    if (!card) {
        ui.scope(
            [&](toolkit::Ui& inner) { section_content(inner, id, header, icon, open, body, out); });
        return out;
    }
    const theme::Theme th = theme::current(ui);
    toolkit::Painter painter = ui.painter();
    // Reserved before the content paints, so the card background filled in at the end lies beneath
    // it.
    const toolkit::ShapeSlot slot = painter.add_slot();
    const Vec2 corner = ui.cursor();
    // At least 2 * 10 + 1 = 21, so the inner width below stays at 1 or more in a very narrow ui.
    const float width = std::max(ui.available_width(), 2.0f * CARD_MARGIN + 1.0f);
    const Rect inner_max = Rect::from_min_size(
        corner + Vec2{CARD_MARGIN, CARD_MARGIN},
        {width - 2.0f * CARD_MARGIN, std::max(ui.available_size().y - 2.0f * CARD_MARGIN, 1.0f)});
    toolkit::Ui inner = ui.new_child(toolkit::UiBuilder().with_max_rect(inner_max));
    section_content(inner, id, header, icon, open, body, out);
    // The card ends one margin below what the content really used, so it follows the body as the
    // section opens and closes.
    const Rect frame{corner, {corner.x + width, inner.min_rect().max.y + CARD_MARGIN}};
    // The parent's space is claimed now because the height was unknown until the content had run.
    ui.allocate_rect(frame, toolkit::Sense::hover());
    painter.set(slot,
                toolkit::RectShape{frame, toolkit::CornerRadius::same(8), th.raised,
                                   toolkit::Stroke{1.0f, th.border}, toolkit::StrokeKind::Inside});
    return out;
}

// Wraps show with a flag kept in the window's memory. The key is derived from the section's id, so
// two sections sharing an id would also share their state.
toolkit::Response show_kept(toolkit::Ui& ui, toolkit::Id id, std::string_view header,
                            icons::Icon icon, bool card, bool open_by_default,
                            const std::function<void(toolkit::Ui&)>& body) {
    // The open state is a widget state of the window: it outlives the run with the shell's
    // interface state. Only a state the user chose is written.
    const toolkit::Id key = id.with("kestro-disclosure-open");
    const std::optional<bool> kept = ui.ctx().memory().persisted_flag(key);
    bool open = kept.value_or(open_by_default);
    const toolkit::Response out = show(ui, id, header, icon, card, open, body);
    // Compared with the same fallback as above, so an untouched section writes nothing and goes on
    // following open_by_default. With nothing kept and a default of true, a click makes open
    // false, and false is stored.
    if (open != kept.value_or(open_by_default)) {
        ui.ctx().memory().set_persisted_flag(key, open);
    }
    return out;
}

} // namespace disclosure

namespace controls {

// Measures the texts first, since the row's rectangle must be known before anything is placed in
// it, then draws the tile and the text centred within that height.
toolkit::Response icon_label_row(toolkit::Ui& ui, const theme::Theme& th, icons::Icon icon,
                                 std::string_view label, std::optional<std::string_view> secondary,
                                 float width) {
    const bool has_icon = icon < icons::Icon::None;
    // With an icon, a width of 200 leaves 166 for the text. A width of 60 would leave 26, so the
    // floor of 40 applies and the text reaches past the requested width.
    const float text_width = std::max(width - (has_icon ? ROW_ICON_TAKES : 0.0f), ROW_TEXT_MIN);
    toolkit::Context& ctx = ui.ctx();
    toolkit::LayoutJob label_job = toolkit::LayoutJob::simple(
        std::string(label), FontId::proportional(ROW_LABEL), th.text, text_width);
    float height = ctx.layout(label_job)->size().y;
    const std::string detail = secondary ? std::string(*secondary) : std::string();
    // The detail is measured with the same font size and width limit, so a wrapped second text
    // counts with all its lines, plus the gap between the two.
    if (secondary) {
        height += ctx.layout(toolkit::LayoutJob::simple(detail, FontId::proportional(ROW_SECONDARY),
                                                        th.muted_text, text_width))
                      ->size()
                      .y +
                  ROW_DETAIL_GAP;
    }
    // An icon row is at least 26 high, which gives the 24 unit tile one unit above and below
    // beside a short label.
    height = std::max(height, has_icon ? ROW_ICON_HEIGHT : 0.0f);
    const Rect rect = Rect::from_min_size(ui.cursor(), {width, height});
    return ui.scope_builder(
        toolkit::UiBuilder().with_max_rect(rect).with_layout(
            toolkit::Layout::left_to_right(toolkit::Align::Center)),
        [&](toolkit::Ui& row) {
            row.set_style(components::controls::with_item_spacing(row, ROW_GAP, std::nullopt));
            // Holds the row at the measured height, so the centring has the same height to work
            // with as the rectangle.
            row.set_min_height(height);
            if (has_icon) {
                const Rect tile =
                    row.allocate_exact_size({TILE, TILE}, toolkit::Sense::hover()).rect;
                toolkit::Painter p = row.painter();
                p.rect_filled(tile, toolkit::CornerRadius::same(TILE_RADIUS),
                              th.dark ? theme::mix(th.raised, th.accent, 0.12f)
                                      : theme::mix(th.background, th.accent, 0.08f));
                icons::paint_icon(icon, p,
                                  Rect::from_center_size(tile.center(), {TILE_ICON, TILE_ICON}),
                                  th.accent_strong);
            }
            // The label job is moved out here, after it was measured above, so this callback can
            // run once and no later code may use the job.
            components::controls::show_row_text(row, std::move(label_job), text_width, detail,
                                                th.muted_text);
        });
}

} // namespace controls
} // namespace kestro_core

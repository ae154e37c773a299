/*
 * Shows the modal command palette for one frame and reports whether it closed and which row was
 * chosen. `show` takes the keys first, then lets the text field edit the query, matches the rows
 * against the new text, and draws the list and footer from the result. The active match lives in
 * the context's memory between frames and is passed to the list by reference, so keys and pointer
 * move the same value. Panel backgrounds go into slots reserved before the content, since their
 * height is known only afterwards.
 */
#include "kestro_core/components/command_palette/palette.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/controls/keyboard_scroll.hpp"
#include "kestro_core/components/controls/keys.hpp"
#include "kestro_core/components/controls/widget_info.hpp"
#include "kestro_core/components/modal/modal.hpp"
#include "kestro_core/components/shortcut/keys.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/text/case.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::command_palette {

namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::FontId;
using toolkit::Rect;
using toolkit::Vec2;

constexpr uint8_t PANEL_RADIUS = 12;
constexpr float LIST_MARGIN = 6.0f;
constexpr float ROW_GAP = 2.0f;
constexpr float DISABLED_OPACITY = 0.45f;

// What the rows of a frame need and report.
struct RowPass {
    // The `row` of a match indexes this span, so it must be the same span the matches were made
    // from.
    std::span<const PaletteRow> rows;
    const PaletteMatches& matches;
    const theme::Theme& theme;
    // A position in the match list, not a row index. It refers to the variable in `show`, which
    // stores it after the list has run.
    std::size_t& active;
    // Scroll the active row into view this frame.
    bool reveal = false;
    // A row index, unlike `active`, so it can be handed to the caller as it is.
    std::optional<std::size_t> chosen;
};

// One text line at `size`, cut with "…" past `room`.
std::shared_ptr<const toolkit::Galley> one_line(const toolkit::Painter& p, const std::string& text,
                                                float size, Color32 colour, float room) {
    toolkit::LayoutJob job = toolkit::LayoutJob::simple(text, FontId::proportional(size), colour);
    job.wrap = toolkit::TextWrapping::truncate_at(room);
    return p.layout_job(std::move(job));
}

// The key hint is painted before the label because its measured width decides how much room the
// label has. Rows with secondary text use fixed line offsets, and the others centre the label.
void paint_row(toolkit::Painter& p, Rect r, const PaletteRow& row, const PaletteMatch& match,
               bool active, const theme::Theme& th) {
    if (active) {
        p.rect_filled(r, CornerRadius::same(7), th.accent_soft);
        p.rect_filled(Rect{{r.min.x + 2.0f, r.min.y + 7.0f}, {r.min.x + 4.5f, r.max.y - 7.0f}},
                      CornerRadius::same(2), th.accent);
    }
    float label_left = r.min.x + 12.0f;
    if (row.icon != icons::Icon::None) {
        icons::paint_icon(row.icon, p,
                          Rect::from_center_size({r.min.x + 20.0f, r.center().y}, {16.0f, 16.0f}),
                          active ? th.accent_strong : th.muted_text);
        label_left = r.min.x + 38.0f;
    }
    float reserved = 10.0f;
    if (row.hint) {
        const float w =
            components::controls::paint_key_hint(p, th, r.max.x - 10.0f, r.center().y, *row.hint);
        reserved = w + 20.0f;
    }
    // In a row 400 wide with an icon and a hint 30 wide, 50 is reserved and the label gets 400 -
    // 50 - 38 = 312. The floor of 30 keeps the truncation width positive in very narrow rows.
    const float room = std::max(30.0f, r.max.x - reserved - label_left);
    const auto label =
        highlighted_label(p, row.label, match.positions, th.text, th.accent_strong, room);
    if (row.secondary) {
        p.galley({label_left, r.min.y + 5.5f}, label);
        p.galley({label_left, r.min.y + 24.0f},
                 one_line(p, *row.secondary, 11.0f, th.muted_text, room));
    } else {
        p.galley({label_left, r.center().y - label->size().y * 0.5f}, label);
    }
}

// Walks the matches in order and allocates space for each, painted or not. Hover and clicks are
// handled before a row is painted, so the row under the pointer already shows its new state in
// this frame.
void show_rows(toolkit::Ui& ui, RowPass& pass) {
    toolkit::Context& ctx = ui.ctx();
    ui.set_style(components::controls::with_item_spacing(ui, std::nullopt, ROW_GAP));
    // Hovering changes the active row only while the pointer moves. Otherwise scrolling the list
    // with the keys would slide a row under a resting pointer, and that row would take over.
    const bool moved = ctx.pointer().delta != Vec2{0.0f, 0.0f};
    const float width = ui.available_width();
    std::optional<std::string> last_heading;
    for (std::size_t p = 0; p < pass.matches.matches.size(); ++p) {
        const PaletteMatch& match = pass.matches.matches[p];
        const PaletteRow& row = pass.rows[match.row];
        // Headings appear only while the query is empty, because sorting by score would scatter
        // the groups. A row without a heading leaves `last_heading` alone, so the same heading is
        // not repeated after it.
        if (pass.matches.query_empty && row.heading && row.heading != last_heading) {
            if (last_heading) {
                ui.add_space(4.0f);
            }
            last_heading = row.heading;
            const Rect band =
                ui.allocate_exact_size({width, HEADING_HEIGHT}, toolkit::Sense::hover()).rect;
            if (ui.clip_rect().intersects(band)) {
                toolkit::Painter hp = ui.painter();
                const auto g =
                    hp.layout_no_wrap(text::to_upper(*row.heading), FontId::proportional(10.0f),
                                      pass.theme.muted_text);
                hp.galley({band.min.x + 10.0f, band.center().y - g->size().y * 0.5f}, g);
            }
        }
        const Vec2 size{width, row.secondary ? ROW_HEIGHT_SECONDARY : ROW_HEIGHT};
        toolkit::Response r;
        if (row.selectable) {
            r = ui.allocate_exact_size(size, toolkit::Sense::click_focusable());
        } else {
            // A disabled row goes through a disabled child, so it takes the same space as an
            // enabled one while the selection code below skips it.
            ui.add_enabled_ui(false, [&](toolkit::Ui& off) {
                r = off.allocate_exact_size(size, toolkit::Sense::click_focusable());
            });
        }
        if (row.selectable) {
            if (r.hovered && moved) {
                pass.active = p;
            }
            // A click also counts with a resting pointer, so it sets the active position itself
            // and does not rely on the hover branch.
            if (r.clicked_by[0]) {
                pass.active = p;
                pass.chosen = match.row;
            }
        }
        const bool active = p == pass.active && row.selectable;
        // Comes before the visibility test, so rows scrolled out of view are reported too.
        components::command_palette::row_widget_info(ctx, r, row.label, row.selectable, active);
        if (active && pass.reveal) {
            ui.scroll_to_rect(r.rect);
        }
        // Only the painting is skipped for rows outside the clip. Their space is already
        // allocated, which keeps the scroll height right.
        if (ui.is_visible() && ui.clip_rect().intersects(r.rect)) {
            toolkit::Painter painter = ui.painter();
            if (!row.selectable) {
                painter.multiply_opacity(DISABLED_OPACITY);
            }
            paint_row(painter, r.rect, row, match, active, pass.theme);
        }
    }
}

// The list column has no bottom limit, as its height follows from the rows. `limit` applies only
// to the scroll area inside it, and the empty band has its own fixed height.
void show_list(toolkit::Ui& ui, float width, float limit, const std::string& empty_text,
               RowPass& pass) {
    const Rect start = ui.available_rect();
    const float inner_width = width - 2.0f * LIST_MARGIN;
    toolkit::Ui list = components::modal::card_column(
        ui,
        Rect{start.min + Vec2{LIST_MARGIN, LIST_MARGIN},
             {start.min.x + LIST_MARGIN + inner_width, std::numeric_limits<float>::infinity()}},
        "cmd-list");
    list.set_min_width(inner_width);
    if (pass.matches.matches.empty()) {
        const Rect band =
            list.allocate_exact_size({inner_width, EMPTY_BAND_HEIGHT}, toolkit::Sense::hover())
                .rect;
        list.painter().text(band.center(), toolkit::Align2::center_center(), empty_text,
                            FontId::proportional(13.0f), pass.theme.muted_text);
    } else {
        toolkit::ScrollArea scroll;
        scroll.id_salt = "cmd-scroll";
        scroll.max_height = limit;
        scroll.max_width = inner_width;
        scroll.show(list, [&](toolkit::Ui& inner) {
            inner.set_min_width(inner_width);
            show_rows(inner, pass);
        });
    }
    // Claims the space in the parent from the bottom the list actually reached, plus the lower
    // margin, so that the footer follows directly below.
    ui.allocate_rect(Rect{start.min, {start.min.x + width, list.min_rect().max.y + LIST_MARGIN}},
                     toolkit::Sense::hover());
}

// `count` is the number of matches, including rows that cannot be selected. The background slot is
// taken before the keys and hints are drawn and is filled once the band's height is known.
void show_footer(toolkit::Ui& ui, float width, const CommandPaletteSpec& spec, std::size_t count,
                 const theme::Theme& th) {
    components::modal::card_divider(ui, width, th.border);
    toolkit::Painter painter = ui.painter();
    const toolkit::ShapeSlot slot = painter.add_slot();
    const Rect start = ui.available_rect();
    const float inner_width = width - 28.0f;
    toolkit::Ui band =
        ui.new_child(toolkit::UiBuilder()
                         .with_id_salt("cmd-footer")
                         .with_max_rect(Rect{start.min + Vec2{14.0f, 6.0f},
                                             {start.min.x + 14.0f + inner_width, start.max.y}})
                         .with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center)));
    band.set_style(components::controls::with_item_spacing(band, 6.0f, std::nullopt));
    const auto hint = [&](toolkit::Ui& row, const std::string& text) {
        toolkit::label_job(
            row, toolkit::LayoutJob::simple(text, FontId::proportional(11.0f), th.muted_text));
    };
    const std::string_view arrows = "\u2191\u2193";
    shortcut::show_keys(band, {arrows, {}});
    hint(band, spec.navigate_hint);
    band.add_space(8.0f);
    shortcut::show_keys(band, {std::string_view(spec.enter_key), {}});
    hint(band, spec.run_hint);
    // Laid out from the right edge in the space the hints leave, so the count stays at the right
    // whatever the hints' length.
    band.with_layout(
        toolkit::Layout::right_to_left(toolkit::Align::Center),
        [&](toolkit::Ui& right) { count_text(right, &spec.count_text, count, th.muted_text); });
    const Rect covered{start.min, {start.min.x + width, band.min_rect().max.y + 6.0f}};
    ui.allocate_rect(covered, toolkit::Sense::hover());
    painter.set(slot,
                toolkit::RectShape{covered, CornerRadius{0, 0, PANEL_RADIUS, PANEL_RADIUS},
                                   th.surface, toolkit::Stroke{}, toolkit::StrokeKind::Inside});
}

} // namespace

// The width is held to the area, with a minimum of 220 unless the area itself is narrower. For an
// area of 1000 by 800 at the origin and a width of 560, `left` is 220, `top` is 72 (0.11 * 800 =
// 88, capped) and the list limit is 320 (632, capped). At a height of 400, `top` is 44 and the
// limit 400 - 44 - 96 = 260.
PaletteGeometry palette_geometry(Rect area, float width) {
    PaletteGeometry g;
    const float aw = area.width();
    g.width = std::max(std::min(width, aw), std::min(aw, 220.0f));
    g.left = area.center().x - g.width * 0.5f;
    g.top = area.min.y + std::min(0.11f * area.height(), 72.0f);
    g.list_limit = std::clamp(area.max.y - g.top - 96.0f, 110.0f, 320.0f);
    return g;
}

// Meant to be called in each frame the palette is open, since a skipped frame makes the next call
// count as an opening. `chosen` is set only together with `closed`. A close without a choice means
// the palette was dismissed.
PaletteOutcome show(toolkit::Context& ctx, const CommandPaletteSpec& spec,
                    std::span<const PaletteRow> rows) {
    const theme::Theme th = theme::current_for_context(ctx);
    const Rect area = components::modal::dialog_area(ctx);
    const PaletteGeometry g = palette_geometry(area, spec.width);
    // Stands in when the caller gives no query string. It lives for this call only, so text typed
    // into it is not carried to the next frame.
    std::string scratch;
    std::string& query = spec.query != nullptr ? *spec.query : scratch;

    const toolkit::Response backdrop =
        components::modal::show_scrim(ctx, spec.id, th.dark ? 126 : 72, 0);
    // The panel above its backdrop before anything asks which layer is on top.
    ctx.move_to_top({toolkit::Order::Foreground, spec.id.with("scrim")});
    ctx.move_to_top({toolkit::Order::Foreground, spec.id.with("palette")});

    // Keys, before anything reads them.
    bool closing = menu::consume_key(ctx, toolkit::Key::Escape);
    const std::optional<int16_t> step = read_navigation_key(ctx);
    const bool enter = menu::consume_key(ctx, toolkit::Key::Enter);
    // The key has already moved the active row, so it must not also move the keyboard focus away
    // from the query.
    if (step) {
        ctx.cancel_focus_move();
    }

    // Opening: not shown in the previous frame (a rerun of the opening frame still counts).
    auto& memory = ctx.memory();
    const uint64_t frame = ctx.frame_number();
    const toolkit::Id opened_id = spec.id.with("opened-frame");
    bool opened = note_shown(ctx, spec.id.with("last-shown-frame"), frame);
    if (opened) {
        memory.insert_temp<uint64_t>(opened_id, frame);
    } else {
        // `note_shown` is true only for the first pass of the opening frame. A rerun finds the
        // same frame number stored here and counts as opening again, while a missing entry
        // compares unequal.
        opened = memory.get_temp<uint64_t>(opened_id) == frame;
    }

    const toolkit::Id query_id = spec.id.with("query-input");
    const toolkit::Id active_id = spec.id.with("active-match");
    PaletteOutcome outcome;
    std::size_t active = 0;

    toolkit::Area panel;
    panel.id = spec.id.with("palette");
    panel.order = toolkit::Order::Foreground;
    panel.fixed_pos = Vec2{g.left, g.top};
    panel.constrain_rect = area;
    panel.max_width = g.width;
    const toolkit::AreaResponse shown = panel.show(ctx, [&](toolkit::Ui& ui) {
        toolkit::Painter painter = ui.painter();
        // Reserved before anything else is drawn in the panel, so that the card frame set at the
        // end lies behind all of it.
        const toolkit::ShapeSlot frame_slot = painter.add_slot();
        const Rect start = ui.available_rect();
        toolkit::Ui col = components::modal::card_column(
            ui, Rect{start.min, {start.min.x + g.width, std::numeric_limits<float>::infinity()}},
            "cmd-panel");
        col.set_min_width(g.width);

        // Query row.
        const Rect row =
            col.allocate_exact_size({g.width, QUERY_ROW_HEIGHT}, toolkit::Sense::hover()).rect;
        toolkit::Painter rp = col.painter();
        icons::paint_icon(
            icons::Icon::Search, rp,
            Rect::from_center_size({row.min.x + 24.0f, row.center().y}, {17.0f, 17.0f}),
            th.accent_strong);
        const float cap = components::controls::paint_key_hint(rp, th, row.max.x - 14.0f,
                                                               row.center().y, spec.escape_key);
        // The field ends 22 short of the row's edge less the Escape hint's width: in a row from 0
        // to 560 with a hint of 30 it runs from 42 to 508. The `max` keeps it at least 30 wide.
        const Rect field{{row.min.x + 42.0f, row.min.y + 8.0f},
                         {std::max(row.min.x + 72.0f, row.max.x - cap - 22.0f), row.max.y - 8.0f}};
        toolkit::Ui field_ui = col.new_child(toolkit::UiBuilder()
                                                 .with_id_salt("cmd-query")
                                                 .with_max_rect(field)
                                                 .with_layout(toolkit::Layout::top_down()));
        toolkit::TextEditOptions options;
        options.hint = spec.placeholder;
        options.font = FontId::proportional(14.5f);
        options.text_color = th.text;
        options.hint_color = th.muted_text;
        options.desired_width = field.width();
        options.margin = {0.0f, std::max(0.0f, (field.height() - 18.0f) * 0.5f)};
        options.lock_focus = toolkit::EventFilter{false, true, false, false};
        // The edit works on `query` in place, so a copy is the only way to tell whether the text
        // changed in this frame.
        const std::string before = query;
        toolkit::text_edit(field_ui, query_id, query, options);
        if (opened) {
            // Focus is requested only while opening, so it is not pulled back to the query in
            // later frames.
            ctx.request_focus(query_id);
        }
        const bool query_changed = query != before;
        components::modal::card_divider(col, g.width, th.border);

        // Matching and the active row.
        const PaletteMatches matches = match_rows(rows, query, spec.prefix_match);
        ActiveMatchStart begin;
        begin.opened = opened;
        begin.query_changed = query_changed;
        begin.query_empty = matches.query_empty;
        begin.selected_row = spec.selected;
        begin.stored = memory.get_temp<std::size_t>(active_id);
        // The stored position may belong to a longer match list from the last frame.
        // `step_active_match` brings it back to a selectable match before the key's step is
        // applied.
        active =
            step_active_match(active_match_start(begin, matches.matches), matches.selectable, step);
        // Escape in the same frame wins over Enter. `active` is 0 when nothing is selectable, so
        // both the bounds and the row are checked, and Enter then leaves the palette open.
        if (enter && !closing && active < matches.matches.size() &&
            rows[matches.matches[active].row].selectable) {
            outcome.chosen = matches.matches[active].row;
            closing = true;
        }

        // The active row is scrolled into view after an edit, an opening or a key step, but not
        // when the pointer moved it, so the list does not shift under the pointer.
        RowPass pass{rows,        matches, th, active, query_changed || opened || step.has_value(),
                     std::nullopt};
        show_list(col, g.width, g.list_limit, spec.empty_text, pass);
        // A choice made with Enter, or an Escape, takes precedence over a click in the same frame.
        if (pass.chosen && !closing) {
            outcome.chosen = pass.chosen;
            closing = true;
        }
        show_footer(col, g.width, spec, matches.matches.size(), th);

        const Rect covered{start.min, {start.min.x + g.width, col.min_rect().max.y}};
        ui.allocate_rect(covered, toolkit::Sense::hover());
        components::modal::set_card_frame(painter, frame_slot, covered, PANEL_RADIUS, th);
    });

    components::controls::claim_keyboard_layer(
        ctx, toolkit::LayerId{toolkit::Order::Foreground, panel.id});
    // Stored only after the panel has run, because hovering or clicking a row may have changed
    // `active` while the list was drawn.
    memory.insert_temp<std::size_t>(active_id, active);
    ctx.move_to_top({toolkit::Order::Foreground, panel.id});
    // Needs the panel's final rectangle, so the test for a click on the backdrop comes after the
    // panel is laid out.
    if (components::modal::backdrop_clicked(ctx, spec.id, backdrop, shown.rect)) {
        closing = true;
    }
    // Dropping both frame entries makes a palette shown again in the very next frame count as
    // opening, with focus and active row set afresh. The stored active position can stay, because
    // `active_match_start` ignores it on opening.
    if (closing) {
        forget_shown(ctx, spec.id.with("last-shown-frame"));
        memory.remove_temp<uint64_t>(opened_id);
        if (ctx.has_focus(query_id)) {
            ctx.surrender_focus(query_id);
        }
    }
    outcome.closed = closing;
    return outcome;
}

} // namespace kestro_core::command_palette

/*
 * Filters a select's options by the search text, moves the choice with the arrow keys and draws
 * the popup's contents. show_popup sets the order: the search field, then the filter, then the
 * arrow step, and last either the scrolling rows or the empty text, so each step works on the
 * result of the one before. Filtered entries carry their index in the full option list and the
 * choice is held as that index, so it keeps its meaning while a search hides or shows rows.
 */
#include "kestro_core/components/select/popup.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/controls/widget_info.hpp"
#include "kestro_core/components/search_field/widget.hpp"
#include "kestro_core/text/case.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/style.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::select {

// Folds the search text into the form option_matches expects. A search of spaces alone becomes
// empty and so matches every option.
std::string needle(std::string_view search) {
    return text::to_lower(text::trim_white_space(search));
}

// Expects a needle that is already lower-cased, since only the option's texts are folded here.
// With "ber", the label "Berlin" matches, and so does an option that has it in the secondary text
// alone.
bool option_matches(std::string_view needle, const SelectOption& option) {
    if (needle.empty()) {
        return true;
    }
    if (text::to_lower(option.label).find(needle) != std::string::npos) {
        return true;
    }
    return option.secondary && text::to_lower(*option.secondary).find(needle) != std::string::npos;
}

// The matches point into `options`, so the result must not outlive that storage. If only entries 2
// and 5 match, the stored indices are 2 and 5, not 0 and 1.
std::vector<OptionMatch> matching_options(std::span<const SelectOption> options,
                                          std::string_view needle) {
    std::vector<OptionMatch> out;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (option_matches(needle, options[i])) {
            out.push_back({i, &options[i]});
        }
    }
    return out;
}

// Gives a single step however large the returned count is. Down is tried first, and when it is
// found, Up is not consumed in this call.
std::optional<int> read_arrow_step(toolkit::Context& ctx) {
    if (ctx.consume_key(toolkit::Key::ArrowDown) > 0) {
        return 1;
    }
    if (ctx.consume_key(toolkit::Key::ArrowUp) > 0) {
        return -1;
    }
    return std::nullopt;
}

// Returns true only if the choice ends up different. With one enabled match that is already
// chosen, an arrow key is consumed but no change is reported.
bool step_selection(toolkit::Context& ctx, std::span<const OptionMatch> matches,
                    std::optional<std::size_t>& chosen) {
    std::vector<std::size_t> enabled;
    for (const OptionMatch& m : matches) {
        if (m.option != nullptr && m.option->enabled) {
            enabled.push_back(m.index);
        }
    }
    // Leaving before the keys are read keeps the arrow keys unconsumed when there is nothing to
    // select.
    if (enabled.empty()) {
        return false;
    }
    const std::optional<int> step = read_arrow_step(ctx);
    if (!step) {
        return false;
    }
    const std::optional<std::size_t> before = chosen;
    const auto at = chosen ? std::find(enabled.begin(), enabled.end(), *chosen) : enabled.end();
    // Reached with no choice yet, or with one that is filtered out or disabled: Down starts at the
    // first enabled match, Up at the last.
    if (at == enabled.end()) {
        chosen = *step > 0 ? enabled.front() : enabled.back();
    } else {
        const auto n = static_cast<std::ptrdiff_t>(enabled.size());
        const std::ptrdiff_t i = at - enabled.begin();
        // Wraps at both ends. The remainder of a negative number is negative in C++, hence the
        // added n: with three enabled rows, Up from the first gives (0 - 1) % 3 = -1, then (-1 +
        // 3) % 3 = 2, the last row.
        chosen = enabled[static_cast<std::size_t>(((i + *step) % n + n) % n)];
    }
    return chosen != before;
}

} // namespace kestro_core::select

namespace kestro_core::select {

namespace {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::FontId;
using toolkit::Rect;
using toolkit::Vec2;

constexpr float CONTENT_INSET = 14.0f;
constexpr float MIN_CONTENT = 80.0f;
constexpr float MIN_SEARCH = 72.0f;
// Eight plain rows take 8 * 28 + 7 * 2 = 238 and fit; a ninth would need 268, so the list scrolls
// from there on.
constexpr float LIST_HEIGHT = 256.0f;
constexpr float ROW_GAP = 2.0f;
constexpr float ROW_TALL = 40.0f;
constexpr float ROW_PLAIN = 28.0f;
constexpr float DISABLED_ROW_OPACITY = 0.45f;
constexpr uint8_t ROW_RADIUS = 6;
constexpr float ICON_SIZE = 15.0f;
constexpr float ICON_LEFT = 8.0f;
constexpr float TEXT_WITH_ICON = 30.0f;
constexpr float TEXT_PLAIN = 8.0f;
// Keeps the text clear of the check mark, whose left edge lies 13 + 14.5 / 2 = 20.25 from the
// row's right edge.
constexpr float TEXT_RIGHT = 24.0f;
constexpr float MIN_TEXT = 8.0f;
constexpr float LABEL_SIZE = 13.0f;
constexpr float SECONDARY_SIZE = 11.0f;
constexpr float LABEL_TOP = 5.0f;
constexpr float SECONDARY_TOP = 22.0f;
constexpr float CHECK_SIZE = 14.5f;
constexpr float CHECK_RIGHT = 13.0f;
constexpr float EMPTY_GAP = 8.0f;
constexpr float EMPTY_SIZE = 12.0f;

// Paints one row into `p` (already faded for a disabled option).
void paint_row(toolkit::Painter& p, const toolkit::Response& r, const SelectOption& o, bool chosen,
               const theme::Theme& th, toolkit::Ui& ui) {
    const Rect rect = r.rect;
    const float mid = rect.center().y;
    // Hover and focus win over the chosen look, so a chosen row under the pointer loses its side
    // bar but keeps its check mark and text colour.
    if (r.hovered || r.has_focus) {
        p.rect_filled(rect, CornerRadius::same(ROW_RADIUS), th.accent_soft);
    } else if (chosen) {
        p.rect_filled(rect, CornerRadius::same(ROW_RADIUS), chosen_fill(th.accent_soft));
        const float h = std::max(rect.height() - 10.0f, 8.0f);
        p.rect_filled(Rect::from_min_max({rect.min.x + 1.25f, mid - h / 2.0f},
                                         {rect.min.x + 3.75f, mid + h / 2.0f}),
                      CornerRadius::same(2), th.accent);
    }
    if (r.has_focus) {
        p.rect_stroke(rect.shrink(0.5f), CornerRadius::same(5), {1.0f, th.accent},
                      toolkit::StrokeKind::Inside);
    }
    const Color32 content = chosen ? th.accent_strong : th.text;
    // Relies on None being ordered after the drawable icons; a value at or above it draws nothing
    // and the text moves left.
    const bool has_icon = o.icon < icons::Icon::None;
    if (has_icon) {
        icons::paint_icon(o.icon, p,
                          Rect::from_min_size({rect.min.x + ICON_LEFT, mid - ICON_SIZE / 2.0f},
                                              {ICON_SIZE, ICON_SIZE}),
                          content);
    }
    const float start = rect.min.x + (has_icon ? TEXT_WITH_ICON : TEXT_PLAIN);
    // The width the text may take before it counts as cut: a 206 wide row without an icon leaves
    // 206 - 24 - 8 = 174.
    const float usable = std::max(rect.max.x - TEXT_RIGHT - start, MIN_TEXT);
    Rect text_area = rect;
    text_area.min.x = start;
    text_area.max.x = rect.max.x - TEXT_RIGHT;
    toolkit::Painter clipped = p.with_clip_rect(p.clip_rect().intersect(text_area));
    toolkit::Context& ctx = ui.ctx();
    const auto label =
        ctx.layout(toolkit::LayoutJob::simple(o.label, FontId::proportional(LABEL_SIZE), content));
    bool cut = label->size().x > usable;
    if (o.secondary) {
        clipped.galley({start, rect.min.y + LABEL_TOP}, label, content);
        const auto secondary = ctx.layout(toolkit::LayoutJob::simple(
            *o.secondary, FontId::proportional(SECONDARY_SIZE), th.muted_text));
        clipped.galley({start, rect.min.y + SECONDARY_TOP}, secondary, th.muted_text);
        cut = cut || secondary->size().x > usable;
    } else {
        clipped.galley({start, mid - label->size().y / 2.0f}, label, content);
    }
    if (chosen) {
        icons::paint_icon(
            icons::Icon::Check, p,
            Rect::from_center_size({rect.max.x - CHECK_RIGHT, mid}, {CHECK_SIZE, CHECK_SIZE}),
            th.accent_strong);
    }
    // The full text is offered on hover only when the clip hides part of the label or the
    // secondary line.
    if (cut) {
        toolkit::on_hover_text(ui, r, o.secondary ? o.label + "\n" + *o.secondary : o.label);
    }
}

} // namespace

// Scales all four channels alike, because in a premultiplied colour the alpha must shrink together
// with the rest. Adding 0.5 before the cast rounds to nearest: 101 gives 55.55 + 0.5 = 56.05,
// stored as 56.
Color32 chosen_fill(Color32 c) {
    const auto f = [](uint8_t v) {
        return static_cast<uint8_t>(std::clamp(static_cast<float>(v) * 0.55f + 0.5f, 0.0f, 255.0f));
    };
    return Color32::from_rgba_premultiplied(f(c.r), f(c.g), f(c.b), f(c.a));
}

void show_popup(toolkit::Ui& ui, SelectPopupContext& popup) {
    const float width = std::max(popup.width - CONTENT_INSET, MIN_CONTENT);
    ui.set_min_width(width);
    Rect limit = ui.max_rect();
    limit.max.x = limit.min.x + width;
    ui.scope_builder(
        toolkit::UiBuilder().with_max_rect(limit).with_layout(toolkit::Layout::top_down()),
        [&](toolkit::Ui& content) {
            content.set_min_width(width);
            toolkit::Context& ctx = content.ctx();
            if (popup.search) {
                content.add_space(2.0f);
                const float available = content.available_width();
                content.with_layout(
                    toolkit::Layout::left_to_right(toolkit::Align::Center), [&](toolkit::Ui& row) {
                        row.add_space(2.0f);
                        toolkit::Ui field =
                            row.new_child(toolkit::UiBuilder().with_max_rect(row.available_rect()));
                        // The field's Id is the select's Id with "search".
                        const search_field::SearchFieldResponse r = search_field::show(
                            field, {std::max(available - 4.0f, MIN_SEARCH),
                                    popup.select_id.with("search").value(), popup.search->text,
                                    popup.search->placeholder, popup.clear_label, std::nullopt,
                                    std::nullopt, 0});
                        row.allocate_rect(r.response.rect, toolkit::Sense::hover());
                        // Set only in the pass that opens the popup; asking in later passes would
                        // pull the focus back to the field each time.
                        if (popup.focus_request) {
                            ctx.request_focus(r.response.id);
                        }
                    });
                content.add_space(3.0f);
                const Rect line = content
                                      .allocate_exact_size({content.available_width(), 1.0f},
                                                           toolkit::Sense::hover())
                                      .rect;
                content.painter().line_segment({line.min.x, line.center().y},
                                               {line.max.x, line.center().y},
                                               {1.0f, popup.theme.border});
                content.add_space(2.0f);
            }
            // Read after the field has been shown, so that an edit made there can filter the list
            // in the same pass.
            const std::string n = popup.search ? needle(popup.search->text) : std::string();
            const std::vector<OptionMatch> matches = matching_options(popup.options, n);
            // Runs before the rows are drawn, so they already show the new choice. Unlike a click
            // on a row, an arrow step leaves the popup open.
            if (step_selection(ctx, matches, popup.chosen)) {
                popup.changed = true;
            }
            if (!matches.empty()) {
                // The call has to stand left of the ||. With popup.changed first, an arrow step
                // would short-circuit the expression and the list would not be drawn in that pass.
                popup.changed = show_option_list(content, popup.select_id, matches, popup.chosen,
                                                 popup.theme) ||
                                popup.changed;
            } else {
                show_empty_text(content, popup.empty_text, popup.theme.muted_text);
            }
        });
}

// Draws the rows in a scroll area inside a child Ui whose id comes from the select's id, which
// keeps the scroll state of different selects apart.
bool show_option_list(toolkit::Ui& ui, toolkit::Id select_id, std::span<const OptionMatch> matches,
                      std::optional<std::size_t>& chosen, const theme::Theme& theme) {
    bool changed = false;
    toolkit::Ui holder = ui.new_child(toolkit::UiBuilder()
                                          .with_id_salt(std::to_string(select_id.value()))
                                          .with_max_rect(ui.available_rect())
                                          .with_layout(toolkit::Layout::top_down()));
    toolkit::ScrollArea area;
    area.id_salt = "options-scroll";
    area.max_height = LIST_HEIGHT;
    const toolkit::ScrollAreaOutput out = area.show(holder, [&](toolkit::Ui& inner) {
        changed = show_option_rows(inner, matches, chosen, theme);
    });
    // Reserves the height the scroll area really took in the parent, so a short list makes a short
    // popup instead of one of LIST_HEIGHT.
    ui.allocate_rect(
        Rect::from_min_size(holder.max_rect().min, {ui.available_width(), out.inner_rect.height()}),
        toolkit::Sense::hover());
    return changed;
}

// Returns true only when a click picks another option. Every match needs a non-null option, which
// matching_options provides.
bool show_option_rows(toolkit::Ui& ui, std::span<const OptionMatch> matches,
                      std::optional<std::size_t>& chosen, const theme::Theme& th) {
    ui.set_style(components::controls::with_item_spacing(ui, std::nullopt, ROW_GAP));
    bool changed = false;
    toolkit::Context& ctx = ui.ctx();
    for (const OptionMatch& m : matches) {
        const SelectOption& o = *m.option;
        const bool is_chosen = chosen == m.index;
        const Vec2 size{ui.available_width(), o.secondary ? ROW_TALL : ROW_PLAIN};
        toolkit::Response r;
        if (o.enabled) {
            r = ui.allocate_exact_size(size, toolkit::Sense::click_focusable());
        } else {
            // A disabled row still takes its space and gets a response, but within a disabled Ui;
            // the click test below checks o.enabled as well.
            ui.add_enabled_ui(false, [&](toolkit::Ui& off) {
                r = off.allocate_exact_size(size, toolkit::Sense::click_focusable());
            });
        }
        components::select::option_widget_info(ctx, r, o.label, o.enabled, is_chosen);
        // Rows scrolled out of view skip the painting only. Their space and widget info are still
        // produced, so the scroll length stays right.
        if (ui.clip_rect().intersects(r.rect)) {
            toolkit::Painter p = ui.painter();
            if (!o.enabled) {
                // The painter is made anew for each row, so the fading does not carry over to the
                // next one.
                p.multiply_opacity(DISABLED_ROW_OPACITY);
            }
            paint_row(p, r, o, is_chosen, th, ui);
        }
        if (o.enabled && r.clicked()) {
            if (chosen != m.index) {
                chosen = m.index;
                changed = true;
            }
            // Clicking the option that is already chosen closes the popup too, without reporting a
            // change.
            ctx.close_popup();
        }
    }
    return changed;
}

void show_empty_text(toolkit::Ui& ui, std::string_view text, Color32 colour) {
    ui.add_space(EMPTY_GAP);
    ui.with_layout(toolkit::Layout::top_down(toolkit::Align::Center), [&](toolkit::Ui& col) {
        toolkit::label_job(col, toolkit::LayoutJob::simple(
                                    std::string(text), FontId::proportional(EMPTY_SIZE), colour));
    });
    ui.add_space(EMPTY_GAP);
}

} // namespace kestro_core::select

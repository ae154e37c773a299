/*
 * Draws a one-row status bar in a fixed-height bottom panel: a toned message at the left and a
 * short summary at the right. The outer show sets up the panel and its top border, and show_row
 * does the rest inside it. The row is allocated and reported to accessibility first, then the
 * summary takes its width, and the message gets what remains. Text that was cut off can be read in
 * full on hover.
 */
#include "kestro_core/components/status_bar.hpp"

#include <algorithm>
#include <cmath>

#include "kestro_core/components/controls/widget_info.hpp"
#include "kestro_core/components/panel.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::components::status_bar {

namespace {

using theme::Tone;
using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::FontId;
using toolkit::Rect;

constexpr float SUMMARY_SIZE = 11.0f;
constexpr float MESSAGE_SIZE = 11.5f;

// The base colour paints the dot, pill and icon; the text colour is a blend of it with the theme's
// text colour.
struct ToneLook {
    Color32 base;
    Color32 text;
    icons::Icon icon = icons::Icon::None;
};

ToneLook tone_look(const theme::Theme& t, Tone tone) {
    switch (tone) {
    case Tone::Neutral:
        break;
    case Tone::Accent:
        return {t.accent_strong, theme::mix(t.text, t.accent_strong, t.dark ? 0.35f : 0.65f),
                icons::Icon::InfoCircle};
    case Tone::Success:
        return {t.success, theme::mix(t.text, t.success, t.dark ? 0.32f : 0.62f),
                icons::Icon::CheckCircle};
    case Tone::Warning:
        return {t.warning, theme::mix(t.text, t.warning, t.dark ? 0.38f : 0.68f),
                icons::Icon::WarningTriangle};
    case Tone::Danger:
        return {t.danger, theme::mix(t.text, t.danger, t.dark ? 0.36f : 0.72f),
                icons::Icon::AlertCircle};
    }
    // Neutral leaves the switch and ends here, as would a value outside the enum. It has no icon,
    // since show_row draws a dot for it instead.
    return {t.muted_text, theme::mix(t.text, t.muted_text, 0.35f), icons::Icon::None};
}

std::string summary_of(const StatusBarSpec& spec) {
    // A ready-made text wins over the items even when it is empty, which hides the summary.
    if (spec.summary_text) {
        return *spec.summary_text;
    }
    std::string out;
    for (const std::string& item : non_empty_items(spec.summary_items)) {
        // An empty out can stand for "first item" only because empty items were dropped before.
        // Items "a", "" and "b" give "a · b", with no doubled separator.
        out += out.empty() ? item : " \u00B7 " + item;
    }
    return out;
}

} // namespace

std::vector<std::string> non_empty_items(std::span<const std::string> items) {
    std::vector<std::string> out;
    for (const std::string& item : items) {
        if (!item.empty()) {
            // Reserving at the first kept item means a list of empty strings allocates nothing.
            if (out.empty()) {
                out.reserve(4);
            }
            out.push_back(item);
        }
    }
    return out;
}

toolkit::Response show(toolkit::Ui& area, const StatusBarSpec& spec) {
    const theme::Theme th = theme::current(area);
    panel::PanelConfig config;
    config.side = panel::Side::Bottom;
    config.id = spec.id;
    // Default, minimum and maximum are equal, so the panel's height is fixed at BAR_HEIGHT.
    config.default_size = BAR_HEIGHT;
    config.min_size = BAR_HEIGHT;
    config.max_size = BAR_HEIGHT;
    config.frame = {{14.0f, 12.0f, 0.0f, 0.0f}, th.surface, toolkit::Stroke::none()};
    const toolkit::Response response =
        panel::show(area, config, [&](toolkit::Ui& inner) { show_row(inner, spec, th); });
    const Rect r = response.rect;
    // Drawn after the panel because the line needs its final rectangle. The caller gets the
    // panel's response, not that of the inner row.
    area.painter().line_segment(r.left_top(), r.right_top(), {1.0f, th.border});
    return response;
}

toolkit::Response show_row(toolkit::Ui& ui, const StatusBarSpec& spec, const theme::Theme& th) {
    toolkit::Context& ctx = ui.ctx();
    const toolkit::Vec2 available = ui.available_size();
    const float width = std::max(available.x, 0.0f);
    const float height = std::clamp(available.y, 0.0f, BAR_HEIGHT);
    const toolkit::Response row = ui.allocate_exact_size({width, height}, toolkit::Sense::hover());
    controls::report_status_label(ctx, row, spec.message);
    if (toolkit::AccessNode* node = ctx.accessibility_node(row.id)) {
        node->info.status = true;
    }
    const std::optional<std::string> detail_hover =
        spec.detail ? std::optional(spec.message + "\n" + *spec.detail) : std::nullopt;
    const Rect rect = row.rect;
    // A row outside the clip area skips all layout and painting but keeps its allocation, its
    // accessibility entry and any detail tooltip.
    if (!ui.clip_rect().intersects(rect)) {
        if (detail_hover) {
            toolkit::on_hover_text(ui, row, *detail_hover);
        }
        return row;
    }

    // The summary at the right, at most half the row.
    const std::string summary = summary_of(spec);
    toolkit::Painter p = ui.painter();
    const float natural_summary =
        summary.empty() ? 0.0f
                        : p.layout_no_wrap(summary, FontId::monospace(SUMMARY_SIZE), th.muted_text)
                              ->rect.width();
    const float w = std::max(rect.width(), 0.0f);
    // The summary gets its natural width up to half the row. In a 400 wide row, a 260 wide summary
    // is cut to 200 and the gap is 8, so right_end lies 192 from the left edge.
    const float summary_width = std::min(w / 2.0f, natural_summary);
    const float gap = summary_width > 0.0f ? std::min(w - summary_width, 8.0f) : 0.0f;
    if (summary_width > 0.0f) {
        const Rect area{{rect.max.x - summary_width, rect.min.y}, rect.max};
        toolkit::Ui right = ui.new_child(toolkit::UiBuilder()
                                             .with_id_salt("performance")
                                             .with_max_rect(area)
                                             .with_clip_rect(ui.clip_rect().intersect(area))
                                             .with_layout(toolkit::Layout::right_to_left()));
        toolkit::LayoutJob job =
            toolkit::LayoutJob::simple(summary, FontId::monospace(SUMMARY_SIZE), th.muted_text);
        job.wrap = toolkit::TextWrapping::truncate_at(summary_width);
        const auto galley = ctx.layout(std::move(job));
        const toolkit::Response label = toolkit::label_galley(right, galley);
        if (galley->elided) {
            toolkit::on_hover_text(right, label, summary);
        }
    }

    // The message at the left.
    const float mid = rect.center().y;
    const float right_end = rect.max.x - summary_width - gap;
    const ToneLook look = tone_look(th, spec.tone);
    const bool neutral = spec.tone == Tone::Neutral;
    // Neutral text starts after the small dot; toned text starts after the icon, which ends 19.5
    // from the left edge.
    const float start = rect.min.x + (neutral ? 14.0f : 26.0f);
    const float limit = std::min(rect.max.x, right_end) - (neutral ? 0.0f : 8.0f);
    // g is the room for the message and m its full width. Continuing the 400 wide example with a
    // toned message, limit is 184 and start is 26, so g is 158.
    const float g = std::max(limit - start, 0.0f);
    const float m =
        p.layout_no_wrap(spec.message, FontId::proportional(MESSAGE_SIZE), look.text)->rect.width();
    if (!neutral) {
        // The pill holds 26 of lead for the icon, the visible text, and 8 of padding at the end.
        // With g at 158, a 100 wide message gives 134, while a 300 wide one gives 192 and so ends
        // exactly at right_end.
        const float pill =
            std::min(8.0f + 26.0f + std::min(g, m), std::max(right_end - rect.min.x, 0.0f));
        // The icon reaches 19.5 into the pill, so a narrower pill is left out together with its
        // icon.
        if (pill > 20.0f) {
            const Rect r{{rect.min.x, mid - 10.5f}, {rect.min.x + pill, mid + 10.5f}};
            p.rect_filled(r, CornerRadius::same(6), look.base.multiply(th.dark ? 0.14f : 0.11f));
            p.rect_stroke(r, CornerRadius::same(6),
                          {1.0f, look.base.multiply(th.dark ? 0.36f : 0.32f)});
            icons::paint_icon(look.icon, p,
                              Rect::from_center_size({rect.min.x + 13.0f, mid}, {13.0f, 13.0f}),
                              look.base);
        }
    } else if (p.is_visible()) {
        p.circle_filled({rect.min.x + 3.5f, mid}, 3.2f, look.base);
    }
    // With 4 or less of room no text is drawn, but the tooltip below can still show the message.
    if (g > 4.0f) {
        toolkit::LayoutJob job =
            toolkit::LayoutJob::simple(spec.message, FontId::proportional(MESSAGE_SIZE), look.text);
        job.wrap = toolkit::TextWrapping::truncate_at(g);
        const auto galley = p.layout_job(std::move(job));
        toolkit::Painter clipped = p.with_clip_rect({{start, rect.min.y}, {limit, rect.max.y}});
        clipped.galley({start, mid - galley->rect.height() / 2.0f}, galley, look.text);
    }
    // The detail tooltip already begins with the message, so the plain one is needed only without
    // a detail. The half-unit tolerance keeps tiny width differences from counting as a cut-off.
    if (detail_hover) {
        toolkit::on_hover_text(ui, row, *detail_hover);
    } else if (m > g + 0.5f) {
        toolkit::on_hover_text(ui, row, spec.message);
    }
    return row;
}

} // namespace kestro_core::components::status_bar

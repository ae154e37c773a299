/*
 * Lays out the wrapped text columns and the close button that dialog headers and control rows use.
 * Text goes through column, which fixes the width and the line spacing, and then through
 * wrapped_label, which sets the wrap limit on each layout job. The caller chooses the width, so it
 * must already have set aside room for whatever stands beside the text. A click on the close
 * button comes back through a bool that the caller owns.
 */
#include "kestro_core/components/modal/dialog_header.hpp"

#include <algorithm>
#include <memory>

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::components {

namespace {

using toolkit::FontId;

// A vertical column exactly `width` wide with items 2 px apart.
toolkit::Response column(toolkit::Ui& ui, float width,
                         const std::function<void(toolkit::Ui&)>& add) {
    toolkit::Rect rect = ui.available_rect();
    rect.max.x = rect.min.x + width;
    return ui.scope_builder(toolkit::UiBuilder().with_max_rect(rect).with_layout(
                                toolkit::Layout::top_down(toolkit::Align::Min)),
                            [&](toolkit::Ui& col) {
                                // The style is copied before its spacing is changed, so the 2 px
                                // gap stays inside this column and does not reach the Ui around
                                // it.
                                auto style = std::make_shared<toolkit::Style>(col.style());
                                style->spacing.item_spacing.y = 2.0f;
                                col.set_style(style);
                                col.set_min_width(width);
                                add(col);
                            });
}

void wrapped_label(toolkit::Ui& ui, toolkit::LayoutJob job, float width) {
    job.wrap.max_width = width;
    toolkit::label_job(ui, std::move(job));
}

} // namespace

namespace modal {

toolkit::Response show_header_text(toolkit::Ui& ui, float width, const DialogHeaderSpec& spec,
                                   toolkit::Color32 title_colour,
                                   toolkit::Color32 description_colour) {
    // On a narrow card the caller's sum can come out tiny or negative; the floor keeps the wrap
    // width usable, so -10 becomes 32.
    const float w = std::max(width, 32.0f);
    return column(ui, w, [&](toolkit::Ui& col) {
        wrapped_label(
            col, toolkit::LayoutJob::simple(spec.title, FontId::proportional(15.5f), title_colour),
            w);
        if (spec.description) {
            wrapped_label(col,
                          toolkit::LayoutJob::simple(*spec.description, FontId::proportional(12.0f),
                                                     description_colour),
                          w);
        }
    });
}

// Writes to close only on a click and never resets it, so the caller must start it at false and
// can combine it with other reasons to close.
void show_close_button(toolkit::Ui& ui, std::string_view close_label, bool& close) {
    ui.with_layout(toolkit::Layout::right_to_left(toolkit::Align::Min), [&](toolkit::Ui& row) {
        if (kestro_core::button::show_icon(row, {close_label, icons::Icon::Cross, std::nullopt,
                                                 kestro_core::button::ButtonKind::Quiet, 4, false})
                .clicked()) {
            close = true;
        }
    });
}

} // namespace modal

namespace controls {

toolkit::Response show_row_text(toolkit::Ui& ui, toolkit::LayoutJob label, float width,
                                const std::string& detail, toolkit::Color32 detail_colour) {
    const float w = std::max(width, 1.0f);
    return column(ui, w, [&](toolkit::Ui& col) {
        wrapped_label(col, std::move(label), w);
        if (!detail.empty()) {
            wrapped_label(
                col, toolkit::LayoutJob::simple(detail, FontId::proportional(11.0f), detail_colour),
                w);
        }
    });
}

} // namespace controls
} // namespace kestro_core::components

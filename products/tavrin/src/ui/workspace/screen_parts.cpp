/*
 * Draws the small pieces that screens put together in a toolkit Ui: filled frames, 1 px rules,
 * styled texts and buttons. Each drawing call works in the Ui it is given and keeps nothing
 * between passes. A frame first reserves its place in the paint order, then lets the caller draw
 * the content, and sets its background once the content's size is known.
 */
#include "ui/workspace/screen_parts.hpp"

#include "ui/text_styles.hpp"

#include "kestro_core/components/button/widget.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin::ui::workspace {

namespace tk = kestro_core::toolkit;

// 0.1 becomes 3.2 thirty-seconds, rounds to 3 and gives 0.09375.
float round_to_32nd(float value) {
    return std::round(value * 32.0f) / 32.0f;
}

// The content keeps `min_content_width` even when the space is narrower: 640 px with 20 px margins
// on both sides makes a 680 px frame, which in a 400 px space runs past the right edge.
tk::Rect show_filled_frame(tk::Ui& ui, tk::Color32 fill, Margins margins, float min_content_width,
                           const std::function<void(tk::Ui&)>& add) {
    tk::Painter painter = ui.painter();
    // The slot is taken before the content draws, so the fill set in it at the end lies behind the
    // content.
    const tk::ShapeSlot slot = painter.add_slot();
    const tk::Rect space = ui.available_rect();
    const float outer_width = std::max(min_content_width + margins.left + margins.right, 0.0f);
    // Centre the frame in the space when the layout centres its items.
    float left = space.min.x;
    if (ui.layout().cross_align == tk::Align::Center && space.width() > outer_width) {
        left = space.center().x - outer_width / 2.0f;
    }
    const float content_width = std::max(min_content_width, std::min(space.width(), outer_width) -
                                                                margins.left - margins.right);
    const tk::Rect inner{{left + margins.left, space.min.y + margins.top},
                         {left + margins.left + content_width, space.max.y}};
    tk::Ui content =
        ui.new_child(tk::UiBuilder().with_id_salt("frame").with_max_rect(inner).with_layout(
            tk::Layout::top_down(tk::Align::Center)));
    content.set_min_width(content_width);
    add(content);
    const tk::Rect used = content.min_rect();
    // Content wider than planned widens the frame to the right, and empty content still leaves the
    // height of both margins.
    const tk::Rect frame{{left, space.min.y},
                         {std::max(used.max.x, inner.max.x) + margins.right,
                          std::max(used.max.y, inner.min.y) + margins.bottom}};
    ui.allocate_rect(frame, tk::Sense::hover());
    painter.set(slot, tk::RectShape{frame, {}, fill, tk::Stroke{}, tk::StrokeKind::Inside});
    return frame;
}

tk::Rect show_rule(tk::Ui& ui, float width, tk::Color32 color) {
    const tk::Response r =
        ui.allocate_exact_size({std::max(width, 1.0f), 1.0f}, tk::Sense::hover());
    ui.painter().rect_filled(r.rect, {}, color);
    return r.rect;
}

tk::FontId styled_font(const tk::Ui& ui, std::string_view style) {
    return named_text_style(ui, style).value_or(ui.style().font(tk::TextStyle::Body));
}

void show_styled_text(tk::Ui& ui, std::string_view text, std::string_view style,
                      tk::Color32 color) {
    const tk::FontId font = styled_font(ui, style);
    tk::label_job(ui, tk::LayoutJob::simple(std::string(text), font, color, ui.available_width()));
}

bool button_clicked(tk::Ui& ui, std::string_view label, kestro_core::button::ButtonKind kind,
                    kestro_core::icons::Icon icon, float min_width) {
    kestro_core::button::ButtonSpec spec;
    spec.label = label;
    spec.kind = kind;
    spec.leading_icon = icon;
    spec.min_width = min_width;
    return kestro_core::button::show(ui, spec).clicked();
}

} // namespace tavrin::ui::workspace

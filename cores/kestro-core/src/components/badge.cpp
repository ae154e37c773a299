/*
 * Draws a short text in its tone's colour on a faint rounded fill of the same colour. The text is
 * laid out first, because its size plus 14 by 6 points of padding is the space to allocate.
 */
#include "kestro_core/components/badge.hpp"

#include <string>

#include "kestro_core/components/controls/widget_info.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::components::badge {

toolkit::Response show(toolkit::Ui& ui, std::string_view text, theme::Tone tone) {
    const theme::Theme theme = theme::current(ui);
    const toolkit::Color32 color = theme.tone_color(tone);
    toolkit::Painter painter = ui.painter();
    const auto galley =
        painter.layout_no_wrap(std::string(text), toolkit::FontId::proportional(11.0f), color);
    const toolkit::Response response = ui.allocate_exact_size(
        galley->size() + toolkit::Vec2{14.0f, 6.0f}, toolkit::Sense::hover());
    // Only the painting depends on visibility; the space and the widget info are given either way,
    // so the layout stays the same.
    if (ui.is_visible()) {
        painter.rect_filled(response.rect, toolkit::CornerRadius::same(6), color.with_alpha(20));
        painter.galley(toolkit::Rect::from_center_size(response.rect.center(), galley->size()).min,
                       galley);
    }
    widget_info(ui, response, text);
    return response;
}

} // namespace kestro_core::components::badge

/*
 * Lays out and paints a row of key chips, one for each text of a key list, and returns one hover
 * response for the whole row. The widths are measured first, their sum sizes the allocation, and
 * the same widths then step the painting from left to right, so the painted chips fill exactly the
 * space that was claimed. The widget info is given between allocation and painting.
 */
#include "kestro_core/components/shortcut/keys.hpp"

#include <algorithm>
#include <numeric>
#include <string>

#include "kestro_core/components/controls/widget_info.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::shortcut {

namespace {

constexpr float CHIP_PADDING = 11.0f;
constexpr float CHIP_MIN_WIDTH = 20.0f;
constexpr uint8_t CHIP_RADIUS = 5;
constexpr float CHIP_FILL_MIX = 0.55f;

} // namespace

std::vector<float> key_chip_widths(toolkit::Context& ctx, KeyList keys,
                                   const toolkit::FontId& font) {
    std::vector<float> out;
    for (const std::string_view key : keys.texts()) {
        const auto galley = ctx.layout(
            toolkit::LayoutJob::simple(std::string(key), font, toolkit::Color32::white()));
        // The padding is the total for both sides: a text 30 wide gives a chip of 41, while one 6
        // wide would give 17 and is raised to 20.
        out.push_back(std::max(galley->size().x + CHIP_PADDING, CHIP_MIN_WIDTH));
    }
    return out;
}

toolkit::Response show_keys(toolkit::Ui& ui, KeyList keys) {
    const theme::Theme theme = theme::current(ui);
    const std::span<const std::string_view> texts = keys.texts();
    // An empty list still yields a response, of zero size. Past this point widths.size() - 1
    // cannot wrap around.
    if (texts.empty()) {
        return ui.allocate_exact_size({0.0f, 0.0f}, toolkit::Sense::hover());
    }
    const toolkit::FontId font = toolkit::FontId::proportional(KEY_TEXT_SIZE);
    const std::vector<float> widths = key_chip_widths(ui.ctx(), keys, font);
    const float row_width = std::accumulate(widths.begin(), widths.end(), 0.0f) +
                            KEY_CHIP_GAP * static_cast<float>(widths.size() - 1);
    const toolkit::Response response =
        ui.allocate_exact_size({row_width, KEY_ROW_HEIGHT}, toolkit::Sense::hover());
    // Comes before the visibility test, so a row scrolled out of view still reports its keys.
    components::shortcut::keys_widget_info(ui, response, texts);
    if (!ui.is_visible() || !ui.clip_rect().intersects(response.rect)) {
        return response;
    }
    toolkit::Painter painter = ui.painter();
    const toolkit::Color32 fill = theme::mix(theme.surface, theme.hover, CHIP_FILL_MIX);
    float x = response.rect.min.x;
    const float top = response.rect.min.y;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const toolkit::Rect chip = {{x, top}, {x + widths[i], top + KEY_CHIP_HEIGHT}};
        painter.rect_filled(chip, toolkit::CornerRadius::same(CHIP_RADIUS), fill);
        painter.text(chip.center(), toolkit::Align2::center_center(), texts[i], font,
                     theme.muted_text);
        x += widths[i] + KEY_CHIP_GAP;
    }
    return response;
}

} // namespace kestro_core::shortcut

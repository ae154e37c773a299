/*
 * Draws the placeholder of a pane that has nothing else to show. show_empty_state resolves the
 * texts, picks the sizes and opens an inset child area; empty_state_column stacks the parts in it,
 * and paint_empty_state draws the tile. The action row receives the caller's command list. The
 * parent's space is claimed last, once the column's real height is known.
 */
#include "ui/empty_state.hpp"

#include "app/catalog.hpp"
#include "ui/workspace/open_screens.hpp"

#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/fonts/text_styles.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin::ui {

namespace {
namespace tk = kestro_core::toolkit;
namespace theme = kestro_core::theme;
} // namespace

EmptyStateMetrics empty_state_metrics(bool compact) {
    if (compact) {
        // Positional, in the field order of EmptyStateMetrics: margin 16, tile 44 with radius 13,
        // inner square 36 with radius 10, icon 17, title 14. Reordering the struct's fields would
        // silently change this variant; the regular one is the struct's defaults.
        return {16.0f, 44.0f, 13.0f, 36.0f, 10.0f, 17.0f, 14.0f};
    }
    return {};
}

void paint_empty_state(tk::Ui& ui, kestro_core::icons::Icon icon, const EmptyStateMetrics& m) {
    // The space is allocated before the visibility check, so the column keeps the same height when
    // the tile is not painted.
    const tk::Rect tile = ui.allocate_exact_size({m.tile, m.tile}, tk::Sense::hover()).rect;
    if (!ui.is_visible()) {
        return;
    }
    const theme::Theme th = theme::current(ui);
    tk::Painter painter = ui.painter();
    const auto radius = [](float r) {
        return tk::CornerRadius::same(static_cast<uint8_t>(std::lround(r)));
    };
    painter.rect_filled(tile, radius(m.tile_radius), th.accent.with_alpha(th.dark ? 18 : 12));
    painter.rect_filled(tk::Rect::from_center_size(tile.center(), {m.inner, m.inner}),
                        radius(m.inner_radius),
                        theme::mix(th.surface, th.accent, th.dark ? 0.16f : 0.10f));
    kestro_core::icons::paint_icon(icon, painter,
                                   tk::Rect::from_center_size(tile.center(), {m.icon, m.icon}),
                                   th.accent_strong);
}

void empty_state_column(tk::Ui& ui, kestro_core::icons::Icon icon, std::string_view title,
                        std::string_view description, const EmptyStateMetrics& m,
                        std::vector<UiCommand>& commands) {
    const theme::Theme th = theme::current(ui);
    ui.set_style(kestro_core::components::controls::with_item_spacing(ui, std::nullopt, 7.0f));
    paint_empty_state(ui, icon, m);
    ui.add_space(4.0f);
    tk::label_job(ui, tk::LayoutJob::simple(std::string(title),
                                            kestro_core::fonts::kit_font(ui, m.title), th.text));
    if (!description.empty()) {
        const float available = ui.available_width();
        // std::clamp would let a NaN width through, hence the separate 360. Otherwise an available
        // width of 500 wraps at 360, 200 wraps at 200 and 50 wraps at 80.
        const float width = std::isnan(available) ? 360.0f : std::clamp(available, 80.0f, 360.0f);
        tk::label_job(ui,
                      tk::LayoutJob::simple(std::string(description),
                                            tk::FontId::proportional(12.0f), th.muted_text, width));
    }
    ui.add_space(6.0f);
    show_try_another_file_action(ui, commands);
}

void show_empty_state(tk::Ui& ui, kestro_core::icons::Icon icon, std::string_view title_key,
                      std::string_view description_key, bool compact,
                      std::vector<UiCommand>& commands) {
    const kestro_core::i18n::Catalog app = app::app_catalog(ui.ctx());
    const EmptyStateMetrics m = empty_state_metrics(compact);
    ui.set_min_width(ui.available_width());
    const tk::Rect area = ui.available_rect();
    const tk::Rect inner{{area.min.x + 18.0f, area.min.y + m.margin_y},
                         {area.max.x - 18.0f, area.max.y - m.margin_y}};
    tk::Ui column = ui.new_child(tk::UiBuilder()
                                     .with_id_salt("tavrin-empty-state")
                                     .with_max_rect(inner)
                                     .with_layout(tk::Layout::top_down(tk::Align::Center)));
    empty_state_column(column, icon, app.text(title_key), app.text(description_key), m, commands);
    // Claims the drawn column plus the lower margin in the parent, so that later content starts
    // below it. A compact column ending at y 260 claims down to 276, however tall the available
    // area is.
    ui.allocate_rect({area.min, {area.max.x, column.min_rect().max.y + m.margin_y}},
                     tk::Sense::hover());
}

} // namespace tavrin::ui

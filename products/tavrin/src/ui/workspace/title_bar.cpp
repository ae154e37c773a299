/*
 * Lays out the window's title bar and handles moving and maximizing the window from it.
 * show_title_bar paints the panel, registers the drag area and then opens a row for
 * show_menu_strip, which places the mark and name, the menus and the window controls from left to
 * right. The drag area has to come first so that the widgets added later lie above it. The menu
 * functions at the end pair a translated heading with the builder of its items. The result of
 * window_controls is passed up unchanged as the return value of both layout functions.
 */
#include "ui/workspace/title_bar.hpp"

#include "app/app.hpp"
#include "ui/menus.hpp"

#include "kestro_core/components/window_chrome/chrome.hpp"
#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/menu/behavior_menu.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/theme/window_chrome_state.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <variant>

namespace tavrin::ui::workspace {

namespace {

namespace tk = kestro_core::toolkit;
namespace theme = kestro_core::theme;
namespace window_chrome = kestro_core::window_chrome;
using tk::Rect;
using tk::Vec2;

// Serves as the accessible name, the tooltip and the visible text beside the mark.
constexpr std::string_view PRODUCT = "Tavrin";
// Width kept free at the right for the window controls. With 800 px available and a spacing of 8,
// the strip gets 800 - 55 - 8 = 737.
constexpr float CONTROLS_WIDTH = 55.0f;
constexpr float MENU_REGION_EXTRA = 12.0f;

// Changes a copy of the style, so the taller interaction height applies to the title row and not
// to the Ui it was taken from.
std::shared_ptr<const tk::Style> row_style(const tk::Ui& ui) {
    auto style = std::make_shared<tk::Style>(ui.style());
    style->spacing.interact_size.y = TITLE_BAR_CONTENT_HEIGHT;
    return style;
}

} // namespace

// Allocates 30 by 26 px for a 26 px square, which leaves 2 px free on either side of the mark.
void paint_product_mark(tk::Ui& ui, const theme::Theme& th) {
    const tk::Response r = ui.allocate_exact_size({30.0f, 26.0f}, tk::Sense::hover());
    // Reported before the visibility test below, so assistive tools get the name even when the
    // mark is not painted.
    if (ui.ctx().accessibility_active()) {
        tk::WidgetInfo info;
        info.type = tk::WidgetType::Label;
        info.enabled = true;
        info.label = std::string(PRODUCT);
        ui.ctx().widget_info(r, std::move(info));
    }
    tk::on_hover_text(ui, r, std::string(PRODUCT));
    // Only the painting is skipped; the space is already allocated, so what follows keeps its
    // position.
    if (!ui.is_visible()) {
        return;
    }
    constexpr float s = 26.0f;
    const Rect square = Rect::from_center_size(r.rect.center(), {s, s});
    // Maps a drawing grid of 64 by 64 units onto the square, so 32 units land 13 px from its edge.
    // Stroke widths and the radius below are scaled by the same s / 64.
    const auto at = [&](float x, float y) {
        return Vec2{square.min.x + s * x / 64.0f, square.min.y + s * y / 64.0f};
    };
    tk::Painter p = ui.painter();
    p.rect_filled(square, tk::CornerRadius::same(7), th.raised);
    const tk::Color32 lines = th.accent.multiply(0.55f);
    for (int i = 0; i < 4; ++i) {
        // Gives four lines at 22, 29, 36 and 43 on the grid. The last one meets the lower end of
        // the right-hand stroke drawn below at (52, 43).
        const float y = 22.0f + 7.0f * static_cast<float>(i);
        p.line_segment(at(12.0f, y), at(52.0f, y), {s * 1.2f / 64.0f, lines});
    }
    p.circle_filled(at(26.0f, 33.0f), s * 4.2f / 64.0f, th.accent);
    p.line_segment(at(30.0f, 32.0f), at(30.0f, 18.0f), {s * 1.6f / 64.0f, th.accent});
    p.line_segment(at(52.0f, 18.0f), at(52.0f, 43.0f), {s * 1.6f / 64.0f, th.accent});
}

bool show_menu_strip(tk::Ui& row, const app::App& app, const app::FrameDrawInputs& inputs,
                     app::ViewState& draft, std::vector<UiCommand>& commands) {
    tk::Context& ctx = row.ctx();
    const theme::Theme th = theme::current(row);
    const window_chrome::TitleBarStyle style = window_chrome::title_bar_style(ctx);
    const float spacing = row.style().spacing.item_spacing.x;

    // 5., 6. The strip: everything left of the controls, the bar's full height.
    const float w = std::max(0.0f, row.available_width() - CONTROLS_WIDTH - spacing);
    const float x = row.cursor().x;
    const float top = row.max_rect().min.y;
    // The row covers only the content area, so the vertical margins are added back to reach the
    // panel's full height.
    const Rect strip =
        Rect::from_min_max({x, top - TITLE_BAR_MARGIN_Y},
                           {x + w, top + TITLE_BAR_CONTENT_HEIGHT + TITLE_BAR_MARGIN_Y})
            .intersect(row.clip_rect());

    // 7. Mark and name.
    tk::Ui left = row.new_child(tk::UiBuilder()
                                    .with_id_salt("tavrin-title-left")
                                    .with_max_rect(strip)
                                    .with_clip_rect(strip)
                                    .with_layout(tk::Layout::left_to_right(tk::Align::Center)));
    paint_product_mark(left, th);
    const tk::FontId body = left.style().font(tk::TextStyle::Body);
    auto name_job = tk::LayoutJob::simple(std::string(PRODUCT), body, style.text);
    tk::label_job(left, std::move(name_job));
    // The name can ask for more room than the strip has, so the width counted as used is capped at
    // w.
    const float used = std::min(w, left.min_rect().width());

    // 8. The menu region.
    const float start = std::min(x + used + (used > 0.0f ? spacing : 0.0f), x + w);
    const Rect menu_block = Rect::from_min_max({start, strip.min.y}, {x + w, strip.max.y});
    tk::Ui block = row.new_child(tk::UiBuilder()
                                     .with_id_salt("tavrin-title-menus")
                                     .with_max_rect(menu_block)
                                     .with_clip_rect(menu_block.intersect(row.clip_rect()))
                                     .with_layout(tk::Layout::left_to_right(tk::Align::Center)));
    const kestro_core::i18n::Catalog kit = kestro_core::i18n::kit_catalog(ctx);
    const std::array<std::string_view, 4> headings{kit.text("menu.file"), kit.text("menu.edit"),
                                                   kit.text("menu.play"), kit.text("menu.help")};
    // Measured from the translated headings on each pass, so the region follows the language. The
    // headings listed above must match the ones the menu bar shows, or the width will not fit.
    const float region_width = window_chrome::measure_labels(block, headings) + MENU_REGION_EXTRA;
    const Rect region = block.allocate_space({region_width, TITLE_BAR_CONTENT_HEIGHT});
    // Clipped to the menu block and not to the region, so menus may draw past their measured width
    // but not over the window controls.
    tk::Ui menus = block.new_child(tk::UiBuilder()
                                       .with_id_salt("tavrin-menu-region")
                                       .with_max_rect(region)
                                       .with_clip_rect(menu_block.intersect(row.clip_rect())));
    using tavrin_engine::domain::OpenState;
    const auto& session = app.session;
    // The first flag needs both a document and the Showing state, since a document alone does not
    // mean it is on display. The second is true while the session waits for nothing.
    MenuBarData data{session,
                     session.document != nullptr &&
                         std::holds_alternative<OpenState::Showing>(session.open_state.value),
                     !session.wait.has_value(),
                     commands,
                     inputs,
                     draft};
    show_menu_bar_frame(menus, data);

    // 9. Past the strip, 10. the window controls at the right edge.
    row.advance_cursor_after_rect(
        Rect::from_min_max({x, top}, {x + w, top + TITLE_BAR_CONTENT_HEIGHT}));
    // A maximized state that is not known counts as not maximized, here and in the double-click
    // handling of show_title_bar.
    const bool maximized = window_chrome::viewport_state(ctx).maximized.value_or(false);
    const bool focused = ctx.window().focused;
    return window_chrome::window_controls(
        row, style, maximized, focused,
        window_chrome::button_labels(kestro_core::i18n::active_language(ctx)));
}

bool show_title_bar(tk::Ui& ui, const app::App& app, const app::FrameDrawInputs& inputs,
                    app::ViewState& draft, std::vector<UiCommand>& commands) {
    tk::Context& ctx = ui.ctx();
    const window_chrome::TitleBarStyle style = window_chrome::title_bar_style(ctx);
    const Rect area = ui.max_rect();
    // 1., 2. The panel: 44 px, the background, the margins around a 26 px content area.
    const Rect panel = Rect::from_min_size(area.min, {area.width(), 44.0f});
    tk::Ui bar = ui.new_child(tk::UiBuilder()
                                  .with_id_salt("dorvel-window-titlebar")
                                  .with_max_rect(panel)
                                  .with_clip_rect(ui.clip_rect().intersect(panel)));
    bar.painter().rect_filled(panel, {}, style.background);
    // The 44 px panel, the 26 px content and the vertical margin depend on each other: (44 - 26) /
    // 2 = 9 above and below. Changing one alone would leave the strip in show_menu_strip out of
    // step with the panel.
    const Rect content = Rect::from_min_max(
        {panel.min.x + TITLE_BAR_MARGIN_LEFT, panel.min.y + TITLE_BAR_MARGIN_Y},
        {panel.max.x - TITLE_BAR_MARGIN_RIGHT, panel.max.y - TITLE_BAR_MARGIN_Y});

    // 4. The drag area under everything else.
    const tk::Response drag =
        bar.interact(content, tk::Id::root("dorvel-titlebar-drag"), tk::Sense::click_and_drag());
    // A double click toggles between maximized and restored. The drag is tested only otherwise, so
    // one pass cannot both toggle and begin a move. A move also needs the button still held, so a
    // drag noticed after the release starts nothing.
    if (drag.clicked() && drag.double_clicked()) {
        const bool maximized = window_chrome::viewport_state(ctx).maximized.value_or(false);
        ctx.send_command(tk::MaximizeCommand{!maximized});
    } else if (drag.drag_started() && ctx.pointer().primary_down()) {
        window_chrome::begin_native_drag(ctx);
    }

    // 3. The row at the interaction height.
    tk::Ui row = bar.new_child(tk::UiBuilder()
                                   .with_id_salt("tavrin-title-row")
                                   .with_max_rect(content)
                                   .with_style(row_style(bar))
                                   .with_layout(tk::Layout::left_to_right(tk::Align::Center)));
    return show_menu_strip(row, app, inputs, draft, commands);
}

void show_file_menu(tk::Ui& bar, const tavrin_engine::domain::DocumentSession& session, bool shown,
                    bool idle, std::vector<UiCommand>& commands) {
    kestro_core::menu::behavior_menu::show_menu(
        bar, kestro_core::i18n::kit_text(bar.ctx(), "menu.file"),
        [&](tk::Ui& popup, const MenuLevel& level) {
            // The callback captures by reference, so it must not outlive this call.
            // file_menu_items is given idle before shown, the reverse of this function's own
            // parameters; both are bool, so the compiler would not notice a swap.
            file_menu_items(popup, level, session, idle, shown, commands);
        });
}

void show_edit_menu(tk::Ui& bar, const tavrin_engine::domain::DocumentSession& session,
                    app::ViewState& draft, std::vector<UiCommand>& commands) {
    kestro_core::menu::behavior_menu::show_menu(
        bar, kestro_core::i18n::kit_text(bar.ctx(), "menu.edit"),
        [&](tk::Ui& popup, const MenuLevel& level) {
            // The draft is passed on as a mutable reference, which lets the edit items change view
            // state directly besides pushing commands.
            edit_menu_items(popup, level, session, draft, commands);
        });
}

void show_play_menu(tk::Ui& bar, const tavrin_engine::domain::DocumentSession& session,
                    const app::FrameDrawInputs& inputs, app::ViewState& draft,
                    std::vector<UiCommand>& commands) {
    kestro_core::menu::behavior_menu::show_menu(
        bar, kestro_core::i18n::kit_text(bar.ctx(), "menu.play"),
        [&](tk::Ui& popup, const MenuLevel& level) {
            // Of the frame's inputs only the audio part is handed on.
            play_menu_items(popup, level, session, inputs.audio, draft, commands);
        });
}

} // namespace tavrin::ui::workspace

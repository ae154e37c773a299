/*
 * Draws a menu heading with its popup, and holds what headings and popups share: key handling,
 * highlight state, style copies and the framed panel. A heading first registers in its bar's
 * record; then a waiting bar step, a click or an arrow key decides whether its popup is open.
 * Painting comes after that, so heading and popup show the result in the same pass. The look and
 * the bar are found through tags on the enclosing Ui; without them a default look applies and no
 * bar record is touched.
 */
#include "kestro_core/menu/behavior_menu.hpp"

#include "kestro_core/components/controls/controls.hpp"
#include "kestro_core/components/controls/keys.hpp"
#include "kestro_core/menu/behavior_bar.hpp"
#include "kestro_core/menu/behavior_state.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/theme/window_chrome_state.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/memory.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::menu::behavior_menu {

using toolkit::Key;

// Reports through open_request that a key asks for the menu, and returns true only for Arrow Up on
// a bar heading, which means starting at the last entry. open_request is set but not cleared here,
// so the caller must start it at false.
bool heading_keys(toolkit::Ui& ui, const toolkit::Response& heading, bool is_submenu_heading,
                  bool& open_request) {
    if (!heading.enabled || !heading.has_focus) {
        return false;
    }
    toolkit::Context& ctx = ui.ctx();
    // Up and Down stay unconsumed on a submenu heading, because the menu around it uses them to
    // move between its entries.
    if (is_submenu_heading) {
        if (consume_key(ctx, Key::ArrowRight)) {
            open_request = true;
        }
        return false;
    }
    if (consume_key(ctx, Key::ArrowUp)) {
        open_request = true;
        return true;
    }
    if (consume_key(ctx, Key::ArrowDown)) {
        open_request = true;
    }
    return false;
}

void set_submenu_open(toolkit::Ui& ui, const toolkit::Response& heading, bool is_submenu_heading,
                      toolkit::Id popup, bool open_request) {
    if (!open_request) {
        return;
    }
    toolkit::Context& ctx = ui.ctx();
    // The focus goes to the heading first; run_keys accepts that as belonging to the menu and can
    // then move on to an entry.
    behavior_state::focus_item(ctx, heading.id);
    if (is_submenu_heading) {
        const uint64_t pass = ctx.pass_number();
        // Without this stamp the parent would drop the child on its next read, since a child
        // counts as open only if it was shown in this pass or the one before.
        behavior_state::mark_menu_shown(ctx, popup, pass);
        if (const auto parent = behavior_state::enclosing_menu(ui)) {
            behavior_state::set_open_submenu(ctx, *parent, pass, popup);
        }
    } else {
        ctx.open_popup(popup);
    }
}

HeadingPopup heading_popup(toolkit::Context& ctx, const toolkit::Response& heading,
                           toolkit::PopupCloseBehavior close_behavior) {
    HeadingPopup out{heading.id.with("popup"), close_behavior};
    const bool activated = heading.fake_primary_click || heading.clicked_by[0];
    // The click that opens the popup must not also count as a click that closes it, so clicks are
    // ignored for this one pass.
    if (activated) {
        out.close_behavior = toolkit::PopupCloseBehavior::IgnoreClicks;
    }
    if (activated || ctx.is_popup_open(out.popup_id)) {
        ctx.move_to_top({toolkit::Order::Foreground, out.popup_id});
    }
    return out;
}

// Disabled goes before everything else, and pressed before highlighted. An open menu keeps its
// heading highlighted even without pointer or focus.
EntryState entry_state(const toolkit::Response& response, bool open) {
    if (!response.enabled) {
        return EntryState::Idle;
    }
    if (response.is_pointer_button_down_on) {
        return EntryState::Pressed;
    }
    return response.hovered || response.has_focus || open ? EntryState::Highlighted
                                                          : EntryState::Idle;
}

// Works on a copy, so the callback does not change the style that ui itself uses.
std::shared_ptr<const toolkit::Style> styled(const toolkit::Ui& ui, const StyleCallback& callback) {
    auto style = std::make_shared<toolkit::Style>(ui.style());
    // Both the holder and the function inside it may be empty; the copy is then returned
    // unchanged.
    if (callback && *callback) {
        (*callback)(*style);
    }
    return style;
}

void popup_frame(toolkit::Ui& ui, const MenuPopupFrame& frame,
                 const std::function<void(toolkit::Ui&)>& add) {
    toolkit::Painter painter = ui.painter();
    // The slot is reserved before the content draws, so the frame ends up beneath it although its
    // size is known only afterwards.
    const toolkit::ShapeSlot slot = painter.add_slot();
    const toolkit::Vec2 margin{frame.margin, frame.margin};
    toolkit::Rect inner = ui.available_rect();
    inner.min = inner.min + margin;
    inner.max = inner.max - margin;
    toolkit::Ui content = ui.new_child(toolkit::UiBuilder().with_max_rect(inner));
    add(content);
    // The frame follows the space the content really used: with a margin of 6, content of 100 by
    // 40 gives a frame of 112 by 52.
    const toolkit::Rect covered = content.min_rect().expand2(margin);
    // The cast drops any fraction, so 8.7 becomes 8, and the radius has to lie between 0 and 255.
    const auto radius = toolkit::CornerRadius::same(static_cast<uint8_t>(frame.corner_radius));
    std::vector<toolkit::Shape> shapes;
    // Shadows go into the list before the panel, so that the panel paints over them.
    for (const toolkit::RectShape& shadow :
         components::controls::shadow_shapes(covered, radius, frame.shadow)) {
        shapes.emplace_back(shadow);
    }
    shapes.emplace_back(
        toolkit::RectShape{covered, radius, frame.fill, frame.stroke, toolkit::StrokeKind::Inside});
    painter.set_all(slot, std::move(shapes));
    // The content was laid out in a child Ui, so the parent must be told how much room it took.
    ui.advance_cursor_after_rect(covered);
}

toolkit::Response show_menu(toolkit::Ui& bar, std::string_view heading,
                            const MenuContent& content) {
    toolkit::Context& ctx = bar.ctx();
    const MenuConfig* config = bar.tag<MenuConfig>(MENU_CONFIG_TAG);
    const toolkit::Id* bar_tag = bar.tag<toolkit::Id>(MENU_BAR_TAG);
    // A null id means that the heading is in no bar, and the bar steps below are then skipped.
    const toolkit::Id bar_id = bar_tag != nullptr ? *bar_tag : toolkit::Id{};
    const MenuConfig look = config != nullptr ? *config : MenuConfig{};

    // The heading: its text with 7 px padding either side, the row's interaction height.
    const toolkit::FontId font = bar.style().font(toolkit::TextStyle::Button);
    const auto galley =
        ctx.layout(toolkit::LayoutJob::simple(std::string(heading), font, look.heading_text));
    const float height = bar.style().spacing.interact_size.y;
    toolkit::Response r = bar.allocate_exact_size({galley->size().x + 14.0f, height},
                                                  toolkit::Sense::click_focusable());
    const toolkit::Id popup = r.id.with("popup");
    window_chrome::describe_button(r, ctx, r.id, heading);
    if (!bar_id.is_null()) {
        const toolkit::Id nav_id = behavior_state::bar_navigation_id(bar_id);
        auto& nav = ctx.memory().get_temp_or_insert_with<behavior_state::MenuBarNavigation>(
            nav_id, [] { return behavior_state::MenuBarNavigation{}; });
        // show_bar stamps the record before its menus draw. Id and rectangle are added together
        // because the bar pairs them by index.
        if (nav.pass_stamp == ctx.pass_number()) {
            nav.headings.push_back({r.id, r.enabled});
            nav.heading_rects.push_back(r.rect);
        }
        if (nav.heading_to_open == r.id) {
            // Cleared even when the heading is disabled, so an old request cannot open the menu
            // once it is enabled again.
            nav.heading_to_open = toolkit::Id{};
            if (r.enabled && !ctx.is_popup_open(popup)) {
                ctx.open_popup(popup);
            }
        }
    }
    if (r.enabled && r.clicked()) {
        if (ctx.is_popup_open(popup)) {
            ctx.close_popup();
        } else {
            ctx.open_popup(popup);
        }
    }
    bool open_request = false;
    const bool upwards = heading_keys(bar, r, false, open_request);
    if (open_request) {
        // Must be stored before the popup draws, because the menu's restart reads and clears the
        // pick.
        behavior_state::store_navigation(ctx, popup,
                                         upwards ? behavior_state::PendingPick::Last
                                                 : behavior_state::PendingPick::First);
        set_submenu_open(bar, r, false, popup, true);
    }
    // Read after the bar step, the click and the keys have acted, so the heading is painted in its
    // new state.
    const bool open = ctx.is_popup_open(popup);

    if (bar.is_visible()) {
        toolkit::Painter p = bar.painter();
        const auto radius = toolkit::CornerRadius::same(5);
        const bool selected = open && bar.is_enabled();
        // The open look goes before the hover look. Focus alone gives no fill; the ring at the end
        // shows it.
        if (selected) {
            p.rect(r.rect, radius, look.heading_open, look.heading_open_stroke);
        } else if (entry_state(r, false) != EntryState::Idle && r.hovered) {
            p.rect_filled(r.rect, radius, look.heading_hover);
        }
        // The heading is 14 px wider than its text, so a 40 px text is centred in 54 px and starts
        // 7 px in.
        p.galley({r.rect.center().x - galley->size().x / 2.0f,
                  r.rect.center().y - galley->size().y / 2.0f},
                 galley, look.heading_text);
    }

    const HeadingPopup shown = heading_popup(ctx, r, toolkit::PopupCloseBehavior::CloseOnClick);
    toolkit::PopupOptions options;
    options.close_behavior = shown.close_behavior;
    toolkit::popup_below(bar, popup, r, options, [&](toolkit::Ui& area) {
        area.set_style(styled(area, look.popup_style));
        // A popup the pointer has just switched to is only being measured here, so the pass is
        // discarded rather than shown half finished.
        if (area.is_sizing_pass() && behavior_bar::switched_before_drawing(ctx, bar_id, r.id)) {
            ctx.request_discard(behavior_bar::MEASURE_HOVERED_REASON);
        }
        popup_frame(area, look.frame, [&](toolkit::Ui& inside) {
            inside.set_min_width(behavior_state::menu_width(ctx, popup));
            // The null parent marks a top-level menu: closing it then acts on the popup, and Left
            // steps along the bar.
            content(inside, behavior_state::MenuLevel{r.id, popup, toolkit::Id{}, bar_id});
        });
    });
    behavior_state::sync_open_menu(bar, popup, r.fake_primary_click, ctx.is_popup_open(popup));
    // Asked again because the popup's content may have closed it while drawing.
    if (r.has_focus && !ctx.is_popup_open(popup)) {
        components::controls::paint_focus_ring(bar, r, theme::current(bar), true);
    }
    return r;
}

} // namespace kestro_core::menu::behavior_menu

/*
 * Provides the parts of a custom window frame: three round window buttons, their colours and
 * labels, resize borders, and the start of a native window drag. window_controls sends minimize
 * and maximize commands itself but only reports a close click to its caller. For resizing,
 * resize_borders turns the pointer position into a zone, the zone into a cursor, and a press into
 * either a callback or a native resize. The helpers keep no state; whether the window is maximized
 * or active is passed to the buttons.
 */
#include "kestro_core/components/window_chrome/chrome.hpp"

#include <array>
#include <string>

#include "kestro_core/i18n/kit_catalog.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "kestro_core/toolkit/widgets.hpp"

namespace kestro_core::window_chrome {

namespace {

using toolkit::Color32;
using toolkit::Rect;
using toolkit::Vec2;

// Fits three circles exactly: centres at 6.5, 27.5 and 48.5, with the last one ending at 55.
constexpr float AREA_WIDTH = 55.0f;
constexpr float AREA_HEIGHT = 26.0f;
constexpr float STEP = 21.0f;
constexpr float FIRST_CENTRE = 6.5f;
constexpr float RADIUS = 6.5f;
// Corners reach further in than edges, which makes diagonal resizing easier to hit.
constexpr float CORNER = 12.0f;
constexpr float EDGE = 7.0f;

// Draws the symbol around the centre c. For maximize, two small triangles point outwards to
// opposite corners; once maximized they point inwards to suggest restoring.
void paint_glyph(toolkit::Painter& p, ControlKind kind, bool maximized, Vec2 c) {
    const Color32 ink = Color32::from_black_alpha(145);
    switch (kind) {
    case ControlKind::Close:
        p.line_segment({c.x - 2.25f, c.y - 2.25f}, {c.x + 2.25f, c.y + 2.25f}, {1.1f, ink});
        p.line_segment({c.x - 2.25f, c.y + 2.25f}, {c.x + 2.25f, c.y - 2.25f}, {1.1f, ink});
        break;
    case ControlKind::Minimize:
        p.line_segment({c.x - 2.65f, c.y}, {c.x + 2.65f, c.y}, {1.2f, ink});
        break;
    case ControlKind::Maximize:
        if (!maximized) {
            p.convex_polygon({{c.x - 2.45f, c.y - 0.55f},
                              {c.x - 2.45f, c.y - 2.45f},
                              {c.x - 0.55f, c.y - 2.45f}},
                             ink, {});
            p.convex_polygon({{c.x + 2.45f, c.y + 0.55f},
                              {c.x + 2.45f, c.y + 2.45f},
                              {c.x + 0.55f, c.y + 2.45f}},
                             ink, {});
        } else {
            p.convex_polygon({{c.x - 0.55f, c.y - 2.45f},
                              {c.x - 0.55f, c.y - 0.55f},
                              {c.x - 2.45f, c.y - 0.55f}},
                             ink, {});
            p.convex_polygon({{c.x + 0.55f, c.y + 2.45f},
                              {c.x + 0.55f, c.y + 0.55f},
                              {c.x + 2.45f, c.y + 0.55f}},
                             ink, {});
        }
        break;
    }
}

} // namespace

WindowButtonLabels button_labels(i18n::Language language) {
    // The values fill the struct by position, so their order must follow its fields.
    return {i18n::kit_text_in(language, "window.close"),
            i18n::kit_text_in(language, "window.minimize"),
            i18n::kit_text_in(language, "window.maximize"),
            i18n::kit_text_in(language, "window.restore")};
}

TitleBarStyle title_bar_style(const toolkit::Context& ctx) {
    const toolkit::Visuals& v = ctx.style().visuals;
    return {v.panel_fill, v.override_text_color.value_or(v.noninteractive.fg_stroke.color),
            v.weak_text_color, v.selection_bg, v.noninteractive.bg_stroke.color};
}

// An inactive window shows the same grey for all three kinds. Pressing lowers the alpha from 255
// to 204, which is 80 percent.
Color32 control_fill(ControlKind kind, bool active, bool pressed) {
    std::array<uint8_t, 3> rgb{85, 85, 92};
    if (active) {
        switch (kind) {
        case ControlKind::Close:
            rgb = {255, 95, 87};
            break;
        case ControlKind::Minimize:
            rgb = {254, 188, 46};
            break;
        case ControlKind::Maximize:
            rgb = {40, 200, 64};
            break;
        }
    }
    return Color32::from_rgba_unmultiplied(rgb[0], rgb[1], rgb[2], pressed ? 204 : 255);
}

// Returns true in the frame in which close was clicked, and leaves the closing to the caller.
bool window_controls(toolkit::Ui& ui, const TitleBarStyle& style, bool maximized, bool active,
                     const WindowButtonLabels& labels) {
    toolkit::Context& ctx = ui.ctx();
    const toolkit::Response area =
        ui.allocate_exact_size({AREA_WIDTH, AREA_HEIGHT}, toolkit::Sense::hover());
    const float cy = area.rect.center().y;
    bool close = false;
    constexpr std::array<ControlKind, 3> order{ControlKind::Minimize, ControlKind::Maximize,
                                               ControlKind::Close};
    for (std::size_t i = 0; i < order.size(); ++i) {
        const ControlKind kind = order[i];
        const Vec2 c{area.rect.min.x + STEP * static_cast<float>(i) + FIRST_CENTRE, cy};
        // Larger than the circle for easier clicking, yet 20 wide at a step of 21, so neighbouring
        // targets do not overlap.
        const Rect hit = Rect::from_center_size(c, {20.0f, 26.0f});
        // Built from the kind and not the loop index, so changing the display order would not move
        // focus or press state to another button.
        const toolkit::Id id =
            ui.id().with_pair("dorvel-window-control", static_cast<uint8_t>(kind));
        const toolkit::Response r = ui.interact(hit, id, toolkit::Sense::click_focusable());
        const std::string_view label = kind == ControlKind::Close      ? labels.close
                                       : kind == ControlKind::Minimize ? labels.minimize
                                       : maximized                     ? labels.restore
                                                                       : labels.maximize;
        describe_button(r, ctx, id, label);
        if (ui.is_visible()) {
            toolkit::Painter p = ui.painter();
            p.circle_filled(c, RADIUS, control_fill(kind, active, r.is_pointer_button_down_on));
            p.circle_stroke(c, RADIUS, {0.75f, Color32::from_black_alpha(active ? 36 : 24)});
            if (r.has_focus) {
                p.circle_stroke(c, 5.5f, {1.5f, style.accent});
            }
            // The pointer anywhere over the area shows all three symbols, while keyboard focus
            // shows only the focused button's.
            if (r.hovered || area.hovered || area.contains_pointer || r.has_focus) {
                paint_glyph(p, kind, maximized, c);
            }
        }
        if (r.clicked()) {
            switch (kind) {
            case ControlKind::Close:
                close = true;
                break;
            case ControlKind::Minimize:
                ctx.send_command(toolkit::MinimizeCommand{});
                break;
            case ControlKind::Maximize:
                // Asks for the opposite of the state the caller passed in, so a wrong flag would
                // make the click repeat the current state.
                ctx.send_command(toolkit::MaximizeCommand{!maximized});
                break;
            }
        }
        toolkit::on_hover_text(ui, r, std::string(label));
    }
    return close;
}

float measure_labels(toolkit::Ui& ui, std::span<const std::string_view> labels) {
    // Besides saving work, this keeps size() - 1 below from wrapping around on an empty list.
    if (labels.empty()) {
        return 0.0f;
    }
    const toolkit::FontId font = ui.style().font(toolkit::TextStyle::Button);
    float width = 0.0f;
    for (const std::string_view label : labels) {
        const auto galley =
            ui.ctx().layout(toolkit::LayoutJob::simple(std::string(label), font, Color32::white()));
        // Each label gets 14 of padding, and 1 is added between neighbours. Text widths of 30 and
        // 40 give 44 + 54 + 1 = 99.
        width += galley->size().x + 14.0f;
    }
    return width + static_cast<float>(labels.size() - 1);
}

uint8_t hit_test_code(ResizeDirection direction) {
    // Indexed by the enumerator's numeric value, so the table must keep the declaration order of
    // ResizeDirection, and a ninth direction would read past its end.
    constexpr std::array<uint8_t, 8> codes{12, 15, 11, 10, 14, 17, 13, 16};
    return codes[static_cast<std::size_t>(direction)];
}

// Corners are tested before edges and use the wider margin. On a screen from (0, 0) to (800, 600),
// (10, 10) is NorthWest and (5, 300) is West, but (10, 300) is no zone, as it lies beyond the edge
// margin of 7. The borders are inclusive, and points outside the rectangle still count as near.
std::optional<ResizeDirection> resize_zone(Vec2 p, Rect screen) {
    const bool near_left = p.x <= screen.min.x + CORNER;
    const bool near_right = p.x >= screen.max.x - CORNER;
    const bool near_top = p.y <= screen.min.y + CORNER;
    const bool near_bottom = p.y >= screen.max.y - CORNER;
    if ((near_left || near_right) && (near_top || near_bottom)) {
        // In a window so small that both sides are near, top wins over bottom and left over right.
        if (near_top) {
            return near_left ? ResizeDirection::NorthWest : ResizeDirection::NorthEast;
        }
        return near_left ? ResizeDirection::SouthWest : ResizeDirection::SouthEast;
    }
    if (p.x <= screen.min.x + EDGE) {
        return ResizeDirection::West;
    }
    if (p.x >= screen.max.x - EDGE) {
        return ResizeDirection::East;
    }
    if (p.y <= screen.min.y + EDGE) {
        return ResizeDirection::North;
    }
    if (p.y >= screen.max.y - EDGE) {
        return ResizeDirection::South;
    }
    return std::nullopt;
}

toolkit::CursorIcon resize_cursor(ResizeDirection direction) {
    switch (direction) {
    case ResizeDirection::NorthWest:
    case ResizeDirection::SouthEast:
        return toolkit::CursorIcon::ResizeNwSe;
    case ResizeDirection::NorthEast:
    case ResizeDirection::SouthWest:
        return toolkit::CursorIcon::ResizeNeSw;
    case ResizeDirection::East:
    case ResizeDirection::West:
        return toolkit::CursorIcon::ResizeHorizontal;
    // Only North and South are left for this case.
    default:
        return toolkit::CursorIcon::ResizeVertical;
    }
}

void resize_borders(toolkit::Context& ctx, const std::function<void(ResizeDirection)>& on_resize) {
    const ResizeInput input = resize_input(ctx);
    // A maximized or fullscreen window has no resize borders, and without a pointer there is
    // nothing to test.
    if (input.maximized || input.fullscreen || !input.pointer) {
        return;
    }
    const std::optional<ResizeDirection> zone = resize_zone(*input.pointer, ctx.screen_rect());
    if (!zone) {
        return;
    }
    // Set before the press is checked, so merely hovering over a border already shows the resize
    // cursor.
    ctx.set_cursor(resize_cursor(*zone));
    if (!input.primary_pressed) {
        return;
    }
    // The press belongs to the border: whatever widget lies under it is not dragged.
    ctx.stop_dragging();
    // A callback replaces the native resize completely; the two never run for the same press.
    if (on_resize) {
        on_resize(*zone);
    } else {
        ctx.begin_native_move_resize(hit_test_code(*zone));
    }
}

// Uses the same native call as resizing, with the caption code in place of a border code.
void begin_native_drag(toolkit::Context& ctx) {
    constexpr uint8_t CAPTION = 2;
    ctx.begin_native_move_resize(CAPTION);
}

bool is_maximized(const toolkit::Context& ctx) {
    (void)viewport_state(ctx);
    return false;
}

} // namespace kestro_core::window_chrome

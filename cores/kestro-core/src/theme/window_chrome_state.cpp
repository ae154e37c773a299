/*
 * Small helpers between the toolkit context and the window chrome: two reduce the context to a few
 * window and pointer facts, one reports a widget to accessibility as a button. They keep no state
 * of their own.
 */
#include "kestro_core/theme/window_chrome_state.hpp"

#include <string>

#include "kestro_core/toolkit/context.hpp"

namespace kestro_core::window_chrome {

ResizeInput resize_input(const toolkit::Context& ctx) {
    const toolkit::WindowInfo& window = ctx.window();
    const toolkit::PointerInfo& pointer = ctx.pointer();
    // An unknown maximized or fullscreen flag counts as false here; viewport_state passes the
    // optionals on unresolved.
    return {pointer.pos, window.maximized.value_or(false), window.fullscreen.value_or(false),
            pointer.pressed[static_cast<int>(toolkit::PointerButton::Primary)]};
}

ViewportState viewport_state(const toolkit::Context& ctx) {
    const toolkit::WindowInfo& window = ctx.window();
    return {window.maximized, window.fullscreen};
}

bool describe_button(const toolkit::Response& response, toolkit::Context& ctx, toolkit::Id id,
                     std::string_view label) {
    if (!ctx.accessibility_active()) {
        return false;
    }
    // Copied so that the id can differ while the caller's response stays unchanged.
    toolkit::Response described = response;
    described.id = id;
    toolkit::WidgetInfo info;
    info.type = toolkit::WidgetType::Button;
    info.enabled = true;
    info.label = std::string(label);
    ctx.widget_info(described, std::move(info));
    return true;
}

} // namespace kestro_core::window_chrome

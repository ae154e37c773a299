/*
 * Takes key presses out of the context's input so that a press which has been acted on isn't
 * handled again by code that runs later in the frame.
 */
#include "kestro_core/components/controls/keys.hpp"

#include "kestro_core/toolkit/context.hpp"

namespace kestro_core::menu {

bool consume_key(toolkit::Context& ctx, toolkit::Key key) {
    return ctx.consume_key(key) > 0;
}

} // namespace kestro_core::menu

namespace kestro_core::components::controls {

using toolkit::Key;

void consume_activation_keys(toolkit::Context& ctx) {
    ctx.consume_key(Key::Space);
    ctx.consume_key(Key::Enter);
}

void clicked_consuming_keys(toolkit::Context& ctx, const toolkit::Response& response) {
    const bool primary_click = response.clicked_by[0] && ctx.pointer().clicked[0];
    // Keys are taken only from a focused widget, and only when the click was synthetic or the
    // pointer clicked too.
    if (response.has_focus && (response.fake_primary_click || primary_click)) {
        consume_activation_keys(ctx);
    }
}

ScrollKeys consume_scroll_keys(toolkit::Context& ctx) {
    ScrollKeys keys;
    // All four keys are consumed on each call, even when several were pressed and the caller acts
    // on just one.
    keys.page_down = ctx.consume_key(Key::PageDown) > 0;
    keys.page_up = ctx.consume_key(Key::PageUp) > 0;
    keys.home = ctx.consume_key(Key::Home) > 0;
    keys.end = ctx.consume_key(Key::End) > 0;
    return keys;
}

} // namespace kestro_core::components::controls

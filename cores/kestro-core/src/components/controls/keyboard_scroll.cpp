/*
 * Scrolls a region with the paging keys, but only when its layer may take the keyboard, which is
 * settled by open popups first and then by a claim kept in the context's temporary memory.
 */
#include "kestro_core/components/controls/keyboard_scroll.hpp"

#include <algorithm>
#include <optional>

#include "kestro_core/components/controls/keys.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"

namespace kestro_core::components::controls {

namespace {

struct KeyboardLayer {
    uint64_t frame = 0;
    toolkit::LayerId layer;
};

toolkit::Id keyboard_layer_id() {
    return toolkit::Id::from_value(0).with("kestro-keyboard-layer");
}

} // namespace

void claim_keyboard_layer(toolkit::Context& ctx, toolkit::LayerId layer) {
    ctx.memory().insert_temp(keyboard_layer_id(), KeyboardLayer{ctx.frame_number(), layer});
}

bool takes_keyboard(const toolkit::Context& ctx, toolkit::LayerId layer) {
    // An open popup shuts out all layers but its own, even one that holds a claim.
    if (ctx.any_popup_open() && !ctx.is_popup_open(layer.id)) {
        return false;
    }
    const std::optional<KeyboardLayer> claim =
        ctx.memory().get_temp<KeyboardLayer>(keyboard_layer_id());
    // A claim made in frame 10 holds in frames 10 and 11 and lapses in 12, so the claiming layer
    // must renew it. Adding on the left avoids unsigned wrap at frame 0.
    if (claim && claim->frame + 1 >= ctx.frame_number()) {
        return claim->layer == layer;
    }
    return true;
}

void keyboard_scroll(toolkit::Ui& ui) {
    toolkit::Context& ctx = ui.ctx();
    if (ctx.wants_keyboard_input() || !takes_keyboard(ctx, ui.layer_id())) {
        return;
    }
    // Consumes the keys only after the checks above, so a region that may not scroll leaves them
    // for others.
    const ScrollKeys keys = consume_scroll_keys(ctx);
    // A page keeps a tenth of the view in sight: a height of 400 moves by 360.
    const float page = std::max(1.0f, 0.9f * ui.clip_rect().height());
    const float full = std::max(ui.min_rect().height(), page);
    float delta = 0.0f;
    if (keys.page_down) {
        delta = -page;
    } else if (keys.page_up) {
        delta = page;
    } else if (keys.home) {
        delta = full;
    } else if (keys.end) {
        delta = -full;
    } else {
        return;
    }
    ui.scroll_with_delta({0.0f, delta});
}

} // namespace kestro_core::components::controls

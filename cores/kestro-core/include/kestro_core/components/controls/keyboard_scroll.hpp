#pragma once

#include "kestro_core/toolkit/id.hpp"

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit

// Page keys for scroll regions whose content has no keyboard handling of its own, and the
// record of which layer takes the keyboard while an overlay (a modal dialog, the command
// palette) is shown.
namespace kestro_core::components::controls {

// Marks `layer` as the one that takes the keyboard this frame; the last mark of a frame
// wins (the topmost overlay). Overlays mark themselves every frame they show.
void claim_keyboard_layer(toolkit::Context& ctx, toolkit::LayerId layer);

// Whether `layer` takes the keyboard: no overlay marked another layer in this frame or the
// previous one, and no popup other than the layer itself is open.
bool takes_keyboard(const toolkit::Context& ctx, toolkit::LayerId layer);

// Scrolls the innermost scroll region around `ui` by the page keys: Page Down and Page Up
// by 0.9 of the visible height (at least 1), Home and End by the larger of the region's
// height and that page (to the start and the end). The first pressed of Page Down, Page
// Up, Home and End decides; all four are taken. Nothing happens, and no key is taken,
// while a text input has the keyboard or the area's layer does not take it.
void keyboard_scroll(toolkit::Ui& ui);

} // namespace kestro_core::components::controls

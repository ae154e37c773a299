#pragma once

#include "kestro_core/toolkit/input.hpp"

namespace kestro_core::toolkit {
class Context;
struct Response;
} // namespace kestro_core::toolkit

// Taking key presses out of the pass's input, so that no later widget acts on them again.
// A press is taken only when neither Ctrl nor the command modifier is held.
namespace kestro_core::menu {

// Takes every press of `key`; whether there was one.
bool consume_key(toolkit::Context& ctx, toolkit::Key key);

} // namespace kestro_core::menu

namespace kestro_core::components::controls {

// Which of the scroll keys were pressed.
struct ScrollKeys {
    bool page_down = false;
    bool page_up = false;
    bool home = false;
    bool end = false;
    bool operator==(const ScrollKeys&) const = default;
};

// Takes the Space and then the Enter presses.
void consume_activation_keys(toolkit::Context& ctx);
// After a control handled its click: when it has the keyboard focus and was activated
// from the keyboard or clicked with the primary button in this pass, takes Space and
// Enter, so the same key does not also activate another control.
void clicked_consuming_keys(toolkit::Context& ctx, const toolkit::Response& response);
// Takes Page Down, Page Up, Home and End in one step.
ScrollKeys consume_scroll_keys(toolkit::Context& ctx);

} // namespace kestro_core::components::controls

#pragma once

#include "kestro_core/toolkit/input.hpp"

namespace kestro_core::toolkit {
class Context;
}

namespace tavrin::ui {

// The modifiers as the window's shortcuts compare them: Alt, Ctrl (or the command
// modifier) and Shift.
struct HeldKeys {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool operator==(const HeldKeys&) const = default;
};

// Whether this pass holds a press of `key` made with exactly `held`; when it does, takes
// the presses of `key` with those modifiers out of the input and returns true.
bool take_exact_press(kestro_core::toolkit::Context& ctx, kestro_core::toolkit::Key key,
                      HeldKeys held);

// Takes the presses of `key` with any modifiers; whether there was one.
bool take_any_press(kestro_core::toolkit::Context& ctx, kestro_core::toolkit::Key key);

} // namespace tavrin::ui

/*
 * Takes key presses out of the pass's input. Each taker first searches the events, then has the
 * context consume the match, so a later check in the same pass no longer finds it; the order of
 * calls decides who gets a key.
 */
#include "ui/key_input.hpp"

#include "kestro_core/toolkit/context.hpp"

#include <variant>

namespace tavrin::ui {

namespace {

using kestro_core::toolkit::Key;
using kestro_core::toolkit::KeyEvent;
using kestro_core::toolkit::Modifiers;

HeldKeys held_of(const Modifiers& m) {
    // Ctrl, command and mac_cmd fold into one flag, so a press that sets one or several of them
    // compares as ctrl.
    return {m.alt, m.ctrl || m.command || m.mac_cmd, m.shift};
}

Modifiers pattern_of(HeldKeys held) {
    Modifiers m;
    m.alt = held.alt;
    m.shift = held.shift;
    m.ctrl = held.ctrl;
    m.command = held.ctrl;
    return m;
}

bool has_press(const kestro_core::toolkit::Context& ctx, Key key, const HeldKeys* held) {
    for (const auto& event : ctx.events()) {
        const auto* k = std::get_if<KeyEvent>(&event);
        if (k != nullptr && k->pressed && k->key == key &&
            (held == nullptr || held_of(k->modifiers) == *held)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool take_exact_press(kestro_core::toolkit::Context& ctx, Key key, HeldKeys held) {
    if (!has_press(ctx, key, &held)) {
        return false;
    }
    ctx.consume_shortcut(pattern_of(held), key);
    return true;
}

bool take_any_press(kestro_core::toolkit::Context& ctx, Key key) {
    if (!has_press(ctx, key, nullptr)) {
        return false;
    }
    // Each consume_shortcut call names one modifier pattern, so the eight combinations of the
    // three flags are gone through in turn.
    for (const bool alt : {false, true}) {
        for (const bool ctrl : {false, true}) {
            for (const bool shift : {false, true}) {
                ctx.consume_shortcut(pattern_of({alt, ctrl, shift}), key);
            }
        }
    }
    return true;
}

} // namespace tavrin::ui

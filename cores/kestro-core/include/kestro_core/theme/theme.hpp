#pragma once

#include "kestro_core/toolkit/color.hpp"

// The kit's theme: fourteen colour roles and three flags, copied freely.
namespace kestro_core::theme {

struct Theme {
    toolkit::Color32 background;     // window and panel background
    toolkit::Color32 surface;        // cards, inactive controls, faint rows
    toolkit::Color32 raised;         // dialogs, popups, text fields, raised controls
    toolkit::Color32 text;           // body text
    toolkit::Color32 muted_text;     // secondary text, the neutral tone
    toolkit::Color32 border;         // outlines and dividers
    toolkit::Color32 accent;         // selection, primary fill, focus
    toolkit::Color32 accent_strong;  // links, accent text, the accent tone
    toolkit::Color32 text_on_accent; // text on an accent fill
    toolkit::Color32 accent_soft;    // selected and active fills: surface tinted with accent
    toolkit::Color32 hover;          // hover fill
    toolkit::Color32 danger;
    toolkit::Color32 success;
    toolkit::Color32 warning;
    bool reduced_motion = false; // animations end at once
    bool dark = true;
    bool comfortable = true; // comfortable (true) or compact (false) density
    bool operator==(const Theme&) const = default;
};

} // namespace kestro_core::theme

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kestro_core/toolkit/response.hpp"
#include "kestro_core/toolkit/shapes.hpp"

namespace kestro_core::toolkit {
class Ui;
}
namespace kestro_core::theme {
struct Theme;
}

// The kit's card: a rounded panel holding content, with hover, selection and elevation.
namespace kestro_core::components::card {

struct CardColors {
    toolkit::Color32 fill;
    toolkit::Color32 stroke;
    bool operator==(const CardColors&) const = default;
};

// The card's fill and outline. Selected: the base mixed towards the soft accent, an accent
// outline. Otherwise the base (raised when elevated, else surface) mixed towards raised by
// the hover progress, an outline towards the accent by it; an outline that is not
// `outlined` fades with the hover progress (an idle card shows none).
CardColors state_colors(const theme::Theme& theme, bool elevated, bool outlined, bool selected,
                        float hover);

// The selection ring (2.5 points outside the rectangle grown by 1.5, accent at alpha 36 dark
// or 26 light) and a tint outline (1 point inside, the tint's bytes times 0.42 dark or 0.34
// light), when the rectangle shows in the area.
void paint_background(toolkit::Ui& ui, toolkit::Rect rect, toolkit::CornerRadius radius,
                      const theme::Theme& theme, bool selected,
                      std::optional<toolkit::Color32> tint);

struct CardSpec {
    // The card's Id salt; else its title; else "card".
    std::optional<std::string> id_salt;
    std::optional<std::string> title;
    bool selected = false;
    // Takes clicks and keyboard focus, and shows hover.
    bool interactive = false;
    // Raised fill and a drop shadow.
    bool elevated = false;
    // Keeps its outline while idle.
    bool outlined = true;
    // Inner margins by size: 0 small, 1 medium, 2 and above large.
    uint8_t size = 0;
    uint8_t corner_radius = 10;
    std::optional<toolkit::Color32> tint;
    // Inner margins (left and right, top and bottom) in place of the size's.
    std::optional<toolkit::Vec2> inner_margin;
};

// Shows a card around `content`, which runs in a child area inside the card's margins.
// An interactive card counts as clicked on a primary click or a keyboard activation (its
// Enter and Space presses are taken out of the input) and reports itself as a button
// labelled with its title, else "Card".
toolkit::Response show(toolkit::Ui& ui, const CardSpec& spec,
                       const std::function<void(toolkit::Ui&)>& content);

} // namespace kestro_core::components::card

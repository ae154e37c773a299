#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/painter.hpp"

namespace kestro_core::theme {
struct Theme;
}
namespace kestro_core::toolkit {
class Ui;
}

namespace kestro_core::search_field {

// What the search field hands its frame painter each frame, after its editor has run.
struct FrameArgs {
    toolkit::Rect box;
    uint8_t radius = 5;
    const theme::Theme& theme;
    // The editor has keyboard focus.
    bool focused = false;
    // The focus transition, 0 to 1.
    float t = 0.0f;
    // Reserved before the editor, so the frame lies under its text.
    toolkit::ShapeSlot slot;
    bool show_icon = true;
    bool has_text = false;
    float width = 0.0f;
    std::optional<std::string_view> key_hint;
};

// Into the slot, in order: a focus ring (enabled area and t > 0.02: the box grown by 1.5,
// radius + 2, a 3-point stroke outside, in the border colour at alpha round(38 t)), the
// fill, in a dark enabled area a faint white line along the bottom, and the border
// (1 + 0.5 t points inside, its colour eased from the idle border to the accent by t).
// Then in front: the search icon (14.5 points, centred at x0 + 15) and, while the field is
// unfocused, empty and at least 96 points wide, the key hint at its right end. A disabled
// area shows no ring and a faded icon; an invisible painter adds nothing.
void paint_frame(const toolkit::Ui& ui, const FrameArgs& args);

} // namespace kestro_core::search_field

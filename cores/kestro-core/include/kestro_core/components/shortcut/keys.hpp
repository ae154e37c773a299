#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kestro_core/toolkit/response.hpp"

namespace kestro_core::toolkit {
class Context;
class Ui;
struct FontId;
} // namespace kestro_core::toolkit

// Keyboard keys shown as small rounded chips in a row (the palette's footer hints).
namespace kestro_core::shortcut {

// The keys of a row: one key text, or a list of them (the list is ignored when the single
// text is given). A key text is shown as it is; "↑↓" is one chip.
struct KeyList {
    std::optional<std::string_view> single;
    std::span<const std::string_view> keys;

    std::span<const std::string_view> texts() const {
        return single ? std::span<const std::string_view>(&*single, 1) : keys;
    }
};

constexpr float KEY_TEXT_SIZE = 11.0f;
constexpr float KEY_CHIP_GAP = 3.0f;
constexpr float KEY_ROW_HEIGHT = 20.0f;
constexpr float KEY_CHIP_HEIGHT = 19.0f;

// One chip width per key: the text's width in `font` on one line + 11, at least 20.
std::vector<float> key_chip_widths(toolkit::Context& ctx, KeyList keys,
                                   const toolkit::FontId& font);

// Allocates the row (the chips 3 points apart, 20 high; nothing for no keys), sensing hover
// only, describes it as a label of the keys joined with " + ", and paints the chips: 19
// high, corner radius 5, filled with the surface mixed 55 % towards the hover fill, each
// key's text centred at 11 points in the muted text colour.
toolkit::Response show_keys(toolkit::Ui& ui, KeyList keys);

} // namespace kestro_core::shortcut

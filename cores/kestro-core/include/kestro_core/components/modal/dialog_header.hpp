#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestro_core/icons/icon.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/color.hpp"
#include "kestro_core/toolkit/text.hpp"

namespace kestro_core::toolkit {
class Ui;
struct Response;
} // namespace kestro_core::toolkit

// The text columns inside kit containers: a dialog header's title and description, and
// an icon-label row's label and detail.
namespace kestro_core::components {

struct DialogHeaderSpec {
    std::string title;
    std::string close_label;
    // Shown when present, even when empty.
    std::optional<std::string> description;
    icons::Icon icon = icons::Icon::None;
    // None: no tone tile.
    std::optional<theme::Tone> tone;
    bool closable = true;
};

namespace modal {

// The header's text column, `width` wide (at least 32): the title at 15.5 px and the
// description at 12 px, both wrapped, 2 px apart.
toolkit::Response show_header_text(toolkit::Ui& ui, float width, const DialogHeaderSpec& spec,
                                   toolkit::Color32 title_colour,
                                   toolkit::Color32 description_colour);

// The dialog's close button in a right-aligned row (items at the top): the cross (Icon 76,
// Quiet, size 4) with `close_label` as its hover text; sets `close` when clicked.
void show_close_button(toolkit::Ui& ui, std::string_view close_label, bool& close);

} // namespace modal

namespace controls {

// An icon-label row's text column, `width` wide: the prepared label, then a non-empty
// detail at 11 px in `detail_colour`, both wrapped, 2 px apart.
toolkit::Response show_row_text(toolkit::Ui& ui, toolkit::LayoutJob label, float width,
                                const std::string& detail, toolkit::Color32 detail_colour);

} // namespace controls
} // namespace kestro_core::components

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/response.hpp"

namespace kestro_core::toolkit {
class Ui;
}

// The kit's one-line search box: a framed input with a search icon, a placeholder, a round
// clear button once something is typed and an optional key hint while idle. Escape clears
// the text, then gives the focus up; an input-method composition keeps the focus.
namespace kestro_core::search_field {

struct SearchFieldSpec {
    // Requested width; 280 when absent.
    std::optional<float> width;
    // Combined with the area's Id to give the field's Id.
    uint64_t id_salt = 0;
    std::string& query;
    std::string_view placeholder;
    // Hover text and accessible label of the clear button.
    std::string_view clear_label;
    // Accessible label of the input; the placeholder when absent.
    std::optional<std::string_view> label;
    std::optional<std::string_view> shortcut_hint;
    // 0 follows the theme's density; 1 to 3 are fixed; larger bytes read as 0.
    uint8_t size = 0;
};

struct SearchFieldResponse {
    // The input's response, marked changed when the field emptied the text itself.
    toolkit::Response response;
    // The field emptied the text in this frame (Escape or the clear button).
    bool cleared = false;
};

// The field's width: within a finite available width at most max(available, 24); in an
// unbounded area max(requested, 72), or 240 without a finite request; never below
// min(cap, 72).
float field_width(std::optional<float> requested, float available);

// The input's rectangle in the field: left of it the lead area (28, or 4 below 64 wide),
// right of it `reserve`; at least 24 wide, its left edge at most right - 24.
toolkit::Rect input_rect(toolkit::Rect field, float reserve);

SearchFieldResponse show(toolkit::Ui& ui, const SearchFieldSpec& spec);

} // namespace kestro_core::search_field

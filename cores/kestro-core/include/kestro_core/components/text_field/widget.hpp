#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestro_core/components/controls/focus.hpp"
#include "kestro_core/icons/icon.hpp"
#include "kestro_core/toolkit/color.hpp"
#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/id.hpp"
#include "kestro_core/toolkit/response.hpp"

namespace kestro_core::theme {
struct Theme;
}
namespace kestro_core::toolkit {
class Ui;
}

// The kit's general one-line form input: a framed box around the toolkit's editor, with an
// optional leading icon, prefix and suffix, a status (a check mark when valid; a warning or
// error border and a message row under the box) and a secret mode with a reveal button.
namespace kestro_core::text_field {

struct TextFieldSpec {
    // The caller's text, edited in place.
    std::string& text;
    // Warning and Error show their non-empty message under the box.
    controls::FieldStatus status = {};
    std::optional<float> width = {};
    std::optional<float> height = {};
    std::optional<float> text_size = {};
    std::optional<float> left_padding = {};
    uint64_t id_salt = 0;
    std::string_view placeholder = {};
    // The reveal button's labels: while hidden (it reveals) and while revealed (it hides).
    std::string_view reveal_label = {};
    std::string_view hide_label = {};
    std::optional<std::string_view> accessible_label = {};
    std::optional<std::string_view> prefix = {};
    std::optional<std::string_view> suffix = {};
    bool secret = false;
    bool monospace = false;
    // 0 follows the density, 1 small, 2 medium, 3 large.
    uint8_t size_variant = 0;
    icons::Icon leading_icon = icons::Icon::None;
};

struct VariantMetrics {
    float height = 28.0f;
    float text_size = 13.0f;
    uint8_t radius = 5;
};
VariantMetrics variant_metrics(uint8_t variant, bool comfortable);

// The field's width: the requested width (260 when none) clamped between min(64, L) and
// the largest width L; see the implementation for L with an unbounded area.
float field_width(std::optional<float> requested, float available);

// Where the typed text goes in the box: after the leading icon (26) or the left padding
// and the prefix; before the right padding or the suffix and the right-hand reserve
// (26 for the reveal button, 20 for the check mark). It keeps 24 points when the box has
// them.
toolkit::Rect text_rect(toolkit::Rect box, float lead, float prefix_width, float pad,
                        float suffix_width, float reserve);

// Shows the field and returns its editor's response.
toolkit::Response show(const TextFieldSpec& spec, toolkit::Ui& ui);

// The row under the box: a 14-point status icon and the message at 11 points, wrapped to
// the row, both in the status colour.
void show_message_row(toolkit::Ui& ui, float width, icons::Icon icon, toolkit::Color32 color,
                      std::string_view message);

} // namespace kestro_core::text_field

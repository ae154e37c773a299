#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kestro_core/icons/icon.hpp"
#include "kestro_core/toolkit/color.hpp"
#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/id.hpp"
#include "kestro_core/toolkit/response.hpp"
#include "kestro_core/toolkit/text.hpp"

namespace kestro_core::toolkit {
class Context;
class Painter;
class Ui;
} // namespace kestro_core::toolkit

// One of a few choices side by side in a rounded track; the chosen one sits on a raised
// thumb that fades over to a new choice. Pointer clicks and Arrow Left / Right, Home and
// End choose; the keys also move the focus.
namespace kestro_core::segmented_control {

struct SegmentedSpec {
    // The wanted width; none is the natural width.
    std::optional<float> width;
    uint64_t id_salt = 0;
    // Off: a pointer click leaves no keyboard focus on the segment.
    bool focus_on_click = false;
    // 0 follows the density, 1 small, 2 medium, 3 large.
    uint8_t size = 0;
};

struct Segment {
    std::string_view label;
    icons::Icon icon = icons::Icon::None;
    bool enabled = true;
};

// The height, label size and corner radii of a size.
struct SizeMetrics {
    float height = 24.0f;
    float label_size = 12.0f;
    uint8_t track_radius = 6;
    uint8_t segment_radius = 4;
};
SizeMetrics size_metrics(uint8_t size, bool comfortable);

// The selected index is the caller's; one naming no segment shows no thumb. The response
// is changed when the choice changed in this pass.
toolkit::Response show(const SegmentedSpec& spec, toolkit::Ui& ui, std::size_t& selected,
                       std::span<const Segment> segments);

// Each label's one-line width at `label_size`, plus 38 with an icon, else 22.
std::vector<float> segment_widths(std::span<const Segment> segments, toolkit::Ui& ui,
                                  float label_size);
// The natural widths scaled to fill `inner` (all 0 when they sum to 0).
std::vector<float> scaled_widths(std::span<const float> natural, float inner);
// The control's width: the requested (or natural) width, at most the available one, at
// least 4; a requested width that is not a number gives the available width.
float control_width(std::optional<float> requested, float natural, float available);
// The indices of the segments that can be chosen; none in a disabled area.
std::vector<std::size_t> enabled_indices(std::span<const Segment> segments, const toolkit::Ui& ui);

struct KeyMove {
    bool moved = false;
    std::size_t position = 0;
    bool operator==(const KeyMove&) const = default;
};
// Takes Arrow Right, Arrow Left, Home and End (pressed without Ctrl or Command) out of the
// input; the first of them in that order acts, wrapping at both ends.
KeyMove handle_keys(toolkit::Context& ctx, std::size_t position, std::size_t count);
// Cancels any pending Tab or arrow focus move and focuses segment `index`.
void focus_segment(toolkit::Context& ctx, toolkit::Id parent, std::size_t index);

// The label as is when it fits `room` (+ 0.5); else its longest prefix followed by "…"
// that fits, cut between Unicode scalars; "…" alone when nothing else fits.
std::shared_ptr<const toolkit::Galley> fit_label(toolkit::Context& ctx, std::string_view label,
                                                 const toolkit::FontId& font, float room);
// Paints the label with every glyph in `color`.
void paint_label(toolkit::Painter& painter, toolkit::Vec2 pos,
                 std::shared_ptr<const toolkit::Galley> galley, toolkit::Color32 color);

} // namespace kestro_core::segmented_control

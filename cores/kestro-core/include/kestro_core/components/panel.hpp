#pragma once

#include <functional>
#include <optional>

#include "kestro_core/toolkit/color.hpp"
#include "kestro_core/toolkit/id.hpp"
#include "kestro_core/toolkit/shapes.hpp"

namespace kestro_core::toolkit {
class Context;
class Ui;
struct Response;
} // namespace kestro_core::toolkit

// A fixed-size panel along one side of an area: a framed strip whose content runs inside
// its inner margins. It remembers its rectangle under its Id with "Panel".
namespace kestro_core::components::panel {

enum class Side : uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

struct Margin {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
    bool operator==(const Margin&) const = default;
};

struct PanelFrame {
    Margin inner_margin;
    toolkit::Color32 fill;
    toolkit::Stroke stroke;
};

struct PanelConfig {
    Side side = Side::Bottom;
    toolkit::Id id;
    std::optional<float> default_size;
    // The size is kept within this range.
    float min_size = 0.0f;
    float max_size = 0.0f;
    PanelFrame frame;
};

// The panel's rectangle as last shown.
std::optional<toolkit::Rect> stored_rect(const toolkit::Context& ctx, toolkit::Id id);

// Shows the panel along `config.side` of the area's space and runs `add` in its inner
// area; returns the panel's response (hover only).
toolkit::Response show(toolkit::Ui& area, const PanelConfig& config,
                       const std::function<void(toolkit::Ui&)>& add);

} // namespace kestro_core::components::panel

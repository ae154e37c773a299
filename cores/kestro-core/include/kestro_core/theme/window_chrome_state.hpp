#pragma once

#include <optional>
#include <string_view>

#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/id.hpp"

namespace kestro_core::toolkit {
class Context;
struct Response;
} // namespace kestro_core::toolkit

// What the window's own title bar and resize borders read of the window each frame.
namespace kestro_core::window_chrome {

// The input the custom resize borders act on, from one read of the frame's input.
struct ResizeInput {
    // The pointer's latest position; none when it is not over the window.
    std::optional<toolkit::Vec2> pointer;
    // States the window layer has not reported count as false.
    bool maximized = false;
    bool fullscreen = false;
    // The primary button was pressed in this frame.
    bool primary_pressed = false;
    bool operator==(const ResizeInput&) const = default;
};

// The window's maximized and full-screen states exactly as the window layer reported them
// (none where it reported nothing).
struct ViewportState {
    std::optional<bool> maximized;
    std::optional<bool> fullscreen;
    bool operator==(const ViewportState&) const = default;
};

ResizeInput resize_input(const toolkit::Context& ctx);

ViewportState viewport_state(const toolkit::Context& ctx);
// The title bar's name for the same read.
inline ViewportState is_maximized_raw(const toolkit::Context& ctx) {
    return viewport_state(ctx);
}

// While something reads the accessibility tree: describes the widget as an enabled button
// labelled `label` and returns true. Otherwise builds nothing and returns false.
bool describe_button(const toolkit::Response& response, toolkit::Context& ctx, toolkit::Id id,
                     std::string_view label);

} // namespace kestro_core::window_chrome

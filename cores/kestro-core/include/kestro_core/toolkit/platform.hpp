#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestro_core/toolkit/geometry.hpp"

// What the UI asks of the window in a frame, and what it can learn of it.
namespace kestro_core::toolkit {

enum class CursorIcon : uint8_t {
    Default = 0,
    Hidden,
    PointingHand,
    Text,
    Move,
    Grab,
    Grabbing,
    NotAllowed,
    Wait,
    Crosshair,
    ResizeHorizontal,
    ResizeVertical,
    ResizeNeSw,
    ResizeNwSe,
    ResizeNorth,
    ResizeSouth,
    ResizeEast,
    ResizeWest,
    ResizeNorthEast,
    ResizeNorthWest,
    ResizeSouthEast,
    ResizeSouthWest,
};

// A region of the window that the window system treats as title bar or border: pressing
// there moves or resizes the window natively (the kit draws its own title bar).
enum class HitKind : uint8_t {
    Draggable = 0,
    ResizeTopLeft,
    ResizeTop,
    ResizeTopRight,
    ResizeRight,
    ResizeBottomRight,
    ResizeBottom,
    ResizeBottomLeft,
    ResizeLeft,
};

struct HitRegion {
    Rect rect;
    HitKind kind = HitKind::Draggable;
    bool operator==(const HitRegion&) const = default;
};

struct CloseWindowCommand {
    bool operator==(const CloseWindowCommand&) const = default;
};
struct MinimizeCommand {
    bool operator==(const MinimizeCommand&) const = default;
};
struct MaximizeCommand {
    bool maximized = true; // false restores
    bool operator==(const MaximizeCommand&) const = default;
};
struct FullscreenCommand {
    bool fullscreen = true;
    bool operator==(const FullscreenCommand&) const = default;
};
struct TitleCommand {
    std::string title;
    bool operator==(const TitleCommand&) const = default;
};

// Hands the pointer to the window system, which then moves the window (hit-test code 2,
// the caption) or resizes it from an edge or corner (10 left, 11 right, 12 top, 13 top
// left, 14 top right, 15 bottom, 16 bottom left, 17 bottom right) with its own snapping
// and feedback.
struct NativeMoveResizeCommand {
    uint8_t code = 2;
    bool operator==(const NativeMoveResizeCommand&) const = default;
};

// Requests to the window, carried out by the shell after the frame (a test reads them).
using WindowCommand = std::variant<CloseWindowCommand, MinimizeCommand, MaximizeCommand,
                                   FullscreenCommand, TitleCommand, NativeMoveResizeCommand>;

// What the presented pass of a frame asks of the window.
struct PlatformOutput {
    CursorIcon cursor = CursorIcon::Default;
    std::vector<WindowCommand> commands;
    std::optional<std::string> copied_text;
    // Text input is wanted (a text field has focus); the input method's candidate window
    // goes next to `ime_rect`.
    bool wants_text_input = false;
    std::optional<Rect> ime_rect;
    std::vector<HitRegion> hit_regions;
    bool operator==(const PlatformOutput&) const = default;
};

// The native window behind the shell, for dialogs that attach to it. None under Wayland
// and in headless contexts.
struct NativeWindow {
    std::optional<uint64_t> x11_window;
    std::optional<std::string> x11_display;
    bool operator==(const NativeWindow&) const = default;
};

} // namespace kestro_core::toolkit

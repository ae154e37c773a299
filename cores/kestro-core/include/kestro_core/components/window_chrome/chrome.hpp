#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "kestro_core/i18n/catalog_language.hpp"
#include "kestro_core/theme/window_chrome_state.hpp"
#include "kestro_core/toolkit/color.hpp"
#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/platform.hpp"

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit

// The borderless main window's own controls: the three round window buttons, the width of
// the title bar's menu strip, the resize borders and the native move.
namespace kestro_core::window_chrome {

struct WindowButtonLabels {
    std::string_view close;
    std::string_view minimize;
    std::string_view maximize;
    std::string_view restore;
    bool operator==(const WindowButtonLabels&) const = default;
};

// "window.close", "window.minimize", "window.maximize" and "window.restore" in `language`
// (then English, then the key).
WindowButtonLabels button_labels(i18n::Language language);

struct TitleBarStyle {
    toolkit::Color32 background;
    toolkit::Color32 text;
    toolkit::Color32 muted_text;
    toolkit::Color32 accent;
    toolkit::Color32 border;
    bool operator==(const TitleBarStyle&) const = default;
};

// From the context's style: the panel fill, the override text colour (else the
// non-interactive foreground), the weak text colour, the selection fill and the
// non-interactive background stroke colour.
TitleBarStyle title_bar_style(const toolkit::Context& ctx);

// Window control kinds, left to right minimize, maximize or restore, close.
enum class ControlKind : uint8_t { Close = 0, Minimize = 1, Maximize = 2 };

// The fill of a control: its colour when `active` (close rgb(255, 95, 87), minimize
// rgb(254, 188, 46), maximize rgb(40, 200, 64)), else rgb(85, 85, 92); while pressed, that
// colour at alpha 204.
toolkit::Color32 control_fill(ControlKind kind, bool active, bool pressed);

// The three controls in a 55 x 26 area, centres at left + 21 i + 6.5; minimize and maximize
// or restore send their window commands; true when close was clicked.
bool window_controls(toolkit::Ui& ui, const TitleBarStyle& style, bool maximized, bool active,
                     const WindowButtonLabels& labels);

// The width a row of menu titles needs: each laid out in the style's button font (14 px
// proportional when it has none) + 14, and 1 per gap; 0 for no labels.
float measure_labels(toolkit::Ui& ui, std::span<const std::string_view> labels);

// Resize directions in the toolkit's order.
enum class ResizeDirection : uint8_t {
    North = 0,
    South,
    East,
    West,
    NorthEast,
    SouthEast,
    NorthWest,
    SouthWest
};

// The non-client hit-test code of a direction (12, 15, 11, 10, 14, 17, 13, 16).
uint8_t hit_test_code(ResizeDirection direction);

// The resize zone under the pointer: corners within 12 px of two edges, else the left or
// right edge within 7 px, else the top or bottom edge within 7 px.
std::optional<ResizeDirection> resize_zone(toolkit::Vec2 pointer, toolkit::Rect screen);
// The cursor shown over a zone.
toolkit::CursorIcon resize_cursor(ResizeDirection direction);

// Once per frame: over a zone, its cursor; a primary press there stops the pointer's use
// by the UI and calls `on_resize`, or without one starts the native resize. Nothing while
// the window is maximized or full screen, or without a pointer.
void resize_borders(toolkit::Context& ctx,
                    const std::function<void(ResizeDirection)>& on_resize = {});

// Starts a native move of the window (the title bar calls it when a drag on its empty area
// begins).
void begin_native_drag(toolkit::Context& ctx);

// The title bar draws its own frame as for a window that is not maximized: always false.
bool is_maximized(const toolkit::Context& ctx);

} // namespace kestro_core::window_chrome

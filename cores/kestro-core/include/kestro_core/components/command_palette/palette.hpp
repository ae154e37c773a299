#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "kestro_core/components/command_palette/matching.hpp"
#include "kestro_core/components/command_palette/navigation.hpp"
#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/id.hpp"

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit

namespace kestro_core::theme {
struct Theme;
}

// The command palette: a floating panel near the top of the window over a dimmed backdrop,
// with a query field, the rows that match the query and a footer of key hints and the
// match count. It is open for as long as the caller shows it each frame.
namespace kestro_core::command_palette {

struct CommandPaletteSpec {
    // The row to start on when the palette opens with an empty query.
    std::optional<std::size_t> selected;
    toolkit::Id id;
    // The caller's query, edited in place; it must outlive the call.
    std::string* query = nullptr;
    std::string placeholder;
    std::string empty_text;
    std::string navigate_hint = "Navigate";
    std::string run_hint = "Run";
    std::string escape_key = "Esc";
    std::string enter_key = "Enter";
    // Formats the match count; none: "1 command" or "N commands".
    CountFormatter count_text;
    float width = 540.0f;
    // Prefix matching instead of fuzzy matching.
    bool prefix_match = false;
};

struct PaletteOutcome {
    // The row run this frame.
    std::optional<std::size_t> chosen;
    // The palette wants to close (a row was run, Escape, or the backdrop).
    bool closed = false;
};

// The panel's place in the dialog area.
struct PaletteGeometry {
    float width = 0.0f;
    float left = 0.0f;
    float top = 0.0f;
    // The tallest the list may be.
    float list_limit = 0.0f;
    bool operator==(const PaletteGeometry&) const = default;
};
// Width max(min(width, area), min(area, 220)), centred; top + min(0.11 x height, 72); list
// limit bottom - top - 96 within 110..320.
PaletteGeometry palette_geometry(toolkit::Rect area, float width);

// Shows the palette for this frame and reports what happened.
PaletteOutcome show(toolkit::Context& ctx, const CommandPaletteSpec& spec,
                    std::span<const PaletteRow> rows);

// Constant sizes of the panel.
constexpr float QUERY_ROW_HEIGHT = 46.0f;
constexpr float EMPTY_BAND_HEIGHT = 74.0f;
constexpr float ROW_HEIGHT = 34.0f;
constexpr float ROW_HEIGHT_SECONDARY = 44.0f;
constexpr float HEADING_HEIGHT = 22.0f;

} // namespace kestro_core::command_palette

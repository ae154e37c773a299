#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestro_core/icons/icon.hpp"
#include "kestro_core/toolkit/color.hpp"
#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/response.hpp"

namespace kestro_core::theme {
struct Theme;
}
namespace kestro_core::toolkit {
class Painter;
class Ui;
} // namespace kestro_core::toolkit

// The pieces that structure a pane: the section header (eyebrow, title with an optional
// icon, secondary line, divider), the disclosure chevron, and the icon label row.
namespace kestro_core::section {

struct SectionHeader {
    std::optional<std::string_view> eyebrow;
    std::optional<std::string_view> secondary;
    std::string_view title;
    icons::Icon icon = icons::Icon::None;
    bool divider = false;
    // A page-level header: larger title, muted eyebrow, no icon, wider spacing.
    bool prominent = false;
};

// The colours the header body draws with.
struct HeaderColours {
    toolkit::Color32 text;
    toolkit::Color32 muted_text;
    toolkit::Color32 border;
    toolkit::Color32 accent_strong;
};

// The header's content, stacked in `ui` at its full width (items 4 apart when prominent,
// else 2): the eyebrow upper-cased at 10.5 (muted when prominent, else accent strong), the
// title row (22 alone when prominent; else a 14 x 14 icon slot, 2 of space and the title
// at 15.5), the secondary line at 12.5 in muted text and the divider (6 of space, then a
// 1-high strip with a border-coloured line across its middle).
void show_header_body(toolkit::Ui& ui, const SectionHeader& header, const HeaderColours& colours);

// The header in a child scope of `ui`, in the theme's colours; the scope's response.
toolkit::Response show_header(toolkit::Ui& ui, const SectionHeader& header);

} // namespace kestro_core::section

namespace kestro_core::disclosure {

// The three points of the chevron centred at `centre`: an arrow pointing right rotated
// clockwise by openness (clamped to 0..1) x 90 degrees, so 1 points down.
std::array<toolkit::Vec2, 3> chevron_points(toolkit::Vec2 centre, float openness);

// The chevron as an open polyline 1.5 wide.
void paint_chevron(const toolkit::Painter& painter, toolkit::Vec2 centre, float openness,
                   toolkit::Color32 colour);

inline constexpr float HEADER_HEIGHT = 28.0f;

// A collapsible section: a header row as wide as the area (chevron, optional icon, title)
// whose click or keyboard activation toggles `open`, then, while open, `body`. The chevron
// turns over 0.2 s under `id`. As a card the section sits in a raised frame with a border.
// Returns the header's response.
toolkit::Response show(toolkit::Ui& ui, toolkit::Id id, std::string_view header, icons::Icon icon,
                       bool card, bool& open, const std::function<void(toolkit::Ui&)>& body);

// The same with the open state kept in the toolkit's memory under `id`, `open_by_default`
// until the header is first used; the state the user chose is persisted, so it outlives the
// run with the window's interface state.
toolkit::Response show_kept(toolkit::Ui& ui, toolkit::Id id, std::string_view header,
                            icons::Icon icon, bool card, bool open_by_default,
                            const std::function<void(toolkit::Ui&)>& body);

} // namespace kestro_core::disclosure

namespace kestro_core::controls {

// A settings row: an optional 24 x 24 icon tile, then the label at 13 and the optional
// secondary text at 11, wrapped at max(width - 34 with an icon, 40); as high as the text,
// at least 26 with an icon.
toolkit::Response icon_label_row(toolkit::Ui& ui, const theme::Theme& theme, icons::Icon icon,
                                 std::string_view label, std::optional<std::string_view> secondary,
                                 float width);

} // namespace kestro_core::controls

#pragma once

#include "ui/ui_command.hpp"

#include "kestro_core/i18n/catalog_language.hpp"
#include "kestro_core/toolkit/geometry.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestro_core::toolkit {
class TextureHandle;
class Ui;
} // namespace kestro_core::toolkit
namespace tavrin_engine::domain {
class DocumentSession;
}

namespace tavrin::ui::workspace {

// "200%", with a no-break space before the sign in German, French, Spanish and Russian.
std::string format_percent(kestro_core::i18n::Language language, uint64_t n);

} // namespace tavrin::ui::workspace

// The pages view: the opened page pictures with their counts, actions, page buttons,
// warnings, a guide line, zoom controls and the selected page.
namespace tavrin::pages {

using Commands = std::vector<ui::UiCommand>;

// The zoom levels' factors over the fitted size: Fit, 150%, 200%, 300%, 400%.
inline constexpr std::array<float, 5> PAGE_ZOOM_FACTORS{1.0f, 1.5f, 2.0f, 3.0f, 4.0f};

// Where the picture goes in an area: its shown size and the margins that centre it.
struct PagePlacement {
    kestro_core::toolkit::Vec2 size;
    kestro_core::toolkit::Vec2 margin;
};
// A picture is fitted (never enlarged) into the area less 6, then scaled by the level.
PagePlacement place_page(kestro_core::toolkit::Vec2 area, kestro_core::toolkit::Vec2 picture,
                         float factor);

// The actions row: add, put away and, with unread pages, retry.
void show_pages_actions(kestro_core::toolkit::Ui& ui,
                        const tavrin_engine::domain::DocumentSession& session, Commands& commands);

// The view; nothing without a page set. `total_seen` is the draft's last seen page total.
void show_pages_view(kestro_core::toolkit::Ui& ui,
                     const tavrin_engine::domain::DocumentSession& session,
                     const kestro_core::toolkit::TextureHandle* texture, bool trimmed,
                     std::optional<uint64_t>& total_seen, Commands& commands);

} // namespace tavrin::pages

#pragma once

#include "kestro_core/i18n/catalog.hpp"
#include "kestro_core/toolkit/geometry.hpp"
#include "kestro_core/toolkit/input.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit

// The drop target shown while files are dragged over the window: what letting go will do,
// and the first file's name.
namespace tavrin::ui::workspace {

// What is hovered: the first file's name (empty without a path, a file name or valid
// UTF-8), how many files, and their kind: 0 all page files, 1 some other file, 2 some
// without a path (and none other).
struct DropSummary {
    std::string name;
    uint64_t count = 0;
    uint8_t kind = 0;
    bool operator==(const DropSummary&) const = default;
};

inline constexpr uint8_t DROP_PAGES = 0;
inline constexpr uint8_t DROP_OTHER = 1;
inline constexpr uint8_t DROP_UNKNOWN = 2;

// The summary of `files` in order; none without files.
std::optional<DropSummary>
drop_summary_of(std::span<const kestro_core::toolkit::DroppedFile> files);

std::string drop_hint_text(const DropSummary& summary, const kestro_core::i18n::Catalog& app);

// Where the overlay went.
struct DropOverlayLayout {
    kestro_core::toolkit::Rect target;
    kestro_core::toolkit::Rect card;
    float wrap_width = 0.0f;
};

// Paints the overlay over `workspace` on the foreground layer "tavrin-drop-target"; takes no
// input and pushes nothing.
DropOverlayLayout show_drop_overlay(kestro_core::toolkit::Ui& ui,
                                    kestro_core::toolkit::Rect workspace,
                                    const DropSummary& summary);

} // namespace tavrin::ui::workspace

namespace tavrin::ui {

// The summary of the files the window reports dragged over it in this frame; none while
// nothing is dragged.
std::optional<workspace::DropSummary>
hovered_drop_summary(const kestro_core::toolkit::Context& ctx);

} // namespace tavrin::ui

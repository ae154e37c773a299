#pragma once

#include "ui/ui_command.hpp"

#include "kestro_core/icons/icon.hpp"

#include <string_view>
#include <vector>

namespace kestro_core::toolkit {
class Ui;
}

// The empty state of a pane: an icon tile, a title, a short description and the "Try
// another file" button. The regular variant fills a pane; the compact one sits in a list.
namespace tavrin::ui {

// Sizes of one variant.
struct EmptyStateMetrics {
    float margin_y = 30.0f;
    float tile = 58.0f;
    float tile_radius = 17.0f;
    float inner = 44.0f;
    float inner_radius = 13.0f;
    float icon = 20.0f;
    float title = 16.5f;
};
EmptyStateMetrics empty_state_metrics(bool compact);

// The icon tile in `rect` (a square), drawn only when the area is visible.
void paint_empty_state(kestro_core::toolkit::Ui& ui, kestro_core::icons::Icon icon,
                       const EmptyStateMetrics& metrics);

// The centred column: tile, title, description (when not empty) and the action row.
void empty_state_column(kestro_core::toolkit::Ui& ui, kestro_core::icons::Icon icon,
                        std::string_view title, std::string_view description,
                        const EmptyStateMetrics& metrics, std::vector<UiCommand>& commands);

// The state with the texts of two catalog keys.
void show_empty_state(kestro_core::toolkit::Ui& ui, kestro_core::icons::Icon icon,
                      std::string_view title_key, std::string_view description_key, bool compact,
                      std::vector<UiCommand>& commands);

} // namespace tavrin::ui

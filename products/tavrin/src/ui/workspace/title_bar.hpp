#pragma once

#include "app/frame_transaction.hpp"
#include "app/view_state.hpp"
#include "ui/ui_command.hpp"

#include <vector>

namespace kestro_core::toolkit {
class Ui;
}
namespace kestro_core::theme {
struct Theme;
}
namespace tavrin::app {
class App;
}
namespace tavrin_engine::domain {
class DocumentSession;
}

// The window's own title bar: the 44 px band with the product mark, "Tavrin", the menu bar
// and the window controls; a drag on its empty parts moves the window, a double click there
// maximizes or restores it.
namespace tavrin::ui::workspace {

inline constexpr float TITLE_BAR_MARGIN_LEFT = 14.0f;
inline constexpr float TITLE_BAR_MARGIN_RIGHT = 12.0f;
inline constexpr float TITLE_BAR_MARGIN_Y = 9.0f;
inline constexpr float TITLE_BAR_CONTENT_HEIGHT = 26.0f;

// Draws the title bar across the top of `ui`'s area; true when the close control was
// clicked in this pass (the caller queues `RequestClose`).
bool show_title_bar(kestro_core::toolkit::Ui& ui, const app::App& app,
                    const app::FrameDrawInputs& inputs, app::ViewState& draft,
                    std::vector<UiCommand>& commands);

// The row inside the bar: mark, name, menu region, window controls; true when close was
// clicked.
bool show_menu_strip(kestro_core::toolkit::Ui& row, const app::App& app,
                     const app::FrameDrawInputs& inputs, app::ViewState& draft,
                     std::vector<UiCommand>& commands);

// The product mark in a 30 x 26 px area: a 26 px raised square, four staff lines, a note
// head, a stem and a bar line; "Tavrin" as its accessible label and tooltip.
void paint_product_mark(kestro_core::toolkit::Ui& ui, const kestro_core::theme::Theme& theme);

// The File, Edit and Play headings with their menus, inside the menu bar.
void show_file_menu(kestro_core::toolkit::Ui& bar,
                    const tavrin_engine::domain::DocumentSession& session, bool shown, bool idle,
                    std::vector<UiCommand>& commands);
void show_edit_menu(kestro_core::toolkit::Ui& bar,
                    const tavrin_engine::domain::DocumentSession& session, app::ViewState& draft,
                    std::vector<UiCommand>& commands);
void show_play_menu(kestro_core::toolkit::Ui& bar,
                    const tavrin_engine::domain::DocumentSession& session,
                    const app::FrameDrawInputs& inputs, app::ViewState& draft,
                    std::vector<UiCommand>& commands);

} // namespace tavrin::ui::workspace

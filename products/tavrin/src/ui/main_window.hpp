#pragma once

#include "app/frame_transaction.hpp"
#include "app/view_state.hpp"
#include "ui/ui_command.hpp"
#include "ui/workspace/drop_overlay.hpp"

#include "kestro_core/theme/appearance.hpp"
#include "kestro_core/theme/theme.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit
namespace tavrin::app {
class App;
}

// The main window: the one entry of the screens. Each frame it installs the theme, draws the
// title bar, status bar, transport bar, notice row and workspace body, decides which dialog,
// prompt or palette shows, applies the window's shortcuts, and returns the frame's commands.
namespace tavrin::ui {

using app::App;
using app::FrameDrawInputs;
using app::LogicalFrame;
using app::ViewState;
using Commands = std::vector<UiCommand>;

inline constexpr float TITLE_BAR_HEIGHT = 44.0f;

// The screens the main window draws into, each replaceable so tests record the calls;
// `standard()` gives the program's own screens.
struct MainWindowScreens {
    // The title bar in its 44 px strip; true when its close control was used.
    std::function<bool(kestro_core::toolkit::Ui&, const App&, const FrameDrawInputs&, ViewState&,
                       Commands&)>
        title_bar;
    std::function<void(kestro_core::toolkit::Ui&, ViewState&, Commands&)> notices_dialog;
    std::function<void(kestro_core::toolkit::Ui&, ViewState&, Commands&)> settings_and_about;
    std::function<void(kestro_core::toolkit::Ui&, ViewState&, Commands&)> voice_dialog;
    // The body's content in its inner area: the App, the commands, the frame's inputs, the
    // draft, whether the start-up dialog is wanted and whether a dialog is open.
    std::function<void(kestro_core::toolkit::Ui&, const App&, Commands&, const FrameDrawInputs&,
                       ViewState&, bool, bool)>
        workspace_body;
    // The go-to-bar palette (Id "tavrin-bar-picker"): the chosen bar pass, if any.
    std::function<std::optional<uint64_t>(kestro_core::toolkit::Ui&, const App&, ViewState&)>
        go_to_bar_palette;
    // The unsaved-changes prompt with its message; true when it was closed (Escape or its
    // close button), which keeps editing. Its backdrop does not close it.
    std::function<bool(kestro_core::toolkit::Ui&, const std::string&, Commands&)> unsaved_prompt;
    std::function<void(kestro_core::toolkit::Ui&, const App&, ViewState&, Commands&)>
        startup_dialog;
    // Resize borders of the undecorated window and its maximized state.
    std::function<void(kestro_core::toolkit::Ui&)> window_chrome;

    static MainWindowScreens standard();
};

// The main window's theme: the kit preset of the appearance with comfortable density and the
// window's own fourteen colours. `System` follows the desktop's report (true: dark), and
// draws dark when there is none.
kestro_core::theme::Theme main_window_theme(kestro_core::theme::Appearance appearance,
                                            std::optional<bool> system_dark);

// The desktop's light or dark report as the kit keeps it (true: dark); none when the
// desktop has told nothing.
std::optional<bool> system_dark_report(kestro_core::toolkit::Context& ctx);

// Draws the whole window for this pass and returns the commands in the order pushed.
Commands show_main_window(kestro_core::toolkit::Ui& root, const App& app,
                          const FrameDrawInputs& inputs, LogicalFrame& frame);
Commands show_main_window(kestro_core::toolkit::Ui& root, const App& app,
                          const FrameDrawInputs& inputs, LogicalFrame& frame,
                          const MainWindowScreens& screens);

// The workspace body until its panes are built: by the open state, the reading screen, the
// read-failure banner or the blank sheet column; then, with files hovered and no dialog open,
// the drop target.
void show_workspace_before_score(kestro_core::toolkit::Ui& ui, const App& app, Commands& commands,
                                 ViewState& draft, bool startup, bool dialog_open,
                                 const std::optional<workspace::DropSummary>& hovered);

// The window's keyboard shortcuts, then the note keys when no text field has focus.
void handle_shortcuts(kestro_core::toolkit::Context& ctx, const App& app, Commands& commands,
                      ViewState& draft, bool text_focus);

// Whether the note context menu is open: the popup whose Id the menu stored under
// "tavrin-note-context-menu" is the open one.
bool note_menu_open(const kestro_core::toolkit::Context& ctx);

} // namespace tavrin::ui

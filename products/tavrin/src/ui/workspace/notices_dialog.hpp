#pragma once

#include "app/view_state.hpp"
#include "ui/ui_command.hpp"

#include <string_view>
#include <vector>

namespace kestro_core::toolkit {
class Ui;
}

// The notices dialog: the licences of everything the build ships, one long text held in the
// program.
namespace tavrin::ui::workspace {

// The notices text as built into the program (UTF-8, every line ended by a line feed).
std::string_view notices_text();

// Draws the dialog (the main window calls it only while `notices_open` is set). Any way of
// closing it clears the flag and pushes one `CloseNotices`.
void show_notices_dialog(kestro_core::toolkit::Ui& root, app::ViewState& draft,
                         std::vector<UiCommand>& commands);

// The body: the whole text as one caption-styled label wrapped to the content width.
void show_notices_text(kestro_core::toolkit::Ui& ui);

// The footer: one Primary button with the close label; sets `clicked` when used.
void show_notices_footer(kestro_core::toolkit::Ui& footer, bool& clicked,
                         std::string_view close_label);

} // namespace tavrin::ui::workspace

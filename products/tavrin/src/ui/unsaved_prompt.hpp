#pragma once

#include "ui/ui_command.hpp"

#include <string>
#include <vector>

namespace kestro_core::toolkit {
class Ui;
}
namespace kestro_core::i18n {
struct Catalog;
}

// The prompt raised when opening another score or closing the window would lose unsaved
// corrections: keep editing, discard them, or save and then go on.
namespace tavrin::ui {

// The prompt's footer row, right to left: "Keep editing" (Primary, `KeepEditing`),
// "Discard corrections" (DangerSoft, `DiscardAndContinue`) and "Save and continue…"
// (Secondary, `SaveAndContinue`); no icons.
void show_unsaved_prompt(kestro_core::toolkit::Ui& footer, const kestro_core::i18n::Catalog& kit,
                         const kestro_core::i18n::Catalog& app, std::vector<UiCommand>& commands);

// The whole prompt with `message` as its body. True when it was closed by Escape or its
// header's close button (the caller keeps editing); its backdrop does not close it.
bool show_unsaved_dialog(kestro_core::toolkit::Ui& root, const std::string& message,
                         std::vector<UiCommand>& commands);

} // namespace tavrin::ui

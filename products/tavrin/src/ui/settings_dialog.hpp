#pragma once

#include "app/view_state.hpp"
#include "ui/ui_command.hpp"

#include "kestro_core/theme/appearance.hpp"

#include <vector>

namespace kestro_core::toolkit {
class Ui;
}
namespace kestro_core::i18n {
struct Catalog;
}

// The settings dialog (interface language and appearance) and the About dialog, drawn one
// after the other in every pass in which the main window shows them.
namespace tavrin::ui {

// Draws the settings dialog, then the About dialog, each while its flag in the draft is set;
// closing one clears its flag. Only the About footer pushes a command (`OpenNotices`).
void show_settings_and_about(kestro_core::toolkit::Ui& root, app::ViewState& draft,
                             std::vector<UiCommand>& commands);

// The settings body at the content width, faded in by `factor`: the language row, the
// appearance row writing `appearance`, and, when the last save failed, the warning.
void show_settings_body(kestro_core::toolkit::Ui& ui, float factor, float content_width,
                        kestro_core::theme::Appearance& appearance, bool preferences_saved,
                        const kestro_core::i18n::Catalog& kit);
// The settings footer: one Primary "Close" button that sets `close`.
void show_settings_footer(kestro_core::toolkit::Ui& row, bool& close,
                          const kestro_core::i18n::Catalog& kit);

// The About body: the version as a caption in the muted colour, then the local-only sentence.
void show_about_body(kestro_core::toolkit::Ui& ui, float factor, float content_width,
                     const kestro_core::i18n::Catalog& kit, const kestro_core::i18n::Catalog& app);
// The About footer, right to left: "Close" (sets `close`) and "Third-party notices" (pushes
// `OpenNotices`; the About stays open).
void show_about_footer(kestro_core::toolkit::Ui& row, bool& close,
                       const kestro_core::i18n::Catalog& kit, std::vector<UiCommand>& commands);

} // namespace tavrin::ui

#pragma once

#include "kestro_core/components/modal/modal.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit

// How every dialog of the window uses the kit's modal: the record each one passes and the
// steps each one runs per pass (open animation, skip while closed, show, clear the open flag
// on any way of closing).
namespace tavrin::ui {

enum class AppDialog : uint8_t { Settings, About, Notices, Startup, Voice, Unsaved };

inline constexpr std::array<AppDialog, 6> APP_DIALOGS = {AppDialog::Settings, AppDialog::About,
                                                         AppDialog::Notices,  AppDialog::Startup,
                                                         AppDialog::Voice,    AppDialog::Unsaved};

// The reason the start-up dialog's first sized pass is thrown away.
inline constexpr std::string_view MEASURE_STARTUP_REASON =
    "measure startup dialog before presenting the workspace";

// The tall dialogs' limit: the content height less 48, at least 140; none when that is not a
// finite number.
std::optional<float> tall_dialog_max_height(float content_height);

// The record `dialog` passes this pass, its texts in the context's language. The content
// height is the window's; `preferences_saved` shows the settings' subtitle.
kestro_core::components::modal::ModalSpec app_dialog_spec(const kestro_core::toolkit::Context& ctx,
                                                          AppDialog dialog, float content_height,
                                                          bool preferences_saved = false);

// The dialog's body: the child area and the open animation's factor (1 without one).
using DialogBody = std::function<void(kestro_core::toolkit::Ui&, float)>;
// The dialog's footer row, laid out from the right; sets its flag to dismiss the dialog.
using DialogFooter = std::function<void(kestro_core::toolkit::Ui&, bool&)>;

struct DialogPass {
    // The open animation's key below the dialog's Id ("body", "rows"); none: no animation.
    std::optional<std::string_view> animation_key;
    DialogBody body;
    // Empty: no footer.
    DialogFooter footer;
};

// One pass of a dialog. The open animation runs (towards the flag) even while the dialog is
// closed; a closed dialog draws nothing. Closing by any way clears `open`. Returns whether the
// dialog was drawn.
bool show_app_dialog(kestro_core::toolkit::Context& ctx,
                     const kestro_core::components::modal::ModalSpec& spec, bool& open,
                     const DialogPass& pass);

} // namespace tavrin::ui

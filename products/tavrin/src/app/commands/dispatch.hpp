#pragma once

#include "ui/ui_command.hpp"

// Command dispatch: after a frame has committed its working draft, each command the screens
// queued runs one operation on the `App`: a file dialog, a job, the transport, the playhead,
// the view, the findings, an edit, undo or redo, or an answer to the unsaved-changes prompt.
// UI thread only.
namespace tavrin::app {

class App;

// Runs one command. While a request waits on the unsaved-changes prompt only the prompt's
// answers run; every other command is passed over. Commands whose conditions do not hold
// (no document, an index past its list, a busy session) do nothing.
void run_ui_command(App& app, const ui::UiCommand& command);

} // namespace tavrin::app

#pragma once

#include "app/open_source.hpp"
#include "app/view_state.hpp"
#include "ui/workspace/drop_overlay.hpp"

#include "kestro_core/toolkit/textures.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit

// One displayed frame of the window as a transaction: take in what the threads delivered,
// draw every pass on a working copy of the view state, then commit it once and run the
// commands the screens queued.
namespace tavrin::app {

class App;

// What the footer tells about sound.
enum class AudioState : uint8_t { Starting = 0, Running = 1, Off = 2 };

// What the frame hands to the window drawing, besides the `App` to read and the frame slot
// to write.
struct FrameDrawInputs {
    std::string footer_status;
    // The transport's caption ("Piano · 120 BPM"); empty when the session gives none.
    std::string tempo_caption;
    // The unsaved-changes prompt's text while a request waits on it.
    std::optional<std::string> prompt_text;
    // The shown page, while one is shown (owned by the `App`).
    const kestro_core::toolkit::TextureHandle* page_texture = nullptr;
    // The shown page's picture had its empty margins cut away.
    bool page_trimmed = false;
    // The files dragged over the window, while any are.
    std::optional<tavrin::ui::workspace::DropSummary> drop_summary;
    AudioState audio = AudioState::Off;
};

// Draws the whole window for one pass and returns the commands the screens queued.
using WindowDrawing = std::function<std::vector<UiCommand>(kestro_core::toolkit::Ui&, const App&,
                                                           const FrameDrawInputs&, LogicalFrame&)>;
// Runs one queued command.
using CommandRunner = std::function<void(App&, const UiCommand&)>;
// Opens dropped or given files (paths in order, and how many there were).
using PathOpener = std::function<void(App&, std::vector<std::filesystem::path>, uint64_t)>;
// Asks to open a source, or with none to close the window, through the unsaved-changes gate.
using OpenRequester = std::function<void(App&, std::optional<OpenSource>)>;

// The parts of the frame that live elsewhere, replaceable so tests can script the screens
// and record what runs.
struct AppCallables {
    WindowDrawing draw_window;
    CommandRunner run_command;
    PathOpener open_paths;
    OpenRequester request_open;

    // The program's own: the main window, command dispatch and the open gate.
    static AppCallables production();
};

// The sound state the footer shows for `app`.
AudioState audio_state(const App& app);

// The texts and values the drawing of this frame receives.
FrameDrawInputs frame_draw_inputs(const App& app, const kestro_core::toolkit::Context& ctx);

} // namespace tavrin::app

#pragma once

#include "app/frame_transaction.hpp"
#include "app/jobs.hpp"
#include "app/open_source.hpp"
#include "app/opening.hpp"
#include "app/playback/session.hpp"
#include "app/sound_threads/sound_threads.hpp"
#include "app/view_state.hpp"
#include "app/workers.hpp"
#include "platform/dialog.hpp"
#include "platform/paths.hpp"
#include "ui/workspace/drop_overlay.hpp"

#include "kestro_core/theme/appearance.hpp"
#include "kestro_core/toolkit/textures.hpp"
#include "platform_core/dialog/native/implementation/native_dialogs.hpp"
#include "synth_core/synth/instruments/piano/piano_bank.hpp"
#include "tavrin_engine/domain/drop.hpp"
#include "tavrin_engine/domain/session.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace kestro_core::toolkit {
class Context;
class Ui;
} // namespace kestro_core::toolkit

// The application record: the one object the window shell owns for the life of the window.
// It holds the document session, the committed UI state, the frame's slot, the ends of the
// work thread, the shown page, the resource folders and the repaint handle. UI thread only.
namespace tavrin::app {

using kestro_core::theme::Appearance;

// What `App::create` reads from the outside world; tests give their own.
struct AppStartOptions {
    platform::UserEnvironment environment = platform::UserEnvironment::of_process();
    platform::ResourcePlaces places = platform::ResourcePlaces::of_process();
    JobRunner runner = engine_job_runner();
    ThreadSpawner spawner = system_thread_spawner();
    // The bank, sound and wake threads.
    SoundThreadBindings sound;
    AppCallables callables = AppCallables::production();
    // The desktop's file dialogs (tests give a fake facility).
    std::shared_ptr<platform_core::dialog::native::NativeDialogs> dialogs =
        platform_core::dialog::native::zenity_dialogs();
};

class App {
public:
    // Builds the record in its start-up order: language, fonts, theme, text styles, ordered
    // input, preferences and the window's theme, the view, the repaint handle, the work
    // thread, the session, the resource folders, the piano bank and its loading thread. Fails
    // only when the work thread cannot start; nothing else has been started then.
    static std::expected<std::unique_ptr<App>, WorkerStartError>
    create(kestro_core::toolkit::Context& ctx, std::optional<std::filesystem::path> startup_path,
           AppStartOptions options = {});

    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Each pass of each frame: the frame transaction.
    void ui(kestro_core::toolkit::Ui& ui);
    void run_frame(kestro_core::toolkit::Ui& ui);
    // Starts the frame's working draft as a copy of `committed` with an empty command list;
    // does nothing when `skip` is not 0 (a later pass keeps the draft).
    static void begin_logical_frame(LogicalFrame& frame, uint32_t skip, const ViewState& committed);

    // Opening files and asking to open or close through the unsaved-changes gate.
    void open_paths(std::vector<std::filesystem::path> paths, uint64_t count);
    void request_open(std::optional<OpenSource> source);

    // Starting jobs (the busy protocol).
    void send_job(EngineJob job);
    void fail_open(uint64_t job_id, OpenFailure reason);
    void submit_edit(EditCommand command);
    void request_page_preview(PagePreviewRequest request);
    JobDesk job_desk();

    // Plans the open document and loads it into the playback session, or, without a session,
    // remembers the request and starts the sound thread (once per pending answer). Nothing
    // happens without a document.
    void prepare_playback(bool start_at, double start_seconds, PlayRequest request);

    // Members, declared in the reverse of their release order: the session goes first and
    // the shown page last.
    tavrin_engine::domain::PageView page_view;
    std::optional<kestro_core::toolkit::TextureHandle> page_texture;
    std::optional<std::filesystem::path> startup_path;
    // What is dragged over the window in this frame (set by the frame transaction).
    std::optional<tavrin::ui::workspace::DropSummary> drop_summary;
    RepaintHandle repaint;
    platform::ResourceFolders resources;
    std::optional<std::vector<std::filesystem::path>> page_files;
    platform::DialogClient dialogs;
    std::optional<AfterSave> after_save;
    // The open (a source) or close (none) waiting on the unsaved-changes prompt.
    std::optional<std::optional<OpenSource>> pending_request;
    std::optional<OpenSource> current_source;
    std::optional<ExportNames> export_names;
    LogicalFrame frame;
    ViewState view;
    std::optional<sync_core::channel::Receiver<SessionMessage>> playback_rx;
    std::optional<sync_core::channel::Receiver<BankMessage>> bank_rx;
    synth_core::instruments::piano::PianoBank bank;
    std::unique_ptr<PlaybackSession> playback;
    WorkerChannels workers;
    kestro_core::toolkit::Context* ctx = nullptr;
    DocumentSession session;
    // How a new work thread runs its jobs and starts, and the frame's outside parts.
    JobRunner job_runner;
    ThreadSpawner thread_spawner;
    platform::UserEnvironment environment;
    AppCallables callables;

    std::optional<uint64_t> open_job;
    PlayRequest play_request = PlayRequest::Keep;
    SoundThreadBindings sound;
    bool close_confirmed = false;
    Appearance saved_appearance = Appearance::Dark;

private:
    struct Key {};

public:
    explicit App(Key) {}
};

} // namespace tavrin::app

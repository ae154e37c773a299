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
#include "synth_core/voices/instruments/piano/piano_bank.hpp"
#include "tavrin_engine/domain/drop.hpp"
#include "tavrin_engine/domain/session.hpp"

#include <chrono>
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
    // How the planning thread plans live playback (tests give a gated fake).
    JobRunner plan_runner = engine_job_runner();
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

    // Asks the planning thread to plan the open document for the playback session, which
    // loads the plan when it arrives (`take_playback_plans`); a plan asked before and not yet
    // loaded is superseded, its start and transport request carried over where this one keeps
    // them. A pause request stops the transport at once. Without a session, remembers the
    // request and starts the sound thread (once per pending answer). Nothing happens without
    // a document.
    void prepare_playback(bool start_at, double start_seconds, PlayRequest request);
    // Offers a plan the planning thread has not taken yet, and loads the awaited plan when it
    // has arrived; a plan that is no longer awaited (superseded, the document closed, no
    // session) is dropped. Never waits.
    void take_playback_plans();
    // Waits up to `timeout` for the awaited plan and loads it. For tests and orderly
    // shutdowns; the window never waits. False when no plan arrived.
    bool await_playback_plan(std::chrono::milliseconds timeout);

    // The plan the window waits for: where the transport goes and what it does once it loads.
    struct PlanWait {
        uint64_t job_id = 0;
        bool start_at = false;
        double start_seconds = 0.0;
        PlayRequest request = PlayRequest::Keep;
    };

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
    // The planning thread ("tavrin-plan"), started with the first plan.
    WorkerChannels planner;
    kestro_core::toolkit::Context* ctx = nullptr;
    DocumentSession session;
    // How a new work thread runs its jobs and starts, and the frame's outside parts.
    JobRunner job_runner;
    JobRunner plan_runner;
    ThreadSpawner thread_spawner;
    platform::UserEnvironment environment;
    AppCallables callables;

    std::optional<uint64_t> open_job;
    std::optional<PlanWait> plan_wait;
    // The awaited plan's job while the planning thread's channel is full.
    std::optional<EngineJob> unsent_plan;
    uint64_t plan_counter = 0;
    PlayRequest play_request = PlayRequest::Keep;
    SoundThreadBindings sound;
    bool close_confirmed = false;
    Appearance saved_appearance = Appearance::Dark;

private:
    struct Key {};
    void offer_plan();
    void apply_plan(EngineJobOutcome outcome);

public:
    explicit App(Key) {}
};

} // namespace tavrin::app

#pragma once

#include "tavrin_engine/domain/jobs.hpp"

#include "page_core/normalize/page_records.hpp"
#include "sync_core/channel/bounded/channel.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace kestro_core::toolkit {
class ContextHandle;
}

// The "tavrin-work" thread that runs every file, page and edit job, its three bounded
// channels, and the handle through which any thread wakes the window.
namespace tavrin::app {

using tavrin_engine::domain::EngineJob;
using tavrin_engine::domain::EngineJobOutcome;
using tavrin_engine::domain::ReadProgress;

inline constexpr const char* WORK_THREAD_NAME = "tavrin-work";
// The thread that plans live playback, in the same way, beside the work thread.
inline constexpr const char* PLAN_THREAD_NAME = "tavrin-plan";
inline constexpr std::size_t JOB_CAPACITY = 1;
inline constexpr std::size_t OUTCOME_CAPACITY = 1;
inline constexpr std::size_t PROGRESS_CAPACITY = 4;

// A shared once-cell for the repaint callable. Clones share the cell; it is filled at most
// once and never emptied, so any thread may ask for a repaint at any time.
class RepaintHandle {
public:
    RepaintHandle();

    // Places a callable that asks `context` to repaint the window. False when the cell was
    // filled already (the first callable stays).
    bool install(const kestro_core::toolkit::ContextHandle& context) const;
    // The same with any callable (a window context's repaint, or a test's counter).
    bool install_callable(std::function<void()> repaint) const;

private:
    friend void request_ui_repaint(const RepaintHandle& handle);

    struct Cell;
    std::shared_ptr<Cell> cell_;
};

// Calls the installed callable; does nothing while the cell is empty. Never blocks.
void request_ui_repaint(const RepaintHandle& handle);

// The work thread's progress reporter for one job: offers each report to the progress
// channel without waiting (a full or closed channel drops it) and then asks for a repaint.
class ProgressCallback final : public tavrin_engine::domain::ProgressSink {
public:
    ProgressCallback(sync_core::channel::Sender<ReadProgress>& progress,
                     const RepaintHandle& repaint)
        : progress_(progress), repaint_(repaint) {}

    void report(const ReadProgress& progress) override;

private:
    sync_core::channel::Sender<ReadProgress>& progress_;
    const RepaintHandle& repaint_;
};

// Runs one job on the work thread: the document engine's `run_job`, or a test's fake.
using JobRunner = std::function<EngineJobOutcome(EngineJob, tavrin_engine::domain::ProgressSink&)>;

// The document engine's own runner.
JobRunner engine_job_runner();

// Starts a thread with the given body; the operating system's error when it cannot.
using ThreadSpawner =
    std::function<std::expected<std::thread, std::error_code>(std::function<void()>)>;

// A real `std::thread`.
ThreadSpawner system_thread_spawner();

enum class JobSendResult : uint8_t { Sent = 0, Full = 1, Gone = 2 };

// The thread could not be started.
struct WorkerStartError {
    std::error_code code;

    // "the work thread could not start: " and the system's text.
    std::string message() const;
    bool operator==(const WorkerStartError&) const = default;
};

// The UI thread's ends of the work thread. Dropping it never waits for a running job: the
// job sender goes first (a waiting worker wakes and ends), a finished thread is joined and
// a running one left to end by itself (it fails to send its answer, or finds no more jobs).
class WorkerChannels {
public:
    std::optional<sync_core::channel::Sender<EngineJob>> jobs;
    sync_core::channel::Receiver<EngineJobOutcome> outcomes;
    std::optional<std::thread> worker;
    page_core::StopFlag stop = page_core::StopFlag::make();
    sync_core::channel::Receiver<ReadProgress> progress;

    WorkerChannels() = default;
    WorkerChannels(WorkerChannels&& other) noexcept;
    WorkerChannels& operator=(WorkerChannels&& other) noexcept;
    WorkerChannels(const WorkerChannels&) = delete;
    WorkerChannels& operator=(const WorkerChannels&) = delete;
    ~WorkerChannels();

    // Offers the job without waiting; a job that is not sent is dropped.
    JobSendResult try_send_job(EngineJob job);

    // Takes every waiting progress report and returns the newest, if any.
    std::optional<ReadProgress> drain_progress();

    // True once the thread's body has run to its end (also after a failed spawn: no body).
    bool worker_finished() const;
    // Waits until the thread's body has ended. For tests and orderly shutdowns.
    void wait_worker_finished() const;

private:
    friend std::expected<WorkerChannels, WorkerStartError>
    spawn_work_thread(RepaintHandle, JobRunner, const ThreadSpawner&, const char*);

    void release() noexcept;

    std::shared_ptr<std::atomic<bool>> finished_;
};

// Creates the three channels and starts a thread named `name` ("tavrin-work" unless told)
// running `runner` on each job.
std::expected<WorkerChannels, WorkerStartError>
spawn_work_thread(RepaintHandle repaint, JobRunner runner = engine_job_runner(),
                  const ThreadSpawner& spawner = system_thread_spawner(),
                  const char* name = WORK_THREAD_NAME);

} // namespace tavrin::app

/*
 * Runs jobs on a background thread and brings their answers back to the UI. A job passes through
 * the job channel; the thread clears the stop flag, runs the job and answers it with one outcome,
 * while progress reports travel beside it on a lossy channel. Both paths end in a repaint request,
 * so that the window wakes and looks at its channels. Shutdown begins by dropping the job sender,
 * which ends the thread's wait, and a shared flag set at the end of the thread's body decides
 * between joining and detaching.
 */
#include "app/workers.hpp"

#include "base_core/thread_name.hpp"
#include "kestro_core/toolkit/context.hpp"

#include <mutex>
#include <utility>

namespace tavrin::app {

namespace channel = sync_core::channel;

// Installers take the mutex; readers take no lock and rely on `filled` alone, so `repaint` must
// not be touched again once the flag is set.
struct RepaintHandle::Cell {
    std::mutex install_mutex;
    std::atomic<bool> filled{false};
    std::function<void()> repaint; // written once, before `filled`; only read afterwards
};

RepaintHandle::RepaintHandle() : cell_(std::make_shared<Cell>()) {}

bool RepaintHandle::install(const kestro_core::toolkit::ContextHandle& context) const {
    return install_callable([context] { context.request_repaint(); });
}

bool RepaintHandle::install_callable(std::function<void()> repaint) const {
    if (cell_->filled.load(std::memory_order_acquire)) {
        return false; // the cheap path of every frame after the first
    }
    std::lock_guard lock(cell_->install_mutex);
    // Two installers can both pass the unlocked check above. The mutex puts them in order, so a
    // relaxed load is enough here, and the second one leaves without overwriting a callable that
    // another thread may be running.
    if (cell_->filled.load(std::memory_order_relaxed)) {
        return false;
    }
    cell_->repaint = std::move(repaint);
    // The release store pairs with the acquire load in `request_ui_repaint`: a thread that sees
    // true also sees the complete callable. Setting the flag first would let a reader call a
    // half-written one.
    cell_->filled.store(true, std::memory_order_release);
    return true;
}

void request_ui_repaint(const RepaintHandle& handle) {
    // An empty std::function can be installed and still fills the cell; calling it would throw,
    // hence the second test.
    if (handle.cell_->filled.load(std::memory_order_acquire) && handle.cell_->repaint) {
        handle.cell_->repaint();
    }
}

void ProgressCallback::report(const ReadProgress& progress) {
    (void)progress_.try_send(progress); // lossy: a full or closed channel drops the report
    request_ui_repaint(repaint_);
}

JobRunner engine_job_runner() {
    return [](EngineJob job, tavrin_engine::domain::ProgressSink& sink) {
        return tavrin_engine::domain::run_job(std::move(job), sink);
    };
}

ThreadSpawner system_thread_spawner() {
    return [](std::function<void()> body) -> std::expected<std::thread, std::error_code> {
        // std::thread reports a failed start by throwing std::system_error; callers get its code
        // as a value instead.
        try {
            return std::thread(std::move(body));
        } catch (const std::system_error& error) {
            return std::unexpected(error.code());
        }
    };
}

std::string WorkerStartError::message() const {
    return "the work thread could not start: " + code.message();
}

namespace {

// What a work thread ("tavrin-work", "tavrin-plan") owns for its whole life.
struct WorkThreadState {
    channel::Receiver<EngineJob> jobs;
    channel::Sender<ReadProgress> progress;
    channel::Sender<EngineJobOutcome> outcomes;
    page_core::StopFlag stop;
    RepaintHandle repaint;
    JobRunner runner;
    const char* name = WORK_THREAD_NAME;
};

EngineJobOutcome failed_outcome(uint64_t job_id, uint64_t session_id, const char* text) {
    EngineJobOutcome outcome;
    outcome.value = EngineJobOutcome::Failed{text};
    outcome.job_id = job_id;
    outcome.session_id = session_id;
    return outcome;
}

void work_thread_main(WorkThreadState state) {
    base_core::set_current_thread_name(state.name);
    while (true) {
        auto job = state.jobs.receive();
        if (!job) {
            return; // the App's sender is gone
        }
        // The flag is reused for every job, so a stop left over from the last job would otherwise
        // end this one too. A stop therefore counts only from this point on.
        state.stop.clear();
        // The ids and the text are read before the job is moved into the runner, because a failed
        // answer still needs them afterwards.
        const uint64_t job_id = job->job_id;
        const uint64_t session_id = job->session_id;
        const char* stopped_text = tavrin_engine::domain::job_stopped_text(*job);
        job->stop = state.stop; // every job is stopped through the worker's own flag
        ProgressCallback callback(state.progress, state.repaint);
        std::optional<EngineJobOutcome> answer;
        try {
            answer.emplace(state.runner(std::move(*job), callback));
        } catch (...) {
            // Any failure inside a job, running out of memory included, answers the job
            // instead of ending the program.
            answer.reset();
        }
        if (!answer) {
            answer.emplace(failed_outcome(job_id, session_id, stopped_text));
        }
        if (!state.outcomes.send(std::move(*answer))) {
            return; // the App's receiver is gone
        }
        // The repaint comes after the send, so the frame it causes can already find the outcome.
        request_ui_repaint(state.repaint);
    }
}

} // namespace

WorkerChannels::WorkerChannels(WorkerChannels&& other) noexcept
    : jobs(std::move(other.jobs)), outcomes(std::move(other.outcomes)),
      worker(std::move(other.worker)), stop(other.stop), progress(std::move(other.progress)),
      finished_(std::move(other.finished_)) {
    // A moved-from optional stays engaged. Without these resets the source would still seem to
    // have a job sender and a thread.
    other.jobs.reset();
    other.worker.reset();
}

WorkerChannels& WorkerChannels::operator=(WorkerChannels&& other) noexcept {
    if (this != &other) {
        // The current worker is let go first, since assigning over a joinable std::thread ends the
        // program.
        release();
        jobs = std::move(other.jobs);
        other.jobs.reset();
        outcomes = std::move(other.outcomes);
        worker = std::move(other.worker);
        other.worker.reset();
        stop = other.stop;
        progress = std::move(other.progress);
        finished_ = std::move(other.finished_);
    }
    return *this;
}

WorkerChannels::~WorkerChannels() {
    release();
}

void WorkerChannels::release() noexcept {
    jobs.reset(); // a waiting worker wakes and ends; a busy one ends when it next waits
    // Destroying a joinable std::thread calls std::terminate, so one of the two branches must run
    // before the reset. Joining is short once the flag is set, as the body has nothing left to do.
    if (worker && worker->joinable()) {
        if (worker_finished()) {
            worker->join();
        } else {
            worker->detach(); // it ends by itself; the UI never waits for a job
        }
    }
    worker.reset();
    outcomes = {};
    progress = {};
}

// With a capacity of one, a first job may be running and a second waiting; a third offer then
// gives Full. Gone covers a missing sender as well as a closed channel.
JobSendResult WorkerChannels::try_send_job(EngineJob job) {
    if (!jobs || !jobs->connected()) {
        return JobSendResult::Gone;
    }
    auto sent = jobs->try_send(std::move(job));
    if (sent) {
        return JobSendResult::Sent;
    }
    return sent.error().failure == channel::SendFailure::Full ? JobSendResult::Full
                                                              : JobSendResult::Gone;
}

std::optional<ReadProgress> WorkerChannels::drain_progress() {
    std::optional<ReadProgress> newest;
    if (!progress.connected()) {
        return newest;
    }
    // Older reports are thrown away: with 1, 2 and 3 waiting, the result is 3.
    while (auto report = progress.try_receive()) {
        newest = *report;
    }
    return newest;
}

bool WorkerChannels::worker_finished() const {
    // A null flag means that no thread belongs to this object: it was default-built or moved from.
    return finished_ == nullptr || finished_->load(std::memory_order_acquire);
}

void WorkerChannels::wait_worker_finished() const {
    if (finished_ != nullptr) {
        finished_->wait(false, std::memory_order_acquire);
    }
}

std::expected<WorkerChannels, WorkerStartError> spawn_work_thread(RepaintHandle repaint,
                                                                  JobRunner runner,
                                                                  const ThreadSpawner& spawner,
                                                                  const char* name) {
    auto [job_tx, job_rx] = channel::make_bounded<EngineJob>(JOB_CAPACITY);
    auto [outcome_tx, outcome_rx] = channel::make_bounded<EngineJobOutcome>(OUTCOME_CAPACITY);
    const page_core::StopFlag stop = page_core::StopFlag::make();
    auto [progress_tx, progress_rx] = channel::make_bounded<ReadProgress>(PROGRESS_CAPACITY);
    auto finished = std::make_shared<std::atomic<bool>>(false);

    // std::function needs a copyable body, and the shared pointer makes the closure copyable
    // whatever the channel ends inside the state allow.
    auto state = std::make_shared<WorkThreadState>(
        WorkThreadState{std::move(job_rx), std::move(progress_tx), std::move(outcome_tx), stop,
                        std::move(repaint), std::move(runner), name});
    auto body = [state, finished]() {
        {
            // Moving the state into a local ties the channel ends to this inner block. Left in the
            // closure, they could outlive the `finished` flag.
            WorkThreadState owned = std::move(*state);
            work_thread_main(std::move(owned));
        } // every end and reference of the thread is released here
        // The store must come before the notification, because a woken waiter checks the value
        // again and would go back to sleep on false.
        finished->store(true, std::memory_order_release);
        finished->notify_all();
    };
    auto thread = spawner(std::move(body));
    if (!thread) {
        return std::unexpected(WorkerStartError{thread.error()});
    }
    WorkerChannels channels;
    channels.jobs.emplace(std::move(job_tx));
    channels.outcomes = std::move(outcome_rx);
    channels.worker.emplace(std::move(*thread));
    channels.stop = stop;
    channels.progress = std::move(progress_rx);
    channels.finished_ = std::move(finished);
    return channels;
}

} // namespace tavrin::app

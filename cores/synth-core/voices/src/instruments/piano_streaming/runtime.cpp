/*
 * Sets up the rings and per-slot tickets through which voices and the streaming worker talk, and
 * drives both from the voice's side. A voice publishes a new ticket and pushes a START; the worker
 * answers with tail records bearing that ticket, and the voice passes over records of older ones.
 * The worker runs on its own thread or, when the bank waits for tails, inside the voice's calls.
 * The handle owns the worker and ends it, while endpoints share ownership of the runtime, so the
 * rings stay valid for them after the handle has stopped.
 */
#include "synth_core/voices/instruments/piano_streaming/runtime.hpp"

#include "synth_core/voices/instruments/piano_streaming/worker.hpp"

#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace synth_core::instruments::piano_streaming {

namespace {

// A render that waits for its tails: the worker's passes, run by the voice, until `ready()`
// holds (it may act, as a push does). False when the passes bring nothing more, or the worker
// cannot go on (memory): it then counts as ended, its streams closed.
template <class Ready> bool run_worker_until(PianoStreamRuntime& runtime, Ready ready) noexcept {
    // `ready()` is tried before the worker runs, and its first true ends the loop, so a push done
    // inside it cannot be queued twice.
    while (!ready()) {
        if (runtime.inline_worker == nullptr) {
            return false;
        }
        bool moved = false;
        try {
            moved = runtime.inline_worker->fill();
        } catch (...) {
            runtime.inline_worker = nullptr;
            runtime.counters->open_streams.store(0, std::memory_order_relaxed);
            runtime.worker_ended.store(1, std::memory_order_release);
        }
        // A pass that threw may already have popped commands or pushed records, so `ready()` gets
        // one last try.
        if (!moved) {
            return ready();
        }
    }
    return true;
}

} // namespace

using engine::OfflineRenderError;

std::expected<std::shared_ptr<PianoStreamRuntime>, OfflineRenderError>
PianoStreamRuntime::create(const piano::StreamedPianoBank& bank, uint64_t main_voices) {
    const piano::AuxiliaryVoiceCounts auxiliary = bank.auxiliary_voices();
    uint64_t auxiliary_total = 0;
    uint64_t total = 0;
    // The sums are checked before the limit is compared: UINT64_MAX main voices and 1 auxiliary
    // would otherwise wrap to 0 and pass.
    if (__builtin_add_overflow(auxiliary.release, auxiliary.resonance, &auxiliary_total) ||
        __builtin_add_overflow(auxiliary_total, auxiliary.pedal, &auxiliary_total) ||
        __builtin_add_overflow(main_voices, auxiliary_total, &total)) {
        return std::unexpected(
            OfflineRenderError::invalid_input("streamed piano total voice count overflow"));
    }
    if (total > bank.config.max_voices) {
        return std::unexpected(OfflineRenderError::invalid_input(
            "streamed piano requested " + std::to_string(main_voices) + " main + " +
            std::to_string(auxiliary_total) + " auxiliary voices but bank permits at most " +
            std::to_string(bank.config.max_voices) + " total voices"));
    }
    auto runtime = std::make_shared<PianoStreamRuntime>();
    runtime->slots = {main_voices, auxiliary.release, auxiliary.resonance, auxiliary.pedal};
    runtime->commands =
        std::make_unique<RingBlock<PianoStreamCommand>>(bank.config.command_capacity);
    runtime->tails.reserve(total);
    for (uint64_t slot = 0; slot < total; ++slot) {
        // Each ring has its own allocation, since endpoints keep a plain pointer to it.
        runtime->tails.push_back(
            std::make_unique<RingBlock<PianoTailRecord>>(bank.config.tail_ring_frames_per_voice));
    }
    // Built at full size and moved in, because atomics can be neither copied nor moved one by one.
    runtime->tickets = std::vector<std::atomic<uint64_t>>(total);
    runtime->counters = bank.counters;
    runtime->waits_for_tails = bank.waits_for_tails;
    return runtime;
}

PianoStreamEndpoint PianoStreamEndpoint::for_slot(std::shared_ptr<PianoStreamRuntime> runtime,
                                                  uint8_t slot) noexcept {
    PianoStreamEndpoint endpoint;
    base_core::check(runtime != nullptr && slot < runtime->tails.size(),
                     "a piano stream endpoint names a slot of its runtime");
    // Read from the runtime before the next line moves it away; the endpoint's share of the
    // runtime then keeps this ring alive.
    endpoint.tail = runtime->tails[slot].get();
    endpoint.runtime = std::move(runtime);
    endpoint.slot = slot;
    return endpoint;
}

bool PianoStreamEndpoint::begin_stream(PianoStreamCursor& cursor, uint64_t asset) noexcept {
    // Ticket 0 is skipped on wrapping (UINT32_MAX is followed by 1), as it is what a worker's slot
    // holds before its first stream.
    ticket = ticket == UINT32_MAX ? 1 : ticket + 1;
    (void)tail->discard_all(); // busy: left alone, stale records are skipped on reading
    // Records already popped belong to the previous note.
    batch_next = batch_count = 0;
    // Stored before the START is pushed: the worker ignores a START whose ticket is not the slot's
    // active one.
    runtime->tickets[slot].store(PianoStreamTicket{ticket, true}.pack(), std::memory_order_relaxed);
    const PianoStreamCommand start = PianoStreamCommand::make(ticket, static_cast<uint16_t>(asset),
                                                              PianoStreamCommand::START, slot);
    bool pushed = runtime->commands->push(start);
    if (!pushed && runtime->waits_for_tails) {
        // A pass empties the command ring before it serves the slots, which makes room for this
        // push.
        pushed = run_worker_until(*runtime, [&] { return runtime->commands->push(start); });
    }
    if (pushed) {
        requested = 1;
        cursor.stream_active = true;
        return true;
    }
    requested = 0;
    // With the ticket inactive, the worker closes whatever stream the slot still had on its next
    // pass, though no command reached it.
    runtime->tickets[slot].store(PianoStreamTicket{ticket, false}.pack(),
                                 std::memory_order_relaxed);
    runtime->counters->start_commands_dropped.fetch_add(1, std::memory_order_relaxed);
    cursor.stream_active = false;
    return false;
}

// Takes records from a local batch, refilled from the ring once used up, until one bears the
// current ticket. False alone does not mean the tail is over: an underrun leaves `finished` unset,
// so a later call may still get a frame, while an end or failure marker sets it.
bool PianoStreamEndpoint::next_tail_frame(PianoStreamCursor& cursor) noexcept {
    if (cursor.stream_active && requested == 1) {
        piano::PianoStreamCounters& counters = *runtime->counters;
        for (;;) {
            if (batch_next == batch_count) {
                batch_next = 0;
                batch_count = static_cast<uint32_t>(
                    tail->pop_batch(std::span<PianoTailRecord>(batch), BATCH_RECORDS));
            }
            // The ring empty or busy: none.
            const std::optional<PianoTailRecord> record =
                batch_next < batch_count ? std::optional(batch[batch_next++]) : std::nullopt;
            // Passes run here until the ring holds something; the loop then refills the batch,
            // which is empty at this point.
            if (!record.has_value() && runtime->waits_for_tails &&
                run_worker_until(*runtime, [&] { return tail->held() > 0; })) {
                continue;
            }
            if (!record.has_value()) {
                counters.tail_underruns.fetch_add(1, std::memory_order_relaxed);
                return false;
            }
            // After a restart from ticket 7 to 8, records of 7 may still be queued; each is
            // counted and skipped.
            if (record->ticket != ticket) {
                counters.stale_tail_records.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (record->status != PianoTailRecord::FRAME) {
                cursor.finished = true;
                return false;
            }
            cursor.cache_left = record->left;
            cursor.cache_right = record->right;
            cursor.cache_full = true;
            return true;
        }
    }
    cursor.finished = true;
    return false;
}

void PianoStreamEndpoint::stop_voice(PianoStreamCursor& cursor) noexcept {
    if (cursor.stream_active && requested == 1) {
        // The inactive ticket is enough to end the stream, since the worker compares it on each
        // pass; the STOP below may thus be dropped and merely counted.
        runtime->tickets[slot].store(PianoStreamTicket{ticket, false}.pack(),
                                     std::memory_order_relaxed);
        if (!runtime->commands->push(
                PianoStreamCommand::make(ticket, 0, PianoStreamCommand::STOP, slot))) {
            runtime->counters->stop_commands_dropped.fetch_add(1, std::memory_order_relaxed);
        }
        // A second call finds no request and pushes nothing.
        requested = 0;
    }
    cursor.stream_active = false;
}

PianoStreamHandle::PianoStreamHandle(std::shared_ptr<PianoStreamRuntime> runtime,
                                     std::thread worker) noexcept
    : runtime_(std::move(runtime)), worker_(std::move(worker)) {}

PianoStreamHandle::PianoStreamHandle(std::shared_ptr<PianoStreamRuntime> runtime,
                                     std::unique_ptr<PianoStreamWorker> worker) noexcept
    : runtime_(std::move(runtime)), inline_worker_(std::move(worker)) {
    // A plain pointer, as the worker itself shares ownership of the runtime. It stays right when
    // the handle is moved, because the worker's address does not change.
    runtime_->inline_worker = inline_worker_.get();
}

PianoStreamHandle::PianoStreamHandle(PianoStreamHandle&& other) noexcept
    : runtime_(std::move(other.runtime_)), worker_(std::move(other.worker_)),
      inline_worker_(std::move(other.inline_worker_)) {}

PianoStreamHandle& PianoStreamHandle::operator=(PianoStreamHandle&& other) noexcept {
    if (this != &other) {
        // The old worker must end first: assigning to a thread that is still joinable terminates
        // the program.
        stop();
        runtime_ = std::move(other.runtime_);
        worker_ = std::move(other.worker_);
        inline_worker_ = std::move(other.inline_worker_);
    }
    return *this;
}

PianoStreamHandle::~PianoStreamHandle() {
    stop();
}

// Ends the worker and lets go of the runtime. A handle moved from or already stopped has no
// runtime and returns at once, so the destructor may follow an explicit call.
void PianoStreamHandle::stop() noexcept {
    if (runtime_ == nullptr) {
        return;
    }
    runtime_->stop.store(1, std::memory_order_relaxed);
    if (worker_.joinable()) {
        // The loop reads the flag between passes, so this waits for the current pass and at most
        // one idle pause.
        worker_.join();
    }
    if (inline_worker_ != nullptr) {
        // As the worker thread ends: its decoders dropped, no stream open.
        runtime_->inline_worker = nullptr;
        inline_worker_.reset();
        runtime_->counters->open_streams.store(0, std::memory_order_relaxed);
        runtime_->worker_ended.store(1, std::memory_order_release);
    }
    // Endpoints may still hold the runtime: they find no inline worker there and get no further
    // records.
    runtime_.reset();
}

std::expected<PianoStreamHandle, OfflineRenderError>
start_piano_streaming(const std::shared_ptr<const piano::StreamedPianoBank>& bank,
                      uint64_t main_voices) {
    base_core::check(bank != nullptr, "a streamed piano has its bank");
    auto runtime = PianoStreamRuntime::create(*bank, main_voices);
    if (!runtime) {
        return std::unexpected(runtime.error());
    }
    // The start takes its own share of the runtime, so moving `*runtime` into the handle below
    // leaves the worker's intact.
    PianoStreamStart start{*runtime, bank->assets, bank->assets->size()};
    // No thread is started here: voices run this worker through `runtime->inline_worker`, with a
    // byte budget for keeping decoded tails.
    if ((*runtime)->waits_for_tails) {
        start.tail_cache_bytes = OFFLINE_TAIL_CACHE_BYTES;
        auto worker = std::make_unique<PianoStreamWorker>(std::move(start));
        return PianoStreamHandle(std::move(*runtime), std::move(worker));
    }
    // The thread's constructor throws when the system cannot start one; that becomes an error for
    // the caller.
    try {
        std::thread worker(piano_stream_worker_loop, std::move(start));
        return PianoStreamHandle(std::move(*runtime), std::move(worker));
    } catch (const std::system_error& error) {
        return std::unexpected(OfflineRenderError{OfflineRenderError::BackendUnavailable{
            std::string("failed to spawn piano streaming worker: ") + error.what()}});
    }
}

} // namespace synth_core::instruments::piano_streaming

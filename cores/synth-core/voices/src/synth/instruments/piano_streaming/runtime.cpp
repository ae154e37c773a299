/*
 * Links voices to a worker thread that streams the tails of piano samples. Each voice slot has its
 * own record ring and atomic ticket, while all slots share one command ring. An endpoint begins a
 * stream under a fresh ticket, pops records, skips those with another ticket, and stops it again.
 * If the bank waits for tails, a voice blocks until records arrive; otherwise a gap is counted as
 * an underrun. The handle owns the thread and joins it.
 */
#include "synth_core/synth/instruments/piano_streaming/runtime.hpp"

#include "synth_core/synth/instruments/piano_streaming/worker.hpp"

#include "base_core/cpus.hpp"

#include <chrono>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace synth_core::instruments::piano_streaming {

namespace stream_wait_detail {

// How long a render that waits for its tails waits on one record before it takes the
// worker for stuck; an ordinary worker answers within milliseconds.
constexpr std::chrono::seconds STUCK_WORKER{30};
// How long a waiting voice sleeps before it looks again on its own, should a wake-up be lost
// to a worker that has ended.
constexpr std::chrono::milliseconds WAIT_SLICE{2};

// Waits until `ready()` holds (it may act, as a push does), parked on the runtime's voice
// wake-up between the worker's passes. False when the worker has ended, or seems stuck,
// before that.
template <class Ready> bool wait_for_worker(PianoStreamRuntime& runtime, Ready ready) {
    const auto give_up = std::chrono::steady_clock::now() + STUCK_WORKER;
    for (;;) {
        if (ready()) {
            return true;
        }
        if (runtime.worker_ended.load(std::memory_order_acquire) != 0 ||
            std::chrono::steady_clock::now() > give_up) {
            // One last look, since the worker may have delivered just before it ended.
            return ready();
        }
        // Called before the lock is taken: wake_worker locks the same mutex, so calling it under
        // the lock would deadlock.
        runtime.wake_worker();
        std::unique_lock lock(runtime.wait_mutex);
        // Looked at under the lock: a pass that moves records after this finds the voice
        // counted as waiting, and wakes it.
        if (ready()) {
            return true;
        }
        // The count changes only under wait_mutex, the lock wake_waiting_voices holds to read it.
        // wait_for gives the mutex up while asleep.
        ++runtime.voices_waiting;
        runtime.voices_wakeup.wait_for(lock, WAIT_SLICE);
        --runtime.voices_waiting;
    }
}

} // namespace stream_wait_detail

using engine::OfflineRenderError;

void PianoStreamRuntime::wake_worker() noexcept {
    {
        // Setting the flag under the lock means a request cannot slip in between the worker's
        // check of it and its sleep.
        const std::lock_guard lock(wait_mutex);
        worker_wanted = true;
    }
    worker_wakeup.notify_one();
}

void PianoStreamRuntime::wake_waiting_voices() noexcept {
    const std::lock_guard lock(wait_mutex);
    if (voices_waiting != 0) {
        voices_wakeup.notify_all();
    }
}

void PianoStreamRuntime::idle_until_wanted(std::chrono::microseconds most) noexcept {
    std::unique_lock lock(wait_mutex);
    // Returns on a request, on stop, or after `most`. The handle sets stop without a wake-up, so
    // `most` also bounds how long a sleeping worker takes to see it.
    worker_wakeup.wait_for(
        lock, most, [this] { return worker_wanted || stop.load(std::memory_order_relaxed) != 0; });
    // Cleared while still locked, so a request made afterwards sets it again and the next call
    // returns at once.
    worker_wanted = false;
}

std::expected<std::shared_ptr<PianoStreamRuntime>, OfflineRenderError>
PianoStreamRuntime::create(const piano::StreamedPianoBank& bank, uint64_t main_voices) {
    const piano::AuxiliaryVoiceCounts auxiliary = bank.auxiliary_voices();
    uint64_t auxiliary_total = 0;
    uint64_t total = 0;
    // Each sum is checked, because a wrapped total could look small enough to pass the limit
    // below.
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
    // One ring per voice, auxiliary ones included: 64 main voices with 8 release, 8 resonance and
    // 1 pedal make 81.
    for (uint64_t slot = 0; slot < total; ++slot) {
        runtime->tails.push_back(
            std::make_unique<RingBlock<PianoTailRecord>>(bank.config.tail_ring_frames_per_voice));
    }
    // Built at full length in one go, because atomics can be neither copied nor moved and the
    // vector could not grow later.
    runtime->tickets = std::vector<std::atomic<uint64_t>>(total);
    runtime->counters = bank.counters;
    runtime->waits_for_tails = bank.waits_for_tails;
    // Waking the worker early helps only if it can run beside the render, hence the need for a
    // second processor.
    runtime->refills_early = bank.waits_for_tails && base_core::usable_cpu_count() > 1;
    return runtime;
}

PianoStreamEndpoint PianoStreamEndpoint::for_slot(std::shared_ptr<PianoStreamRuntime> runtime,
                                                  uint8_t slot) noexcept {
    PianoStreamEndpoint endpoint;
    base_core::check(runtime != nullptr && slot < runtime->tails.size(),
                     "a piano stream endpoint names a slot of its runtime");
    // A plain pointer into the runtime, kept valid by the shared pointer stored next. It must be
    // read before that pointer is moved.
    endpoint.tail = runtime->tails[slot].get();
    endpoint.runtime = std::move(runtime);
    endpoint.slot = slot;
    return endpoint;
}

bool PianoStreamEndpoint::begin_stream(PianoStreamCursor& cursor, uint64_t asset) noexcept {
    // After UINT32_MAX the count returns to 1, so 0 is never handed out as a ticket here.
    ticket = ticket == UINT32_MAX ? 1 : ticket + 1;
    (void)tail->discard_all(); // busy: left alone, stale records are skipped on reading
    // Records already popped belong to the previous stream, and emptying the ring does not reach
    // them.
    batch_next = batch_count = 0;
    // Marked active before the command is pushed, so the ticket is in place ahead of the command
    // that names it.
    runtime->tickets[slot].store(PianoStreamTicket{ticket, true}.pack(), std::memory_order_relaxed);
    const PianoStreamCommand start = PianoStreamCommand::make(ticket, static_cast<uint16_t>(asset),
                                                              PianoStreamCommand::START, slot);
    bool pushed = runtime->commands->push(start);
    if (!pushed && runtime->waits_for_tails) {
        // The condition performs the push itself, so once it returns true the command is queued
        // and must not be pushed again.
        pushed = stream_wait_detail::wait_for_worker(
            *runtime, [&] { return runtime->commands->push(start); });
    }
    if (pushed && runtime->waits_for_tails) {
        runtime->wake_worker(); // a render ahead of real time wants the tail soon
    }
    if (pushed) {
        requested = 1;
        cursor.stream_active = true;
        return true;
    }
    // The start could not be queued: the ticket is withdrawn and the drop counted. With the cursor
    // inactive, the next call to next_tail_frame reports the voice as finished.
    requested = 0;
    runtime->tickets[slot].store(PianoStreamTicket{ticket, false}.pack(),
                                 std::memory_order_relaxed);
    runtime->counters->start_commands_dropped.fetch_add(1, std::memory_order_relaxed);
    cursor.stream_active = false;
    return false;
}

// True means the cursor holds a new frame. False with `finished` set means the tail is over; false
// without it means no record was there in time, and a later call may still succeed.
bool PianoStreamEndpoint::next_tail_frame(PianoStreamCursor& cursor) noexcept {
    if (cursor.stream_active && requested == 1) {
        piano::PianoStreamCounters& counters = *runtime->counters;
        for (;;) {
            // Records are taken from the ring in batches, so most calls need only the local copy.
            if (batch_next == batch_count) {
                batch_next = 0;
                batch_count = static_cast<uint32_t>(
                    tail->pop_batch(std::span<PianoTailRecord>(batch), BATCH_RECORDS));
                if (runtime->refills_early) {
                    // Low means a quarter full or less, such as 1024 records of 4096. refill_asked
                    // allows one wake-up per dip and is cleared when a later check finds the ring
                    // fuller.
                    const bool low = tail->held() <= tail->capacity / 4;
                    if (low && refill_asked == 0) {
                        runtime->wake_worker();
                    }
                    refill_asked = low ? 1 : 0;
                }
            }
            // The ring empty or busy: none.
            const std::optional<PianoTailRecord> record =
                batch_next < batch_count ? std::optional(batch[batch_next++]) : std::nullopt;
            // After a successful wait the loop pops again; if the worker has ended or seems stuck,
            // the gap counts as an underrun.
            if (!record.has_value() && runtime->waits_for_tails &&
                stream_wait_detail::wait_for_worker(*runtime, [&] { return tail->held() > 0; })) {
                continue;
            }
            if (!record.has_value()) {
                counters.tail_underruns.fetch_add(1, std::memory_order_relaxed);
                return false;
            }
            // Left over from an earlier stream. Skipping it costs no output frame, as the loop
            // goes straight on to the next record.
            if (record->ticket != ticket) {
                counters.stale_tail_records.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            // Any status other than FRAME ends the tail, whatever the reason.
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
    // With no stream running there is nothing to wait for, so the voice ends here.
    cursor.finished = true;
    return false;
}

void PianoStreamEndpoint::stop_voice(PianoStreamCursor& cursor) noexcept {
    // `requested` is cleared below, so one started stream sends at most one STOP, however often
    // this is called.
    if (cursor.stream_active && requested == 1) {
        runtime->tickets[slot].store(PianoStreamTicket{ticket, false}.pack(),
                                     std::memory_order_relaxed);
        // Unlike a start, a stop never waits for room. If the push fails, the ticket stored above
        // still marks the stream inactive.
        if (!runtime->commands->push(
                PianoStreamCommand::make(ticket, 0, PianoStreamCommand::STOP, slot))) {
            runtime->counters->stop_commands_dropped.fetch_add(1, std::memory_order_relaxed);
        }
        requested = 0;
    }
    cursor.stream_active = false;
}

PianoStreamHandle::PianoStreamHandle(std::shared_ptr<PianoStreamRuntime> runtime,
                                     std::thread worker) noexcept
    : runtime_(std::move(runtime)), worker_(std::move(worker)) {}

PianoStreamHandle& PianoStreamHandle::operator=(PianoStreamHandle&& other) noexcept {
    if (this != &other) {
        // Assigning over a std::thread that is still joinable terminates the program, so the
        // current worker is joined first.
        stop();
        runtime_ = std::move(other.runtime_);
        worker_ = std::move(other.worker_);
    }
    return *this;
}

PianoStreamHandle::~PianoStreamHandle() {
    stop();
}

void PianoStreamHandle::stop() noexcept {
    // Null after a move or an earlier stop, which makes repeated calls harmless.
    if (runtime_ == nullptr) {
        return;
    }
    runtime_->stop.store(1, std::memory_order_relaxed);
    // Waits for the worker to leave its loop, so the thread does not outlive the handle.
    if (worker_.joinable()) {
        worker_.join();
    }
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
    // Filled before the runtime pointer is moved into the handle below.
    PianoStreamStart start{*runtime, bank->assets, bank->assets->size()};
    // std::thread reports a failed launch by throwing; it is turned into an error value here, as
    // callers expect.
    try {
        std::thread worker(piano_stream_worker_loop, std::move(start));
        return PianoStreamHandle(std::move(*runtime), std::move(worker));
    } catch (const std::system_error& error) {
        return std::unexpected(OfflineRenderError{OfflineRenderError::BackendUnavailable{
            std::string("failed to spawn piano streaming worker: ") + error.what()}});
    }
}

} // namespace synth_core::instruments::piano_streaming

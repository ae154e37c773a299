#pragma once

#include "sync_core/channel/spsc/ring.hpp"
#include "synth_core/signal/engine/offline_render_error.hpp"
#include "synth_core/signal/instrument/sample_data.hpp"
#include "synth_core/voices/instruments/piano_bank/streamed_bank.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <thread>
#include <vector>

// Between a streamed piano's voices on the audio thread and its one decoding thread: one
// command ring from every voice to the worker, one tail ring per voice slot back, and a
// ticket per note that tells current data from stale data on both sides. The audio side
// only ever try-locks a ring and gives up at once. A render ahead of real time runs the
// decoding on its own thread instead (`waits_for_tails`).
namespace synth_core::instruments::piano_streaming {

using sync_core::channel::spsc::RingBlock;

class PianoStreamWorker;

// The worker thread's name; the system shows its first 15 bytes.
inline constexpr const char* PIANO_STREAM_THREAD_NAME = "audio-core-piano-stream";

// One command, packed into a 64-bit word: ticket (bits 0..31), asset (32..47), kind
// (48..55), slot (56..63).
struct PianoStreamCommand {
    static constexpr uint8_t START = 1;
    static constexpr uint8_t STOP = 2;

    uint64_t word = 0;

    static constexpr PianoStreamCommand make(uint32_t ticket, uint16_t asset, uint8_t kind,
                                             uint8_t slot) noexcept {
        return {uint64_t{ticket} | uint64_t{asset} << 32 | uint64_t{kind} << 48 |
                uint64_t{slot} << 56};
    }
    constexpr uint32_t ticket() const noexcept { return static_cast<uint32_t>(word); }
    constexpr uint16_t asset() const noexcept { return static_cast<uint16_t>(word >> 32); }
    constexpr uint8_t kind() const noexcept { return static_cast<uint8_t>(word >> 48); }
    constexpr uint8_t slot() const noexcept { return static_cast<uint8_t>(word >> 56); }

    bool operator==(const PianoStreamCommand&) const = default;
};
static_assert(sizeof(PianoStreamCommand) == 8);

// One source frame of a note's tail, or its end (status 1) or failure (status 2).
struct PianoTailRecord {
    static constexpr uint8_t FRAME = 0;
    static constexpr uint8_t END = 1;
    static constexpr uint8_t FAILED = 2;

    uint32_t ticket = 0;
    float left = 0.0f;
    float right = 0.0f;
    uint8_t status = FRAME;

    bool operator==(const PianoTailRecord&) const = default;
};
static_assert(sizeof(PianoTailRecord) == 16);

// A ticket-table entry: the slot's current ticket and whether that note wants its tail,
// as one word (ticket in the low 32 bits, active in bit 32).
struct PianoStreamTicket {
    uint32_t ticket = 0;
    bool active = false;

    static constexpr PianoStreamTicket unpack(uint64_t word) noexcept {
        return {static_cast<uint32_t>(word), (word >> 32 & 1) != 0};
    }
    constexpr uint64_t pack() const noexcept {
        return uint64_t{ticket} | uint64_t{active ? 1u : 0u} << 32;
    }
    bool operator==(const PianoStreamTicket&) const = default;
};

// How a piano's voice slots are numbered: main voices first, then release, resonance and
// pedal voices.
struct PianoStreamSlots {
    uint64_t main = 0;
    uint64_t release = 0;
    uint64_t resonance = 0;
    uint64_t pedal = 0;

    uint64_t first_release() const noexcept { return main; }
    uint64_t first_resonance() const noexcept { return main + release; }
    uint64_t first_pedal() const noexcept { return main + release + resonance; }
    uint64_t total() const noexcept { return main + release + resonance + pedal; }

    bool operator==(const PianoStreamSlots&) const = default;
};

// The state the instrument, its voices and the worker share.
struct PianoStreamRuntime {
    PianoStreamSlots slots;
    std::unique_ptr<RingBlock<PianoStreamCommand>> commands;
    std::vector<std::unique_ptr<RingBlock<PianoTailRecord>>> tails; // one per slot
    std::vector<std::atomic<uint64_t>> tickets;                     // packed, one per slot
    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> worker_ended{0}; // set by the worker thread as it ends
    std::shared_ptr<piano::PianoStreamCounters> counters;
    // The bank's `waits_for_tails`: a render ahead of real time, whose voices wait for their
    // frames where live ones would skip (a full command ring, an empty tail ring). Such a
    // render has no worker thread: a voice that would wait runs the worker's passes itself,
    // on the render's own thread. Trading places with a worker thread for every ring's worth
    // of frames cost the render more than the decoding it handed off.
    bool waits_for_tails = false;
    // That render's worker, owned by the stream's handle; null for a worker thread's runtime.
    // Only ever used by the thread rendering the piano, one at a time.
    PianoStreamWorker* inline_worker = nullptr;

    // The rings and tables for `main_voices` plus the bank's auxiliary voices: "streamed
    // piano total voice count overflow", or "streamed piano requested M main + A auxiliary
    // voices but bank permits at most N total voices", each InvalidInput.
    static std::expected<std::shared_ptr<PianoStreamRuntime>, engine::OfflineRenderError>
    create(const piano::StreamedPianoBank& bank, uint64_t main_voices);

    PianoStreamTicket ticket_of(uint64_t slot) const noexcept {
        return PianoStreamTicket::unpack(tickets[slot].load(std::memory_order_relaxed));
    }
};

// What `next_frame` reads and writes of a voice: how many source frames it has consumed,
// whether its start command was accepted and its tail still wanted, whether the sample has
// ended for it, and the next source frame when it has been fetched.
struct PianoStreamCursor {
    uint64_t frames_consumed = 0;
    bool stream_active = false;
    bool finished = false;
    bool cache_full = false;
    float cache_left = 0.0f;
    float cache_right = 0.0f;

    // Back to the start of a sample, the cache empty.
    void rewind() noexcept {
        frames_consumed = 0;
        finished = false;
        cache_full = false;
        cache_left = cache_right = 0.0f;
    }
    // Takes the cached frame as the current one.
    void take_cache() noexcept {
        cache_full = false;
        ++frames_consumed;
    }
};

// The frames a cursor can take without the ring or a wait: the rest of the resident prefix,
// then the tail records already taken from the ring, while the stream is active and its tail
// requested and as far as they are frames of its ticket. Nothing it reads changes while a
// voice's frame loop runs, so a loop builds it once.
struct PianoFramesAtHand {
    const float* prefix_left = nullptr;
    const float* prefix_right = nullptr;
    uint64_t prefix_frames = 0;
    const PianoTailRecord* records = nullptr;
    uint32_t record_count = 0; // none when the stream cannot take records
    uint32_t ticket = 0;

    // The cursor's cache filled with its next frame, `next_record` being the index of the
    // next record; false when that frame has to come from further on.
    bool fill(PianoStreamCursor& cursor, uint32_t& next_record) const noexcept {
        if (cursor.cache_full) {
            return true;
        }
        const uint64_t next = cursor.frames_consumed + 1;
        if (next < prefix_frames) {
            cursor.cache_left = prefix_left[next];
            cursor.cache_right = prefix_right[next];
            cursor.cache_full = true;
            return true;
        }
        if (next_record < record_count) {
            const PianoTailRecord& record = records[next_record];
            if (record.ticket == ticket && record.status == PianoTailRecord::FRAME) {
                ++next_record;
                cursor.cache_left = record.left;
                cursor.cache_right = record.right;
                cursor.cache_full = true;
                return true;
            }
        }
        return false;
    }
};

// A voice's end of the streaming: its slot, the ticket of its current or last note and
// whether its tail is requested. Every operation runs on the audio thread, allocates
// nothing and never waits.
struct PianoStreamEndpoint {
    // Tail records are taken from the ring this many at a time, not one a frame.
    static constexpr uint32_t BATCH_RECORDS = 32;

    std::shared_ptr<PianoStreamRuntime> runtime;
    RingBlock<PianoTailRecord>* tail = nullptr; // the slot's ring, owned by the runtime
    uint32_t ticket = 0;
    uint8_t slot = 0;
    uint8_t requested = 0;
    // Records taken from the ring and not yet read: batch[batch_next .. batch_count).
    uint32_t batch_next = 0;
    uint32_t batch_count = 0;
    std::array<PianoTailRecord, BATCH_RECORDS> batch{};

    static PianoStreamEndpoint for_slot(std::shared_ptr<PianoStreamRuntime> runtime,
                                        uint8_t slot) noexcept;

    // Asks the worker for the tail of `asset` for a new note: the next ticket (never 0),
    // the slot's ring emptied when its lock is free, the ticket published active, the start
    // command pushed. False when the command ring was full or busy: the note then plays
    // its prefix only (counted in start_commands_dropped). A runtime that waits for its
    // tails runs the worker's passes until the push goes through.
    bool begin_stream(PianoStreamCursor& cursor, uint64_t asset) noexcept;

    // Fills the cursor's cache with the next source frame: from the prefix while it lasts,
    // then from the tail ring (records of older tickets skipped and counted). False when
    // nothing can be had now: the cursor is finished (end of the sample, of the stream, or
    // its failure), or the tail ring was empty or busy (an underrun, counted). A runtime
    // that waits for its tails runs the worker's passes for the next record instead, and
    // counts an underrun only once they bring none.
    // The prefix and an already taken current record are read here, in the header: a voice
    // asks once or twice a frame.
    bool next_frame(PianoStreamCursor& cursor, const instrument::SampleData& prefix) noexcept {
        return frame_at_hand(cursor, prefix, batch_next) || next_tail_frame(cursor);
    }

    // `next_frame` for a frame loop that gathered the frames at hand once (`at_hand` of this
    // cursor and prefix): they are gathered again whenever a new batch has been taken.
    bool next_frame(PianoStreamCursor& cursor, const instrument::SampleData& prefix,
                    PianoFramesAtHand& frames_at_hand) noexcept {
        if (cursor.cache_full || frames_at_hand.fill(cursor, batch_next)) {
            return true;
        }
        const bool taken = next_tail_frame(cursor);
        frames_at_hand = at_hand(cursor, prefix);
        return taken;
    }

    // `next_frame` as far as it needs neither the ring nor a wait: the cursor's cache filled
    // from the prefix or from the records already taken, `next_record` being the index of
    // the next of them (the endpoint's own, or a frame loop's copy of it). False when the
    // frame has to come from further on.
    bool frame_at_hand(PianoStreamCursor& cursor, const instrument::SampleData& prefix,
                       uint32_t& next_record) const noexcept {
        return cursor.cache_full || at_hand(cursor, prefix).fill(cursor, next_record);
    }

    // What `frame_at_hand` reads, for a cursor whose stream stays as it is: the frames both
    // of the prefix's channels hold (one length in any checked sample), and the batch's
    // `batch_count` records.
    PianoFramesAtHand at_hand(const PianoStreamCursor& cursor,
                              const instrument::SampleData& prefix) const noexcept {
        const bool records = cursor.stream_active && requested == 1;
        const uint64_t prefix_frames = std::min<uint64_t>(prefix.left.size(), prefix.right.size());
        return {prefix.left.data(),
                prefix.right.data(),
                prefix_frames,
                batch.data(),
                records ? std::min<uint32_t>(batch_count, BATCH_RECORDS) : 0,
                ticket};
    }

    // Gives up the tail: the ticket made inactive and a stop command pushed (a full or busy
    // ring counts stop_commands_dropped; the worker also drops the decoder by the ticket).
    void stop_voice(PianoStreamCursor& cursor) noexcept;

private:
    // `next_frame` past the prefix: the tail ring's records, waits and ends.
    bool next_tail_frame(PianoStreamCursor& cursor) noexcept;
};

// What the instrument owns: dropping it stops the worker and waits for it to end.
class PianoStreamHandle {
public:
    PianoStreamHandle() = default;
    PianoStreamHandle(std::shared_ptr<PianoStreamRuntime> runtime, std::thread worker) noexcept;
    // Passes run inline (the runtime's `inline_worker`).
    PianoStreamHandle(std::shared_ptr<PianoStreamRuntime> runtime,
                      std::unique_ptr<PianoStreamWorker> worker) noexcept;
    PianoStreamHandle(PianoStreamHandle&& other) noexcept;
    PianoStreamHandle& operator=(PianoStreamHandle&& other) noexcept;
    ~PianoStreamHandle();

    const std::shared_ptr<PianoStreamRuntime>& runtime() const noexcept { return runtime_; }
    PianoStreamEndpoint endpoint(uint8_t slot) const noexcept {
        return PianoStreamEndpoint::for_slot(runtime_, slot);
    }

private:
    void stop() noexcept;

    std::shared_ptr<PianoStreamRuntime> runtime_;
    std::thread worker_;
    std::unique_ptr<PianoStreamWorker> inline_worker_;
};

// Builds the runtime for `main_voices` (1..=64) plus the bank's auxiliary voices and starts
// the worker thread (for a render that waits for its tails, the worker whose passes its
// voices run themselves). Fails with the runtime's InvalidInput errors, or BackendUnavailable
// "failed to spawn piano streaming worker: ..." when no thread can be started; nothing
// stays behind after an error.
std::expected<PianoStreamHandle, engine::OfflineRenderError>
start_piano_streaming(const std::shared_ptr<const piano::StreamedPianoBank>& bank,
                      uint64_t main_voices);

} // namespace synth_core::instruments::piano_streaming

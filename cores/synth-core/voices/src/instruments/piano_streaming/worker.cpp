#include "synth_core/voices/instruments/piano_streaming/worker.hpp"

#include "stream_decoder.hpp"
#include "tail_cache.hpp"

#include "synth_core/voices/instruments/piano_bank/streamed_bank.hpp"

#include "base_core/lane_math.hpp"
#include "base_core/thread_name.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace synth_core::instruments::piano_streaming {

namespace {

thread_local bool worker_thread_mark = false;

constexpr std::chrono::milliseconds IDLE_PAUSE{1};
// The closed streams kept open for later notes of their samples, the least recently closed
// dropped first: opening a sample file again (its probe, a new decoder and its buffers) costs
// more than moving an open stream back to its start. Each holds a file descriptor and, for a
// FLAC file, about 0.6 MiB of decoder buffers.
constexpr std::size_t IDLE_DECODERS = 16;
// The passes that fill a render's tail ring of OFFLINE_TAIL_RING_FRAMES from empty.
constexpr uint64_t PASSES_PER_FILL =
    piano::OFFLINE_TAIL_RING_FRAMES / PianoStreamWorker::FRAMES_PER_PASS;

// Each frame as a tail record of `ticket`, two at a time: a record's left and right follow its
// ticket as a frame's samples follow each other, and its status (FRAME, 0) and padding are
// zero bytes.
void to_records(uint32_t ticket, std::span<const StereoFrame> frames,
                std::span<PianoTailRecord> records) noexcept {
    using base_core::lane_math::I4;
    static_assert(std::is_trivially_copyable_v<PianoTailRecord> &&
                  sizeof(PianoTailRecord) == sizeof(I4) && offsetof(PianoTailRecord, left) == 4 &&
                  offsetof(PianoTailRecord, right) == 8 &&
                  offsetof(PianoTailRecord, status) == 12 && PianoTailRecord::FRAME == 0);
    const std::size_t n = std::min(frames.size(), records.size());
    const I4 head{static_cast<int32_t>(ticket), 0, 0, 0};
    // The pair's samples moved a word up (the first frame's) or down (the second's), the
    // words outside a record's samples cleared: whole-register shifts, where a two-source
    // shuffle takes several instructions on the baseline instruction set.
    const I4 samples{0, -1, -1, 0};
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        __m128i pair;
        std::memcpy(&pair, frames.data() + i, sizeof pair);
        const I4 first = (reinterpret_cast<I4>(_mm_slli_si128(pair, 4)) & samples) | head;
        const I4 second = (reinterpret_cast<I4>(_mm_srli_si128(pair, 4)) & samples) | head;
        std::memcpy(static_cast<void*>(records.data() + i), &first, sizeof first);
        std::memcpy(static_cast<void*>(records.data() + i + 1), &second, sizeof second);
    }
    for (; i < n; ++i) {
        records[i] = {ticket, frames[i].left, frames[i].right, PianoTailRecord::FRAME};
    }
}

} // namespace

// One voice slot as the worker keeps it (a member of the worker's state, so not file-local).
struct PianoStreamSlot {
    static constexpr uint8_t STREAMING = 0;
    static constexpr uint8_t ENDED = 1;
    static constexpr uint8_t FAILED = 2;

    std::optional<PianoStreamDecoder> decoder;
    uint64_t asset = 0;    // the stream's
    uint64_t position = 0; // the tail frames delivered so far
    uint32_t ticket = 0;
    uint8_t state = STREAMING;
    // A note's tail is wanted: read from the tail cache while that holds its next frames and
    // no decoder is open, then from the decoder.
    bool open = false;
};

bool on_stream_worker_thread() noexcept {
    return worker_thread_mark;
}

struct PianoStreamWorker::State {
    explicit State(PianoStreamStart started)
        : start(std::move(started)), cache(start.tail_cache_bytes, start.asset_count) {}

    PianoStreamStart start;
    PianoTailCache cache;
    std::vector<PianoStreamSlot> slots;
    std::array<StereoFrame, FRAMES_PER_PASS> frames{};
    std::array<PianoTailRecord, FRAMES_PER_PASS> records{};
    // Buffers of closed streams, taken by the next streams opened.
    std::vector<PianoStreamDecoder::Buffers> spare_buffers;
    // Closed streams still open, the least recently closed first: at most IDLE_DECODERS.
    struct IdleDecoder {
        uint64_t asset = 0;
        PianoStreamDecoder decoder;
    };
    std::vector<IdleDecoder> idle;

    // The slot's stream closed, its decoder kept open for a later note of its sample.
    void close(PianoStreamSlot& slot) {
        slot.open = false;
        if (!slot.decoder.has_value()) {
            return;
        }
        if (!slot.decoder->restartable()) {
            spare_buffers.push_back(slot.decoder->take_buffers());
            slot.decoder.reset();
            return;
        }
        if (idle.size() == IDLE_DECODERS) {
            spare_buffers.push_back(idle.front().decoder.take_buffers());
            idle.erase(idle.begin());
        }
        idle.push_back({slot.asset, std::move(*slot.decoder)});
        slot.decoder.reset();
    }

    // A kept stream of `asset` started again from tail frame `from`, the most recently closed
    // first; none when none is kept or none can start again (those that cannot are dropped).
    std::optional<PianoStreamDecoder> reuse(uint64_t asset, uint64_t from) {
        for (std::size_t k = idle.size(); k-- > 0;) {
            if (idle[k].asset != asset) {
                continue;
            }
            std::optional<PianoStreamDecoder> found(std::move(idle[k].decoder));
            idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(k));
            if (found->restart(from)) {
                return found;
            }
            spare_buffers.push_back(found->take_buffers());
        }
        return std::nullopt;
    }

    piano::PianoStreamCounters& counters() noexcept { return *start.runtime->counters; }

    void fail(PianoStreamSlot& slot, PianoStreamFailure failure) noexcept {
        slot.state = PianoStreamSlot::FAILED;
        counters().stream_failures.fetch_add(1, std::memory_order_relaxed);
        counters().last_failure.store(static_cast<uint8_t>(failure), std::memory_order_relaxed);
    }

    void handle(PianoStreamCommand command) {
        if (command.slot() >= slots.size()) {
            return;
        }
        PianoStreamSlot& slot = slots[command.slot()];
        if (command.kind() == PianoStreamCommand::STOP) {
            if (slot.ticket == command.ticket()) {
                close(slot);
                slot.state = PianoStreamSlot::STREAMING;
            }
            return;
        }
        if (command.kind() != PianoStreamCommand::START) {
            return;
        }
        const PianoStreamTicket entry = start.runtime->ticket_of(command.slot());
        if (!entry.active || entry.ticket != command.ticket()) {
            return;
        }
        slot.ticket = command.ticket();
        slot.state = PianoStreamSlot::STREAMING;
        if (command.asset() >= start.asset_count) {
            close(slot);
            fail(slot, PianoStreamFailure::Mismatch);
            return;
        }
        close(slot);
        slot.asset = command.asset();
        slot.position = 0;
        slot.open = true;
        if (cache.frames(slot.asset) > 0 || cache.complete(slot.asset)) {
            return; // the decoder is opened once the kept frames run out
        }
        if (auto opened = open_decoder(slot); !opened) {
            close(slot);
            fail(slot, opened.error());
        }
    }

    // The slot's decoder, reading from its position on.
    std::expected<void, PianoStreamFailure> open_decoder(PianoStreamSlot& slot) {
        if (std::optional<PianoStreamDecoder> kept = reuse(slot.asset, slot.position)) {
            slot.decoder.emplace(std::move(*kept));
            return {};
        }
        PianoStreamDecoder::Buffers buffers;
        if (!spare_buffers.empty()) {
            buffers = std::move(spare_buffers.back());
            spare_buffers.pop_back();
        }
        auto opened = PianoStreamDecoder::open((*start.assets)[slot.asset], std::move(buffers),
                                               slot.position);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        slot.decoder.emplace(std::move(*opened));
        return {};
    }

    // Up to `want` of the slot's next tail frames into `frames`: kept ones while the cache
    // holds them and no decoder is open, then decoded ones, which the cache keeps where its
    // file's samples are 16-bit and read the same after a seek. 0 once the tail has ended; a
    // failure discards what this call had gathered, as the decoder's own reads do.
    std::expected<uint64_t, PianoStreamFailure> read_tail(PianoStreamSlot& slot, uint64_t want) {
        uint64_t produced = 0;
        while (produced < want) {
            const std::span<StereoFrame> out(frames.data() + produced, want - produced);
            if (!slot.decoder.has_value()) {
                const uint64_t kept = cache.frames(slot.asset);
                if (slot.position < kept) {
                    const uint64_t n = std::min<uint64_t>(kept - slot.position, out.size());
                    cache.read(slot.asset, slot.position, out.first(n));
                    slot.position += n;
                    produced += n;
                    continue;
                }
                if (cache.complete(slot.asset)) {
                    break;
                }
                if (auto opened = open_decoder(slot); !opened) {
                    return std::unexpected(opened.error());
                }
            }
            auto read = slot.decoder->read_frames(out, out.size(), counters());
            if (!read) {
                return std::unexpected(read.error());
            }
            const bool keepable = slot.decoder->pcm16() && slot.decoder->restartable();
            if (*read == 0) {
                if (keepable) {
                    cache.mark_end(slot.asset, slot.position);
                }
                break;
            }
            if (keepable && cache.enabled()) {
                cache.keep(slot.asset, slot.position, out.first(*read));
            }
            slot.position += *read;
            produced += *read;
        }
        return produced;
    }

    // Serves one slot; true when it did work.
    bool serve(uint64_t k) {
        PianoStreamSlot& slot = slots[k];
        const PianoStreamTicket entry = start.runtime->ticket_of(k);
        if (!entry.active || entry.ticket != slot.ticket) {
            close(slot);
            slot.state = PianoStreamSlot::STREAMING;
            return false;
        }
        RingBlock<PianoTailRecord>& ring = *start.runtime->tails[k];
        if (slot.state != PianoStreamSlot::STREAMING) {
            const PianoTailRecord marker{slot.ticket, 0.0f, 0.0f, slot.state};
            if (!ring.push(marker)) {
                return false; // full: the marker goes out on a later pass
            }
            slot.state = PianoStreamSlot::STREAMING;
            close(slot);
            return true;
        }
        if (!slot.open) {
            return false;
        }
        const uint64_t free = ring.capacity - std::min(ring.capacity, ring.held());
        if (free == 0) {
            return false;
        }
        const uint64_t want = std::min(free, FRAMES_PER_PASS);
        auto read = read_tail(slot, want);
        if (!read) {
            fail(slot, read.error());
            return true;
        }
        if (*read == 0) {
            slot.state = PianoStreamSlot::ENDED;
            return true;
        }
        to_records(slot.ticket, std::span<const StereoFrame>(frames.data(), *read), records);
        // The worker is the ring's only producer and the voice only frees room: all fit.
        (void)ring.push_slice(std::span<const PianoTailRecord>(records.data(), *read));
        return true;
    }
};

PianoStreamWorker::PianoStreamWorker(PianoStreamStart start) {
    base_core::check(start.runtime != nullptr && start.assets != nullptr,
                     "a piano stream worker has its runtime and assets");
    const uint64_t slots = start.runtime->tails.size();
    state_ = std::make_unique<State>(std::move(start));
    state_->slots.resize(slots);
}

PianoStreamWorker::PianoStreamWorker(PianoStreamWorker&&) noexcept = default;
PianoStreamWorker& PianoStreamWorker::operator=(PianoStreamWorker&&) noexcept = default;
PianoStreamWorker::~PianoStreamWorker() = default;

bool PianoStreamWorker::pass() {
    State& state = *state_;
    RingBlock<PianoStreamCommand>& commands = *state.start.runtime->commands;
    bool did_work = false;
    while (const std::optional<PianoStreamCommand> command = commands.pop()) {
        did_work = true;
        state.handle(*command);
    }
    uint32_t open = 0;
    for (uint64_t k = 0; k < state.slots.size(); ++k) {
        did_work = state.serve(k) || did_work;
        open += state.slots[k].open ? 1 : 0;
    }
    state.counters().open_streams.store(open, std::memory_order_relaxed);
    return did_work;
}

uint64_t PianoStreamWorker::tail_cache_bytes() const noexcept {
    return state_->cache.held_bytes();
}

bool PianoStreamWorker::fill() {
    // The thread running these passes is the worker's for their length: its reads are the
    // worker's, not foreign ones.
    struct Marked {
        bool before = std::exchange(worker_thread_mark, true);
        ~Marked() { worker_thread_mark = before; }
    } marked;
    bool moved = false;
    for (uint64_t k = 0; k < PASSES_PER_FILL && pass(); ++k) {
        moved = true;
    }
    return moved;
}

void piano_stream_worker_loop(PianoStreamStart start) noexcept {
    base_core::set_current_thread_name(PIANO_STREAM_THREAD_NAME);
    worker_thread_mark = true;
    const std::shared_ptr<PianoStreamRuntime> runtime = start.runtime;
    try {
        PianoStreamWorker worker(std::move(start));
        while (runtime->stop.load(std::memory_order_relaxed) == 0) {
            if (!worker.pass()) {
                std::this_thread::sleep_for(IDLE_PAUSE);
            }
        }
    } catch (...) {
        // A worker that cannot go on (memory) ends; voices see their rings stay empty.
    }
    runtime->counters->open_streams.store(0, std::memory_order_relaxed);
    runtime->worker_ended.store(1, std::memory_order_release);
    worker_thread_mark = false;
}

} // namespace synth_core::instruments::piano_streaming

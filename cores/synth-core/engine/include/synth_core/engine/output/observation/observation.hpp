#pragma once

#include "synth_core/engine/output/observation/observation_error.hpp"
#include "synth_core/voices/instrument/contract.hpp"

#include "sync_core/channel/spsc/return_ring.hpp"
#include "sync_core/channel/spsc/ring.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

namespace synth_core::engine {
struct EngineState;
}

// The observation stream: at a fixed interval of audio frames the renderer probes the
// instrument of the track the application selected and publishes the result as a packet.
namespace synth_core::output::observation {

inline constexpr uint64_t SELECTION_SLOTS = 4;
inline constexpr uint64_t MAX_PACKETS = 64;
inline constexpr uint32_t MAX_INTERVAL_MICROS = 1000000;

// What the application asks to observe.
struct ObservationSelection {
    static constexpr uint8_t BY_TRACK = 1; // target bit 0: the track's current generation
    static constexpr uint8_t STOPPED = 2;

    std::optional<instrument::ProbeRequest> request; // none: nothing selected
    uint8_t target = STOPPED;
    uint8_t track = 0;
    uint64_t generation = 0; // the instrument generation when not following the track
    uint64_t request_identity = 0;
};

struct ObservationPacket {
    static constexpr uint8_t RESULT = 0;
    static constexpr uint8_t ERROR = 2;

    uint8_t kind = ERROR;
    instrument::ProbeResult result;
    ObservationError error{ObservationError::Code::NothingSelected};
    uint64_t generation = 0;
    uint8_t track = 0;
    uint64_t request_identity = 0;
    uint64_t frame = 0; // the last frame position - 1 (0 at frame 0)
    uint32_t sample_rate = 0;
};

// The packet ring with the counters both sides read.
struct ObservationPacketBlock {
    explicit ObservationPacketBlock(uint64_t packets) : ring(packets) {}

    sync_core::channel::spsc::RingBlock<ObservationPacket> ring;
    std::atomic<uint64_t> packets_dropped{0};
    std::atomic<uint64_t> request_identity{0};
    std::atomic<uint8_t> reader_attached{1};
    std::atomic<uint8_t> writer_closed{0};
};

// The application's packet reader. Dropping it stops the stream for good.
class ObservationReader {
public:
    explicit ObservationReader(std::shared_ptr<ObservationPacketBlock> block) noexcept
        : block_(std::move(block)) {}
    ObservationReader(ObservationReader&&) noexcept = default;
    ObservationReader& operator=(ObservationReader&&) noexcept;
    ~ObservationReader();

    std::optional<ObservationPacket> pop() noexcept { return block_->ring.pop(); }
    uint64_t packets_dropped() const noexcept {
        return block_->packets_dropped.load(std::memory_order_relaxed);
    }
    uint64_t request_identity() const noexcept {
        return block_->request_identity.load(std::memory_order_relaxed);
    }
    bool writer_closed() const noexcept {
        return block_->writer_closed.load(std::memory_order_relaxed) != 0;
    }

private:
    std::shared_ptr<ObservationPacketBlock> block_;
};

// The application's ends: where selections are posted (and come back to be freed), and the
// packets.
struct ObservationHandles {
    sync_core::channel::spsc::ReturnOwner<ObservationSelection> selections;
    ObservationReader packets;
};

// The real-time side, stepped once per render call after the block. Dropping it marks the
// writer closed and sends a held selection home.
class ObservationStream {
public:
    // Packets 1..=64 and interval 1..=1000000 microseconds (Policy), then a rate of
    // 8000..=384000 (SampleRate). The stream starts stopped, due at `current_frame`.
    static std::expected<std::pair<ObservationStream, ObservationHandles>, ObservationError>
    create(uint32_t sample_rate, uint64_t current_frame, uint64_t packets,
           uint32_t interval_micros);

    ObservationStream(ObservationStream&&) noexcept = default;
    ObservationStream& operator=(ObservationStream&&) = delete;
    ~ObservationStream();

    // One step at frame position `frame`: takes a new selection, then publishes at most one
    // packet when one is due. Never waits, allocates or frees.
    void step(engine::EngineState& engine, uint64_t frame) noexcept;

    uint64_t period() const noexcept { return period_; }
    bool active() const noexcept { return active_ != 0; }

private:
    ObservationStream(std::shared_ptr<ObservationPacketBlock> packets,
                      sync_core::channel::spsc::ReturnRealtime<ObservationSelection> selections,
                      uint32_t sample_rate, uint64_t current_frame, uint64_t period) noexcept;
    void close() noexcept;
    void push(const ObservationPacket& packet) noexcept;

    std::shared_ptr<ObservationPacketBlock> packets_;
    sync_core::channel::spsc::ReturnRealtime<ObservationSelection> selections_;
    ObservationSelection selection_;
    std::optional<ObservationError> status_; // latched
    uint64_t due_valid_ = 1;
    uint64_t due_frame_ = 0;
    uint64_t period_ = 1;
    uint64_t last_frame_ = 0;
    uint64_t packets_dropped_ = 0;
    uint32_t sample_rate_ = 0;
    uint8_t active_ = 0;
};

} // namespace synth_core::output::observation

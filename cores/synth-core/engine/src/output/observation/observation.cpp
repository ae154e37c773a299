/*
 * Probes one selected track from the render side and hands the results to a reader over a bounded
 * ring. ObservationStream::create checks the limits and splits the channel: the stream keeps the
 * packet writer and the realtime end of the selection ring, the handles keep the other ends. Each
 * call to step takes up a newly posted selection, then asks EngineState::probe_track for a result
 * once the due frame is reached. Failures travel to the reader as error packets, because step
 * returns nothing. Stream and reader share one ObservationPacketBlock and mark their departure
 * through its flags.
 */
#include "synth_core/engine/output/observation/observation.hpp"

#include "synth_core/engine/engine/state/engine_state.hpp"

#include "base_core/arith.hpp"

#include <limits>
#include <string>

namespace synth_core::output::observation {

namespace {

constexpr uint32_t MIN_RATE = 8000;
constexpr uint32_t MAX_RATE = 384000;

} // namespace

std::string ObservationError::message() const {
    switch (code) {
    case Code::Policy:
        return "observation policy requires 1..=64 packets and 1..=1000000 interval microseconds";
    case Code::SampleRate:
        return "observation sample rate must be 8..=384kHz";
    case Code::RateMismatch:
        return "observation rate " + std::to_string(first) + " differs from engine rate " +
               std::to_string(second);
    case Code::NothingSelected:
        return "no observation selected";
    case Code::TrackUnavailable:
        return "selected audio track is unavailable";
    case Code::GenerationChanged:
        return "audio graph changed to generation " + std::to_string(first);
    case Code::ClockBackwards:
        return "observation source clock moved backwards";
    case Code::Probe:
        return probe.message();
    }
    return "observation failed";
}

// The old block is marked detached before it is replaced, or its stream would go on probing for a
// reader that is gone. The self-move test keeps a reader from detaching its own block.
ObservationReader& ObservationReader::operator=(ObservationReader&& other) noexcept {
    if (this != &other) {
        if (block_ != nullptr) {
            block_->reader_attached.store(0, std::memory_order_relaxed);
        }
        block_ = std::move(other.block_);
    }
    return *this;
}

// A moved-from reader holds a null block and leaves the flag alone; the reader that took the block
// over clears it.
ObservationReader::~ObservationReader() {
    if (block_ != nullptr) {
        block_->reader_attached.store(0, std::memory_order_relaxed);
    }
}

std::expected<std::pair<ObservationStream, ObservationHandles>, ObservationError>
ObservationStream::create(uint32_t sample_rate, uint64_t current_frame, uint64_t packets,
                          uint32_t interval_micros) {
    if (packets < 1 || packets > MAX_PACKETS || interval_micros < 1 ||
        interval_micros > MAX_INTERVAL_MICROS) {
        return std::unexpected(ObservationError(ObservationError::Code::Policy));
    }
    if (sample_rate < MIN_RATE || sample_rate > MAX_RATE) {
        return std::unexpected(ObservationError(ObservationError::Code::SampleRate));
    }
    auto [owner, realtime] =
        sync_core::channel::spsc::ReturnRing<ObservationSelection>::with_capacity(SELECTION_SLOTS);
    auto block = std::make_shared<ObservationPacketBlock>(packets);
    // Widened first because the largest product, 384000 times 1000000, does not fit 32 bits. The
    // division rounds up, so a period is at least one frame: 44100 Hz at 1 microsecond gives 1
    // frame, 48000 Hz at 1000 microseconds gives 48.
    const uint64_t product = uint64_t{sample_rate} * interval_micros;
    const uint64_t period = (product + MAX_INTERVAL_MICROS - 1) / MAX_INTERVAL_MICROS;
    // The reader takes its share of the block here, before the block is moved into the stream
    // below.
    ObservationHandles handles{std::move(owner), ObservationReader(block)};
    return std::pair<ObservationStream, ObservationHandles>{
        ObservationStream(std::move(block), std::move(realtime), sample_rate, current_frame,
                          period),
        std::move(handles)};
}

ObservationStream::ObservationStream(
    std::shared_ptr<ObservationPacketBlock> packets,
    sync_core::channel::spsc::ReturnRealtime<ObservationSelection> selections, uint32_t sample_rate,
    uint64_t current_frame, uint64_t period) noexcept
    : packets_(std::move(packets)), selections_(std::move(selections)), due_frame_(current_frame),
      period_(period), last_frame_(current_frame), sample_rate_(sample_rate) {}

ObservationStream::~ObservationStream() {
    close();
}

void ObservationStream::close() noexcept {
    if (packets_ != nullptr) {
        packets_->writer_closed.store(1, std::memory_order_relaxed);
    }
}

void ObservationStream::push(const ObservationPacket& packet) noexcept {
    // A packet the ring refuses is lost, and step does not retry it. The running total lives in a
    // plain member; the atomic is only its published copy.
    if (!packets_->ring.push(packet)) {
        packets_dropped_ = base_core::saturating_add(packets_dropped_, uint64_t{1});
        packets_->packets_dropped.store(packets_dropped_, std::memory_order_relaxed);
    }
}

void ObservationStream::step(engine::EngineState& engine, uint64_t frame) noexcept {
    active_ = 1;
    ObservationPacketBlock& block = *packets_;
    // With the reader gone the selection is stopped and step leaves before looking at the
    // selection ring or the clock.
    if (block.reader_attached.load(std::memory_order_relaxed) == 0) {
        selection_.target = ObservationSelection::STOPPED;
        return;
    }
    (void)selections_.exchange_block([&](const ObservationSelection& posted) {
        selection_ = posted;
        due_valid_ = 1;
        // Makes the new selection due at once: the next advance past last_frame_ can probe without
        // waiting a period, and a due_valid_ cleared by overflow is usable again.
        due_frame_ = last_frame_;
        block.request_identity.store(posted.request_identity, std::memory_order_relaxed);
    });

    const uint64_t previous = last_frame_;
    // Nothing in step clears status_, so after one backward clock the later packets carry this
    // error instead of a probe.
    if (frame < last_frame_) {
        status_ = ObservationError(ObservationError::Code::ClockBackwards);
    }
    last_frame_ = std::max(last_frame_, frame);
    if (selection_.target == ObservationSelection::STOPPED || !selection_.request.has_value() ||
        frame == previous) {
        return;
    }

    std::optional<uint64_t> generation = selection_.generation;
    // A by-track selection follows whatever generation the track has now, while otherwise the
    // posted generation stays pinned and a replaced track answers GenerationChanged. A track index
    // out of range becomes generation 0, which is harmless because probe_track tests the index
    // first.
    if ((selection_.target & ObservationSelection::BY_TRACK) != 0) {
        generation = selection_.track < engine.tracks.size()
                         ? std::optional(engine.tracks[selection_.track].generation)
                         : std::nullopt;
    }
    ObservationPacket packet;
    packet.generation = generation.value_or(0);
    packet.track = selection_.track;
    packet.request_identity = selection_.request_identity;
    // Names the last frame before the clock position, so 512 gives 511; the zero case keeps the
    // subtraction from wrapping.
    packet.frame = last_frame_ == 0 ? 0 : last_frame_ - 1;
    packet.sample_rate = sample_rate_;
    if (status_.has_value()) {
        packet.error = *status_;
    } else {
        if (due_valid_ == 0 || frame < due_frame_) {
            return;
        }
        const uint32_t engine_rate = base_core::round_to_u32(engine.sample_rate);
        if (engine_rate != sample_rate_) {
            packet.error =
                ObservationError(ObservationError::Code::RateMismatch, sample_rate_, engine_rate);
        } else {
            instrument::ProbeRequest request = *selection_.request;
            request.track = selection_.track;
            request.expected_generation = packet.generation;
            auto probed = engine.probe_track(request);
            if (probed.has_value()) {
                packet.kind = ObservationPacket::RESULT;
                packet.result = *probed;
            } else {
                packet.error = probed.error();
            }
        }
    }
    // Counted from this frame, not from the old due frame, so late steps are not made up for. With
    // 512-frame blocks and a period of 4800, a probe at 512 is due again at 5312 and happens at
    // 5632. On overflow probing ends until another selection is posted.
    due_valid_ = __builtin_add_overflow(frame, period_, &due_frame_) ? 0 : 1;
    push(packet);
}

} // namespace synth_core::output::observation

namespace synth_core::engine {

// The index is tested before it is used, and the generation before the instrument is touched, so a
// request meant for a replaced instrument never reaches its successor. GenerationChanged carries
// the current generation.
std::expected<instrument::ProbeResult, output::observation::ObservationError>
EngineState::probe_track(const instrument::ProbeRequest& request) noexcept {
    using output::observation::ObservationError;
    if (request.track >= tracks.size()) {
        return std::unexpected(ObservationError(ObservationError::Code::TrackUnavailable));
    }
    EngineTrack& track = tracks[request.track];
    if (track.generation != request.expected_generation) {
        return std::unexpected(
            ObservationError(ObservationError::Code::GenerationChanged, track.generation));
    }
    auto probed = track.instrument->probe(request);
    if (!probed.has_value()) {
        return std::unexpected(ObservationError::probe_failed(probed.error()));
    }
    return *probed;
}

} // namespace synth_core::engine

/*
 * Holds the error texts, the configuration check and the state shared between the rendering thread
 * and the reader. The shared object sizes its ring from the lead, and its atomic counters are
 * gathered into a plain struct for reporting.
 */
#include "pcm_core/render_ahead/shared.hpp"

#include "base_core/arith.hpp"

#include <string>

namespace pcm_core::render_ahead {

std::string RenderAheadError::message() const {
    switch (code) {
    case Code::Limits:
        return "render-ahead requires 1..=4096 block frames and 2..=16 ahead blocks";
    case Code::Spawn:
        return "could not create render-ahead worker: " + detail;
    case Code::ReadyTimeout:
        return "render-ahead worker did not prepare its initial audio within five seconds";
    case Code::StoppedEarly:
        return "render-ahead worker stopped before preparing its initial audio";
    case Code::Panicked:
        return "render-ahead source panicked";
    case Code::Refused:
        return "render-ahead source refused the remaining audio";
    case Code::Overreported:
        return "render-ahead source reported " + std::to_string(completed) +
               " completed frames for " + std::to_string(requested) + " requested frames";
    case Code::ClockExhausted:
        return "render-ahead absolute frame clock is exhausted";
    case Code::VoiceWorkers:
        return "render-ahead voice workers require offline-parallel";
    }
    return "render-ahead failed";
}

std::expected<void, RenderAheadError> RenderAheadConfig::validate() const {
    // When the mode is off the sizes are not looked at, so out-of-range values pass.
    if (mode == RenderAheadMode::Off) {
        return {};
    }
    if (block_frames < 1 || block_frames > MAX_BLOCK_FRAMES || ahead_blocks < MIN_AHEAD_BLOCKS ||
        ahead_blocks > MAX_AHEAD_BLOCKS) {
        return std::unexpected(RenderAheadError{RenderAheadError::Code::Limits});
    }
    // Sizes are checked first, so a mode other than On or Off reports a limits error before this
    // one.
    if (mode != RenderAheadMode::On) {
        return std::unexpected(RenderAheadError{RenderAheadError::Code::VoiceWorkers});
    }
    return {};
}

RenderAheadShared::RenderAheadShared(uint64_t lead) : ring(lead) {}

RenderAheadStats RenderAheadShared::stats() const noexcept {
    // Each counter is loaded on its own with no ordering between them, so the result is not one
    // consistent instant; a producer frame may be older than the consumer frame beside it.
    constexpr auto relaxed = std::memory_order_relaxed;
    // Any value above FAILED is reported as FAILED, which keeps the returned state within the
    // known range.
    const uint8_t state = worker_state.load(relaxed);
    return RenderAheadStats{
        producer_frame.load(relaxed),
        consumer_frame.load(relaxed),
        underrun_frames.load(relaxed),
        underrun_blocks.load(relaxed),
        late_frames.load(relaxed),
        chunk_render_micros.load(relaxed),
        state > worker_state::FAILED ? worker_state::FAILED : state,
    };
}

} // namespace pcm_core::render_ahead

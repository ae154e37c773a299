// How many bytes of sample history each node of a graph keeps at a sample rate, so that a
// graph's memory is bounded before any audio storage exists.
#include "fx_core/graph/document.hpp"
#include "fx_core/history/line_sizes.hpp"
#include "fx_core/reverb/plate_reverb_layout.hpp"

#include "base_core/check.hpp"

#include <cmath>

namespace fx_core::graph {

namespace {

using dsp_core::memory::StorageLayoutError;

constexpr uint64_t MAX_GRAPH_HISTORY_BYTES = 0x4000000; // 64 MiB
constexpr uint64_t ADDRESS_LIMIT = uint64_t{1} << 61;

// Two channels of c + 4 samples, c being the line capacity in samples (at least 12).
uint64_t echo_history_bytes(float maximum_delay_ms, float rate) noexcept {
    const uint64_t capacity = history::echo_line_capacity(maximum_delay_ms, rate);
    base_core::check(capacity < ADDRESS_LIMIT - history::ECHO_RING_PADDING,
                     "echo histories must have an addressable storage layout: CapacityOverflow");
    return 8 * capacity + 32;
}

uint64_t reverb_history_bytes(float rate) noexcept {
    const auto layout = reverb::PlateReverbLayout::create(rate);
    if (!layout) {
        base_core::fail_check(
            layout.error() == StorageLayoutError::CapacityOverflow
                ? "reverb histories must have addressable storage layouts: CapacityOverflow"
                : "reverb histories must have addressable storage layouts: InvalidShape");
    }
    return layout->total.bytes;
}

} // namespace

std::expected<uint64_t, EffectGraphError> EffectGraphDocument::history_bytes(float rate) const {
    if (!std::isfinite(rate) || rate < MIN_SAMPLE_RATE || rate > MAX_SAMPLE_RATE) {
        return std::unexpected(EffectGraphError{EffectGraphError::SampleRate{}});
    }
    // Two channels of F + 8 samples for a chorus, F covering 60 ms.
    const uint64_t chorus_frames = history::chorus_line_frames(rate);

    uint64_t total = 0;
    for (const EffectNodeDocument& node : nodes) {
        uint64_t bytes = 0;
        if (const auto* echo = std::get_if<EffectNodeKind::Echo>(&node.kind.value)) {
            bytes = echo_history_bytes(echo->maximum_delay_ms, rate);
        } else if (std::holds_alternative<EffectNodeKind::Reverb>(node.kind.value)) {
            bytes = reverb_history_bytes(rate);
        } else if (std::holds_alternative<EffectNodeKind::Chorus>(node.kind.value)) {
            if (chorus_frames >= ADDRESS_LIMIT - 8) {
                return std::unexpected(EffectGraphError{
                    EffectGraphError::Layout{StorageLayoutError::CapacityOverflow}});
            }
            bytes = 8 * chorus_frames + 64;
        } else if (const auto* phaser = std::get_if<EffectNodeKind::Phaser>(&node.kind.value)) {
            if (phaser->stages < 2 || phaser->stages > 12) {
                return std::unexpected(
                    EffectGraphError{EffectGraphError::Layout{StorageLayoutError::InvalidShape}});
            }
            bytes = 32 * static_cast<uint64_t>(phaser->stages);
        }
        if (__builtin_add_overflow(total, bytes, &total) || total > MAX_GRAPH_HISTORY_BYTES) {
            return std::unexpected(EffectGraphError{EffectGraphError::Limit{}});
        }
    }
    return total;
}

} // namespace fx_core::graph

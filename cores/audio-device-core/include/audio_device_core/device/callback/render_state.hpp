#pragma once

#include "audio_device_core/device/engine/output_engine.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// What the render callback needs, prepared by the worker before the stream is built and
// handed to the callback thread once.
namespace audio_device_core::device::callback {

// The pending request for real-time priority, asked on the first call with a state.
struct Promotion {
    bool pending = false;
    uint32_t buffer_frames = 0;
    uint32_t sample_rate = 0;
};

struct RenderState {
    std::unique_ptr<engine::PreparedOutput> prepared;
    std::vector<float> left;  // chunk_frames samples
    std::vector<float> right; // chunk_frames samples
    uint16_t channels = 1;    // the device's, at least 1
    uint32_t chunk_frames = 1;
    Promotion promotion;

    // Planar buffers of `buffer_frames` zeros each (at least one frame).
    static RenderState create(std::unique_ptr<engine::PreparedOutput> prepared,
                              uint32_t buffer_frames, uint16_t channels, bool promote,
                              uint32_t sample_rate);

    RenderState() = default;
    RenderState(RenderState&&) noexcept = default;
    RenderState& operator=(RenderState&&) noexcept = default;
    // The prepared output goes first, then the buffers.
    ~RenderState();
};

// The one-shot hand-over: every stream built for an output holds a reference; the first
// callback that sets `taken` moves the state out. The last reference drops a state that no
// callback took.
struct RenderStateCell {
    explicit RenderStateCell(RenderState initial) : state(std::move(initial)) {}

    std::optional<RenderState> state;
    std::atomic<uint8_t> taken{0};
};

} // namespace audio_device_core::device::callback

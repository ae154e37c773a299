/*
 * Sizes one stream's render state: 0 buffer frames or channels become 1, and both scratch buffers
 * get as many frames as a chunk, so a full chunk fits them.
 */
#include "audio_device_core/device/callback/render_state.hpp"

#include <algorithm>

namespace audio_device_core::device::callback {

RenderState RenderState::create(std::unique_ptr<engine::PreparedOutput> prepared,
                                uint32_t buffer_frames, uint16_t channels, bool promote,
                                uint32_t sample_rate) {
    const uint32_t frames = std::max<uint32_t>(buffer_frames, 1);
    RenderState state;
    state.prepared = std::move(prepared);
    state.left.assign(frames, 0.0f);
    state.right.assign(frames, 0.0f);
    state.channels = std::max<uint16_t>(channels, 1);
    state.chunk_frames = frames;
    state.promotion = Promotion{promote, frames, sample_rate};
    return state;
}

// The prepared output goes before the other members, whatever their declaration order.
RenderState::~RenderState() {
    prepared.reset();
}

} // namespace audio_device_core::device::callback

#pragma once

#include <cstdint>
#include <expected>

// Real-time priority for the thread that renders audio: asked once per thread; the handle it
// gives stays with the thread for its life.
namespace audio_device_core::device::promotion {

// What a granted request leaves on the thread.
struct PromotionHandle {
    int policy = 0;
    int priority = 0;
};

// The system's real-time priority layer: raises the calling thread for buffers of
// `buffer_frames` frames at `sample_rate` Hz, or fails with the system's error number.
using RealtimeRequest = std::expected<PromotionHandle, int> (*)(uint32_t buffer_frames,
                                                                uint32_t sample_rate) noexcept;

// The default layer: the FIFO real-time policy at its lowest priority. Containers and users
// without the right usually refuse it (EPERM).
std::expected<PromotionHandle, int> request_fifo_priority(uint32_t buffer_frames,
                                                          uint32_t sample_rate) noexcept;

// Unless the calling thread already holds a handle, asks the layer (the rate raised to at
// least 8000 Hz); a granted handle is kept in the thread's slot, a refusal is dropped and the
// slot stays empty, so a later stream on the thread may ask again. Never blocks or allocates.
void promote_audio_thread(uint32_t buffer_frames, uint32_t sample_rate) noexcept;

// Whether the calling thread holds a handle.
bool thread_is_promoted() noexcept;

// Replaces the layer that promote_audio_thread asks (tests count and script the requests);
// returns the one it replaced.
RealtimeRequest replace_realtime_request(RealtimeRequest request) noexcept;

} // namespace audio_device_core::device::promotion

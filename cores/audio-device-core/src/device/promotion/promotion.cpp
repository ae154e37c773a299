/*
 * Raises the calling thread to SCHED_FIFO through a replaceable request function and keeps the
 * grant in a thread-local slot. Calling promote_audio_thread repeatedly is cheap once granted;
 * after a refusal the next call asks again. The request pointer is shared by the whole process and
 * atomic, so it can be swapped while audio threads load it.
 */
#include "audio_device_core/device/promotion/promotion.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <optional>

namespace audio_device_core::device::promotion {

namespace {

constexpr uint32_t LOWEST_PROMOTION_RATE = 8000;

std::atomic<RealtimeRequest> current_request{request_fifo_priority};

// The handle of a granted promotion; it is never given back and ends with the thread.
thread_local std::optional<PromotionHandle> thread_slot;

} // namespace

std::expected<PromotionHandle, int> request_fifo_priority(uint32_t, uint32_t) noexcept {
    const int priority = sched_get_priority_min(SCHED_FIFO);
    const sched_param parameters{priority};
    const int refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
    if (refused != 0) {
        return std::unexpected(refused);
    }
    return PromotionHandle{SCHED_FIFO, priority};
}

void promote_audio_thread(uint32_t buffer_frames, uint32_t sample_rate) noexcept {
    if (thread_slot.has_value()) {
        return;
    }
    const RealtimeRequest request = current_request.load(std::memory_order_acquire);
    // A rate of 0 or 4000 is passed on as 8000, so the request function receives a non-zero rate.
    const auto granted = request(buffer_frames, std::max(sample_rate, LOWEST_PROMOTION_RATE));
    if (granted.has_value()) {
        thread_slot = *granted;
    }
}

bool thread_is_promoted() noexcept {
    return thread_slot.has_value();
}

RealtimeRequest replace_realtime_request(RealtimeRequest request) noexcept {
    return current_request.exchange(request, std::memory_order_acq_rel);
}

} // namespace audio_device_core::device::promotion
